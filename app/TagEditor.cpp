// The tag editor's widgets: the grid, the left pane's layout and menu, the session's
// questions as message boxes, and what the session reports shown. The picture commands live
// in TagEditorPictures.cpp.
#include "TagEditor.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "Application.h"

using namespace klingmark;

namespace {

// Counted from 1, as are the grid's field rows; the model and Qt count from 0, so it is used as
// GenreFieldRow - 1.
constexpr int GenreFieldRow = 4;

}  // namespace

// ---- delegates ----

QWidget* TFieldDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // The grid creates its delegates with itself as parent, which is how they find it here. With
    // another parent the editor works but reports nothing.
    auto* grid = qobject_cast<TTagGrid*>(this->parent());
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && grid) {
        // A persistent index keeps pointing at the cell for as long as the editor is open, even if
        // rows move in the model.
        const QPersistentModelIndex cell(index);
        // textEdited fires for the user's typing only, not when the editor is filled with the
        // cell's value, so opening a cell does not count as an edit.
        connect(line, &QLineEdit::textEdited, grid, [grid, cell](const QString& text) { grid->ReportEditorText(cell, text); });
    }
    if (grid) grid->EditorOpened(editor);
    return editor;
}

void TFieldDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        model->setData(index, line->text(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

QWidget* TGenreDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("GenrePickList"));
    combo->setEditable(true);
    // A genre typed by hand may be stored in the cell but does not join the pick list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(TTagGrid::GenrePickList());
    if (auto* grid = qobject_cast<TTagGrid*>(this->parent())) {
        const QPersistentModelIndex cell(index);
        // Unlike textEdited, this signal covers both a pick from the list and typing, but it also
        // fires when code changes the text; setEditorData therefore blocks it.
        connect(combo, &QComboBox::currentTextChanged, grid,
                [grid, cell](const QString& text) { grid->ReportEditorText(cell, text); });
        grid->EditorOpened(combo);
    }
    return combo;
}

void TGenreDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* combo = static_cast<QComboBox*>(editor);
    const QString value = index.data(Qt::EditRole).toString();
    // The list opens on the current genre, so that taking it again keeps it; a genre that
    // is not in the list stands in the edit field with no entry chosen.
    const int at = combo->findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    // Filling the editor must not reach ReportEditorText as if the user had changed the genre.
    const QSignalBlocker quiet(combo);
    // With -1 this empties the edit field, so setEditText has to come after it.
    combo->setCurrentIndex(at);
    if (at < 0) combo->setEditText(value);
}

void TGenreDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* combo = static_cast<QComboBox*>(editor);
    // Takes the text rather than the list index, so a genre outside the list is kept.
    model->setData(index, combo->currentText(), Qt::EditRole);
}

// ---- TTagGrid ----

TTagGrid::TTagGrid(TTagFieldsModel* fields, QWidget* parent) : QTableView(parent), FFields(fields) {
    setObjectName(QStringLiteral("ValueListEditor1"));
    setModel(FFields);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setColumnWidth(0, 120);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Tab goes on to the window's next control instead of through all 36 cells.
    setTabKeyNavigation(false);
    // A view does not own its delegates; the parent given here frees them.
    setItemDelegate(new TFieldDelegate(this));
    // A delegate set for a row wins over the general one, so only the genre row gets the combo
    // box.
    setItemDelegateForRow(GenreFieldRow - 1, new TGenreDelegate(this));
    connect(FFields, &TTagFieldsModel::FieldEdited, this, &TTagGrid::StringsChange);
}

// Field rows count from 1 and model rows from 0: field row 4 is model row 3. Key and Value shift
// in the same way.
QModelIndex TTagGrid::CellIndex(int fieldRow) const { return FFields->index(fieldRow - 1, TTagFieldsModel::ValueColumn); }
QString TTagGrid::Key(int fieldRow) const { return FFields->Key(fieldRow - 1); }
QString TTagGrid::Value(int fieldRow) const { return FFields->Edited(fieldRow - 1); }

void TTagGrid::SetValue(int fieldRow, const QString& value) { FFields->setData(CellIndex(fieldRow), value); }

void TTagGrid::ClearValues() { FFields->Clear(); }

int TTagGrid::HeightForRows(int rows) const {
    // Header, rows and the frame at top and bottom: with a header of 24, rows of 30 and a frame of
    // 1, five rows need 24 + 150 + 2 = 176 pixels.
    return horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize() + 2 * frameWidth();
}

QStringList TTagGrid::GenrePickList() {
    // The leading empty entry lets the user clear the genre, and an empty field finds it as its
    // match.
    QStringList list{QString()};
    for (const std::string& name : GenreList.Names()) list << QString::fromStdString(name);
    return list;
}

void TTagGrid::CommitOpenEditor() {
    // Does nothing unless a cell is really open, so callers need not ask first.
    if (!FOpenEditor || state() != QAbstractItemView::EditingState) return;
    // Kept in a local variable because closeEditor sets FOpenEditor to null.
    QWidget* editor = FOpenEditor;
    // The text must reach the model before the editor closes; closing alone would drop it.
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TTagGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    if (editor == FOpenEditor) {
        FOpenEditor = nullptr;
        // EditorClosed makes the session clear its draft. On a commit the model already holds the
        // text by then, so the edit is not lost from view in between.
        emit EditorClosed();
    }
    // Tab in an open cell takes the text and leaves the grid like Tab anywhere else in it.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
        // The hint is withheld from Qt, which would otherwise open the neighbouring cell. The
        // editor closes first, then the focus moves on from the grid.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
        return;
    }
    QTableView::closeEditor(editor, hint);
}

void TTagGrid::keyPressEvent(QKeyEvent* event) {
    // Enter edits the current value cell, as F2 does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState &&
        currentIndex().isValid()) {
        // Works from the key column too: the value cell of the same row is the one opened.
        const QModelIndex cell = FFields->index(currentIndex().row(), TTagFieldsModel::ValueColumn);
        setCurrentIndex(cell);
        // If the cell refuses to open, the key goes on to the usual table handling.
        if (edit(cell, EditKeyPressed, event)) return;
    }
    QTableView::keyPressEvent(event);
}

// ---- TTagEditor ----

// The session's questions as the window's message boxes (the desktop hooks).
class TTagEditor::TMessageBoxPrompts : public TEditPrompts {
public:
    explicit TMessageBoxPrompts(TTagEditor& editor) : Editor(editor) {}
    TSaveAnswer AskSaveChanges(const QString& text) override {
        const auto& ask = Editor.Host.Desktop.AskSaveChanges;
        // With no hook set, the answer is Cancel.
        return ask ? ask(Editor.Owner(), text) : TSaveAnswer::Cancel;
    }
    bool AskYesNo(const QString& title, const QString& text) override {
        return Editor.Host.Desktop.AskYesNo(Editor.Owner(), QMessageBox::Warning, title, text);
    }
    void ShowError(const QString& text) override {
        if (Editor.Host.Desktop.ShowError) Editor.Host.Desktop.ShowError(Editor.Owner(), text);
    }
    QString ChoosePicture(const QString& folder) override {
        return Editor.Host.Desktop.ChooseOpenPicture(Editor.Owner(), folder);
    }

private:
    TTagEditor& Editor;
};

// The editor works on a session made elsewhere or, if none is given, on one of its own that has
// the editor as parent. The same goes for the pane. The destructor depends on both distinctions.
TTagEditor::TTagEditor(TWindowHost& host, QWidget* leftPane, TEditSession* session, QObject* parent)
    : QObject(parent), Session(session ? session : new TEditSession(host, nullptr, this)), Host(host),
      FPrompts(std::make_unique<TMessageBoxPrompts>(*this)), FSessionAlive(Session) {
    // The session gets a bare pointer; the editor keeps the object, so a foreign session must be
    // told when the editor goes.
    Session->SetPrompts(FPrompts.get());
    FOwnsPane = leftPane == nullptr;
    PairSplitterSide1 = leftPane ? leftPane : new QWidget;
    if (FOwnsPane) PairSplitterSide1->setObjectName(QStringLiteral("PairSplitterSide1"));
    // A pane that already has a box layout keeps it, and the two widgets are added to it.
    auto* layout = qobject_cast<QBoxLayout*>(PairSplitterSide1->layout());
    if (!layout) layout = new QVBoxLayout(PairSplitterSide1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ValueListEditor1 = new TTagGrid(Session->Fields(), PairSplitterSide1);
    meinPage = new MPCTRL(PairSplitterSide1);
    meinPage->setObjectName(QStringLiteral("meinPage"));
    ValueListEditor1->setAccessibleName(QStringLiteral("Tag-Felder"));
    meinPage->setAccessibleName(QStringLiteral("Bilder"));
    // Without this the grey set as the window colour below would not be painted.
    meinPage->setAutoFillBackground(true);
    QPalette palette = meinPage->palette();
    palette.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    meinPage->setPalette(palette);
    // Only a starting height; the first resize of the pane computes the real one.
    meinPage->setFixedHeight(300);
    layout->addWidget(ValueListEditor1, 1);
    layout->addWidget(meinPage, 0);
    PairSplitterSide1->installEventFilter(this);

    BuildMenu();
    PairSplitterSide1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PairSplitterSide1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(PairSplitterSide1->mapToGlobal(pos)); });
    // Saving is offered as soon as an open cell's text differs from the file's value; the
    // session counts that text as an edit until the cell closes.
    connect(ValueListEditor1, &TTagGrid::EditorTextChanged, this, [this](int fieldRow, const QString& text) {
        // The draft follows every change, also back to the stored value; only the offer to save
        // depends on a difference.
        Session->SetDraft(fieldRow, text);
        if (text != ValueListEditor1->Fields()->Stored(fieldRow - 1)) ValueListEditor1StringsChange();
    });
    connect(ValueListEditor1, &TTagGrid::EditorClosed, Session, &TEditSession::ClearDraft);
    // Lets the session have the text of an open cell written into the fields when it needs them
    // complete.
    connect(Session, &TEditSession::CommitDraft, ValueListEditor1, &TTagGrid::CommitOpenEditor);
    connect(Session, &TEditSession::SaveOffered, this, &TTagEditor::EnableSave);
    connect(Session, &TEditSession::Message, this, &TTagEditor::SetMessage);
    connect(Session, &TEditSession::TagReplaced, this, &TTagEditor::ShowTag);
    connect(Session, &TEditSession::PictureInserted, this, &TTagEditor::ShowInsertedPicture);
    // Selecting and deselecting share one handler, told apart by the flag.
    connect(Session, &TEditSession::RowSelected, this, [this](int row) { ShellListView1SelectItem(row, true); });
    connect(Session, &TEditSession::RowDeselected, this, [this](int row) { ShellListView1SelectItem(row, false); });
    SaveShortcut = new QAction(QStringLiteral("Speichern"), PairSplitterSide1);
    SaveShortcut->setObjectName(QStringLiteral("SaveShortcut"));
    SaveShortcut->setShortcut(QKeySequence::Save);
    // Works wherever the focus is in the window, not only inside the pane.
    SaveShortcut->setShortcutContext(Qt::WindowShortcut);
    PairSplitterSide1->addAction(SaveShortcut);
    connect(SaveShortcut, &QAction::triggered, this, [this] {
        // The shortcut leaves an open cell open, so its text is committed first; the test for
        // changes and the saving then both see it.
        ValueListEditor1->CommitOpenEditor();
        if (HasUnsavedChanges()) Button1Click();
    });
}

TTagEditor::~TTagEditor() {
    // A session made elsewhere, if it is still there, must not call into the editor any more.
    if (FSessionAlive && Session->parent() != this) {
        Session->disconnect(this);
        Session->SetPrompts(nullptr);
    }
    // A window's pane may be gone already (its children go before the window's other
    // objects); event filters leave with their filter object by themselves.
    if (FOwnsPane) delete PairSplitterSide1;
    // The menu was created without a parent, so nothing else frees it.
    delete PopupMenu1;
}

void TTagEditor::BuildMenu() {
    const auto make = &MenuAction;
    PopupMenu1 = new QMenu;
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    MenuItem1 = make(PopupMenu1, "MenuItem1", QStringLiteral("Neues Bild einfügen"), "insert-image",
                     QStyle::SP_FileDialogNewFolder);
    MenuItem13 = make(PopupMenu1, "MenuItem13", QStringLiteral("Bild aus Zwischenablage einfügen"), "edit-paste",
                      QStyle::SP_DialogOpenButton);
    MenuItem2 = make(PopupMenu1, "MenuItem2", QStringLiteral("Bild speichern unter"), "document-save-as",
                     QStyle::SP_DialogSaveButton);
    MenuItem12 = make(PopupMenu1, "MenuItem12", QStringLiteral("Bild kopieren"), "edit-copy",
                      QStyle::SP_FileDialogDetailedView);
    MenuItem3 = make(PopupMenu1, "MenuItem3", QStringLiteral("Bild entfernen"), "edit-delete", QStyle::SP_TrashIcon);
    PopupMenu1->addActions({MenuItem1, MenuItem13});
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({MenuItem2, MenuItem12});
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(MenuItem3);
    // The entries are enabled or disabled just before the menu appears, from the row, tag, tabs
    // and clipboard of that moment.
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TTagEditor::PopupMenu1Popup);
    connect(MenuItem1, &QAction::triggered, this, &TTagEditor::MenuItem1Click);
    connect(MenuItem13, &QAction::triggered, this, &TTagEditor::MenuItem13Click);
    connect(MenuItem2, &QAction::triggered, this, &TTagEditor::MenuItem2Click);
    connect(MenuItem12, &QAction::triggered, this, &TTagEditor::MenuItem12Click);
    connect(MenuItem3, &QAction::triggered, this, &TTagEditor::MenuItem3Click);
}

void TTagEditor::AttachSaveButton(QPushButton* save) {
    // The button is optional: with null, EnableSave does nothing and saving remains reachable by
    // the shortcut.
    Button1 = save;
    if (save) {
        save->setEnabled(false);
        connect(save, &QPushButton::clicked, this, &TTagEditor::Button1Click);
    }
}

bool TTagEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PairSplitterSide1 && event->type() == QEvent::Resize) PairSplitterSide1Resize();
    // The event is only observed; the pane still handles its own resize.
    return QObject::eventFilter(watched, event);
}

void TTagEditor::Guarded(const std::function<void()>& action) {
    // The hook is wrapped in a lambda so that a message takes the same route as any other and
    // respects a host without a message line.
    RunReporting(action, [this](const QString& message) { SetMessage(message); });
}

void TTagEditor::SetMessage(const QString& text) {
    if (Host.SetMessage) Host.SetMessage(text);
}

// The host's hooks may be unset. Without this one the answer is -1, RowSelected is false, and
// commands that need a row return early.
int TTagEditor::SelectedRow() const { return Host.SelectedRow ? Host.SelectedRow() : -1; }
bool TTagEditor::RowSelected() const { return SelectedRow() >= 0; }
QWidget* TTagEditor::Owner() const { return Host.DialogOwner ? Host.DialogOwner() : nullptr; }

void TTagEditor::EnableSave(bool on) {
    if (Button1) Button1->setEnabled(on);
}

void TTagEditor::ShowTag(const QStringList& notes) {
    // The tabs of the former tag must go before new ones are built, as their frame indices mean
    // nothing in the new tag.
    RemoveAllPictureTabs();
    const QStringList all = notes + BuildPictureTabs();
    // With nothing to say, the message already shown is left alone.
    if (!all.isEmpty()) SetMessage(all.join(QLatin1Char(' ')));
    // NewTab makes each tab current as it is added, so the last would stay in front; this returns
    // to the first.
    if (meinPage->count() > 0) meinPage->setCurrentIndex(0);
}

// ---- selection ----

void TTagEditor::ShellListView1SelectItem(int row, bool Selected) {
    Guarded([&] {
        EnableSave(false);
        if (Host.FocusList) Host.FocusList();
        // Cleared before loading, so that messages from the loading stay visible.
        SetMessage(QString());
        if (!Selected) {
            // Deselecting gives up the loaded tag and puts the program's name back in the title.
            Session->Unload();
            if (Host.SetApplicationTitle) Host.SetApplicationTitle(QStringLiteral("Klingmark"));
            return;
        }
        const QString caption = Host.ItemCaption(row);
        if (Host.SetApplicationTitle) Host.SetApplicationTitle(caption);
        Session->Load(Host.ItemPath(row), caption, row);
    });
    // Repeated after the load, which may have changed fields and so offered saving: a freshly
    // chosen row starts without changes.
    EnableSave(false);
}

void TTagEditor::ValueListEditor1StringsChange() {
    // No offer without a tag or while a search runs. A host without the SearchRunning hook counts
    // as not searching.
    if (Session->CurrentTag && !(Host.SearchRunning && Host.SearchRunning())) EnableSave(true);
}

void TTagEditor::Button1Click() {
    // Both the button and the shortcut end up here, so row and tag are checked again.
    if (!RowSelected() || !Session->CurrentTag) return;
    // The saved file's row keeps the keyboard, as after choosing it: the button that had it
    // is disabled now, and the focus must not fall to the next control (the folder field).
    if (Session->Save() && Host.FocusList) Host.FocusList();
}

// ---- menu ----

void TTagEditor::PopupMenu1Popup() {
    const bool selected = RowSelected();
    const bool tag = Session->CurrentTag != nullptr;
    const bool tabs = meinPage->count() > 0;
    MenuItem1->setEnabled(selected && tag);
    // Depends on the clipboard alone; MenuItem13Click itself returns when no row or tag is there.
    MenuItem13->setEnabled(ClipboardHasFiles() || ClipboardHasPicture());
    MenuItem2->setEnabled(selected && tag && tabs);
    MenuItem12->setEnabled(selected && tag && tabs);
    MenuItem3->setEnabled(tabs && tag && selected);
}

// ---- layout ----

void TTagEditor::PairSplitterSide1Resize() {
    const int width = PairSplitterSide1->width();
    // A square as wide as the pane at its bottom; the grid takes the rest. In a low pane the
    // picture area gives way first (its picture is scaled to fit), so that the grid keeps
    // MinimumGridRows rows in sight; only below that does the grid scroll as well.
    const int room = PairSplitterSide1->height() - ValueListEditor1->HeightForRows(MinimumGridRows);
    // With 724 of room and a width of 400 the result is 400, the square. With 300 of room it is
    // 300, unless MinimumPictureHeight is larger. The inner min keeps the lower bound from
    // exceeding the width, as std::clamp requires.
    const int height = std::clamp(room, std::min(width, MinimumPictureHeight), width);
    // setFixedHeight starts a new layout pass, so it is skipped when nothing changes. The minimum
    // is compared too, because the current height can match by chance without being fixed.
    if (meinPage->height() != height || meinPage->minimumHeight() != height) meinPage->setFixedHeight(height);
    // Sent on every call, also when the height stayed the same.
    emit PaneResized(width);
}
