// The tag editor: selection of a file, the grid, change tracking, saving, the question
// before edits are dropped, the context menus and the left pane's layout. The picture
// commands live in TagEditorPictures.cpp.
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
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Application.h"
#include "ResultTexts.h"
#include "TagEdit.h"
#include "TagFile.h"

using namespace klingmark;

namespace {

QString ToGrid(const std::u16string& text) { return QString::fromStdString(Utf16ToUtf8(text)); }
std::u16string FromGrid(const QString& text) { return Utf8ToUtf16(text.toUtf8().toStdString()); }

constexpr int GenreFieldRow = 4;

QIcon MenuIcon(const char* themeName, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(themeName), QApplication::style()->standardIcon(fallback));
}

}  // namespace

// ---- delegates ----

QWidget* TFieldDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    auto* grid = qobject_cast<TTagGrid*>(this->parent());
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && grid) {
        const QPersistentModelIndex cell(index);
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
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(TTagGrid::GenrePickList());
    if (auto* grid = qobject_cast<TTagGrid*>(this->parent())) {
        const QPersistentModelIndex cell(index);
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
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(at);
    if (at < 0) combo->setEditText(value);
}

void TGenreDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* combo = static_cast<QComboBox*>(editor);
    model->setData(index, combo->currentText(), Qt::EditRole);
}

// ---- TTagGrid ----

TTagGrid::TTagGrid(QWidget* parent) : QTableView(parent), FFields(new TTagFieldsModel(this)) {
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
    setItemDelegate(new TFieldDelegate(this));
    setItemDelegateForRow(GenreFieldRow - 1, new TGenreDelegate(this));
    connect(FFields, &TTagFieldsModel::FieldEdited, this, &TTagGrid::StringsChange);
}

QModelIndex TTagGrid::CellIndex(int fieldRow) const { return FFields->index(fieldRow - 1, TTagFieldsModel::ValueColumn); }
QString TTagGrid::Key(int fieldRow) const { return FFields->Key(fieldRow - 1); }
QString TTagGrid::Value(int fieldRow) const { return FFields->Edited(fieldRow - 1); }

void TTagGrid::SetValue(int fieldRow, const QString& value) { FFields->setData(CellIndex(fieldRow), value); }

void TTagGrid::ClearValues() { FFields->Clear(); }

int TTagGrid::HeightForRows(int rows) const {
    return horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize() + 2 * frameWidth();
}

QStringList TTagGrid::GenrePickList() {
    QStringList list{QString()};
    for (const std::string& name : GenreList.Names()) list << QString::fromStdString(name);
    return list;
}

void TTagGrid::CommitOpenEditor() {
    if (!FOpenEditor || state() != QAbstractItemView::EditingState) return;
    QWidget* editor = FOpenEditor;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TTagGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    if (editor == FOpenEditor) FOpenEditor = nullptr;
    // Tab in an open cell takes the text and leaves the grid like Tab anywhere else in it.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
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
        const QModelIndex cell = FFields->index(currentIndex().row(), TTagFieldsModel::ValueColumn);
        setCurrentIndex(cell);
        if (edit(cell, EditKeyPressed, event)) return;
    }
    QTableView::keyPressEvent(event);
}

// ---- TTagEditor ----

TTagEditor::TTagEditor(TEditorHost& host, QWidget* leftPane, QMenu* fileListMenu, QObject* parent)
    : QObject(parent), Host(host) {
    FOwnsPane = leftPane == nullptr;
    PairSplitterSide1 = leftPane ? leftPane : new QWidget;
    if (FOwnsPane) PairSplitterSide1->setObjectName(QStringLiteral("PairSplitterSide1"));
    auto* layout = qobject_cast<QBoxLayout*>(PairSplitterSide1->layout());
    if (!layout) layout = new QVBoxLayout(PairSplitterSide1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ValueListEditor1 = new TTagGrid(PairSplitterSide1);
    meinPage = new MPCTRL(PairSplitterSide1);
    meinPage->setObjectName(QStringLiteral("meinPage"));
    ValueListEditor1->setAccessibleName(QStringLiteral("Tag-Felder"));
    meinPage->setAccessibleName(QStringLiteral("Bilder"));
    meinPage->setAutoFillBackground(true);
    QPalette palette = meinPage->palette();
    palette.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    meinPage->setPalette(palette);
    meinPage->setFixedHeight(300);
    layout->addWidget(ValueListEditor1, 1);
    layout->addWidget(meinPage, 0);
    PairSplitterSide1->installEventFilter(this);

    BuildMenus(fileListMenu);
    PairSplitterSide1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PairSplitterSide1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(PairSplitterSide1->mapToGlobal(pos)); });
    connect(ValueListEditor1, &TTagGrid::StringsChange, this, &TTagEditor::ValueListEditor1StringsChange);
    // Saving is offered as soon as an open cell's text differs from the file's value.
    connect(ValueListEditor1, &TTagGrid::EditorTextChanged, this, [this](int fieldRow, const QString& text) {
        if (text != ValueListEditor1->Fields()->Stored(fieldRow - 1)) ValueListEditor1StringsChange();
    });
    SaveShortcut = new QAction(QStringLiteral("Speichern"), PairSplitterSide1);
    SaveShortcut->setObjectName(QStringLiteral("SaveShortcut"));
    SaveShortcut->setShortcut(QKeySequence::Save);
    SaveShortcut->setShortcutContext(Qt::WindowShortcut);
    PairSplitterSide1->addAction(SaveShortcut);
    connect(SaveShortcut, &QAction::triggered, this, [this] {
        ValueListEditor1->CommitOpenEditor();
        if (HasUnsavedChanges()) Button1Click();
    });

    AskSaveChanges = [](QWidget* owner, const QString& text) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Klingmark"), text, QMessageBox::NoButton, owner);
        QPushButton* save = box.addButton(QStringLiteral("Speichern"), QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton(QStringLiteral("Verwerfen"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == save) return TSaveAnswer::Save;
        if (box.clickedButton() == discard) return TSaveAnswer::Discard;
        return TSaveAnswer::Cancel;
    };
    ShowSaveError = [](QWidget* owner, const QString& text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Klingmark"), text, QMessageBox::Ok, owner);
        box.exec();
    };

}

TTagEditor::~TTagEditor() {
    // A window's pane may be gone already (its children go before the window's other
    // objects); event filters leave with their filter object by themselves.
    if (FOwnsPane) delete PairSplitterSide1;
    delete PopupMenu1;
    if (FOwnsFileListMenu) delete PopupMenu2;
}

void TTagEditor::BuildMenus(QMenu* fileListMenu) {
    auto make = [](QMenu* menu, const char* name, const QString& caption, const char* icon,
                   QStyle::StandardPixmap fallback) {
        auto* action = new QAction(MenuIcon(icon, fallback), caption, menu);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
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
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TTagEditor::PopupMenu1Popup);
    connect(MenuItem1, &QAction::triggered, this, &TTagEditor::MenuItem1Click);
    connect(MenuItem13, &QAction::triggered, this, &TTagEditor::MenuItem13Click);
    connect(MenuItem2, &QAction::triggered, this, &TTagEditor::MenuItem2Click);
    connect(MenuItem12, &QAction::triggered, this, &TTagEditor::MenuItem12Click);
    connect(MenuItem3, &QAction::triggered, this, &TTagEditor::MenuItem3Click);

    // The file list's menu: the window's "Ordner öffnen" and "Datei(en) öffnen" (MenuItem6,
    // MenuItem7) stay its own; the editor adds the rest around them.
    FOwnsFileListMenu = fileListMenu == nullptr;
    PopupMenu2 = fileListMenu ? fileListMenu : new QMenu;
    if (FOwnsFileListMenu) PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    auto existing = [this](const char* name) { return PopupMenu2->findChild<QAction*>(QString::fromLatin1(name)); };
    MenuItem6 = existing("MenuItem6");
    if (!MenuItem6) {
        MenuItem6 = make(PopupMenu2, "MenuItem6", QStringLiteral("Ordner öffnen"), "folder-open", QStyle::SP_DirOpenIcon);
        PopupMenu2->addAction(MenuItem6);
    }
    MenuItem7 = existing("MenuItem7");
    if (!MenuItem7) {
        MenuItem7 = make(PopupMenu2, "MenuItem7", QStringLiteral("Datei(en) öffnen"), "document-open",
                         QStyle::SP_DialogOpenButton);
        PopupMenu2->addAction(MenuItem7);
    }
    if (MenuItem6->icon().isNull()) MenuItem6->setIcon(MenuIcon("folder-open", QStyle::SP_DirOpenIcon));
    if (MenuItem7->icon().isNull()) MenuItem7->setIcon(MenuIcon("document-open", QStyle::SP_DialogOpenButton));
    MenuItem4 = make(PopupMenu2, "MenuItem4", QStringLiteral("Abspielen"), "media-playback-start", QStyle::SP_MediaPlay);
    MenuItem8 = make(PopupMenu2, "MenuItem8", QStringLiteral("Speichern"), "document-save", QStyle::SP_DialogSaveButton);
    MenuItem10 = make(PopupMenu2, "MenuItem10", QStringLiteral("Datei kopieren"), "edit-copy", QStyle::SP_FileIcon);
    MenuItem11 = make(PopupMenu2, "MenuItem11", QStringLiteral("Dateinamen kopieren"), "edit-copy",
                      QStyle::SP_FileLinkIcon);
    MenuItem14 = make(PopupMenu2, "MenuItem14", QStringLiteral("Dateien einfügen"), "edit-paste",
                      QStyle::SP_DialogOpenButton);
    MenuItem9 = make(PopupMenu2, "MenuItem9", QStringLiteral("Eigenschaften"), "document-properties",
                     QStyle::SP_FileDialogInfoView);
    MenuItem5 = make(PopupMenu2, "MenuItem5", QStringLiteral("Datei löschen"), "edit-delete", QStyle::SP_TrashIcon);
    const QList<QAction*> before = PopupMenu2->actions();
    QAction* first = before.isEmpty() ? nullptr : before.first();
    PopupMenu2->insertAction(first, MenuItem4);
    PopupMenu2->insertSeparator(first);
    PopupMenu2->addAction(MenuItem8);
    PopupMenu2->addSeparator();
    PopupMenu2->addActions({MenuItem10, MenuItem11, MenuItem14});
    PopupMenu2->addSeparator();
    PopupMenu2->addActions({MenuItem9, MenuItem5});
    connect(PopupMenu2, &QMenu::aboutToShow, this, &TTagEditor::PopupMenu2Popup);
    connect(MenuItem8, &QAction::triggered, this, &TTagEditor::Button1Click);
}

void TTagEditor::AttachButtons(QPushButton* save, QPushButton* play, QPushButton* properties) {
    Button1 = save;
    Button4 = play;
    Button5 = properties;
    if (save) {
        save->setEnabled(false);
        connect(save, &QPushButton::clicked, this, &TTagEditor::Button1Click);
    }
    if (play) {
        play->setEnabled(false);
        connect(play, &QPushButton::clicked, this, [this] {
            if (FFileCommands) FFileCommands->ShellListView1DblClick();
        });
    }
    if (properties) {
        properties->setEnabled(false);
        connect(properties, &QPushButton::clicked, this, [this] {
            if (FFileCommands) FFileCommands->MenuItem9Click();
        });
    }
}

void TTagEditor::AttachFileCommands(TFileCommands* commands) {
    if (FFileCommands) disconnect(FFileCommands, nullptr, this, nullptr);
    for (QAction* entry : {MenuItem4, MenuItem9, MenuItem5, MenuItem10, MenuItem11, MenuItem14})
        disconnect(entry, &QAction::triggered, nullptr, nullptr);
    FFileCommands = commands;
    if (!commands) return;
    connect(MenuItem4, &QAction::triggered, commands, &TFileCommands::ShellListView1DblClick);
    connect(MenuItem9, &QAction::triggered, commands, &TFileCommands::MenuItem9Click);
    connect(MenuItem5, &QAction::triggered, commands, &TFileCommands::MenuItem5Click);
    connect(MenuItem10, &QAction::triggered, commands, &TFileCommands::MenuItem10Click);
    connect(MenuItem11, &QAction::triggered, commands, &TFileCommands::MenuItem11Click);
    connect(MenuItem14, &QAction::triggered, commands, &TFileCommands::MenuItem14Click);
}

bool TTagEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PairSplitterSide1 && event->type() == QEvent::Resize) PairSplitterSide1Resize();
    return QObject::eventFilter(watched, event);
}

void TTagEditor::Guarded(const std::function<void()>& action) {
    RunReporting(action, [this](const QString& message) { SetMessage(message); });
}

void TTagEditor::SetMessage(const QString& text) {
    if (Host.SetMessage) Host.SetMessage(text);
}

int TTagEditor::SelectedRow() const { return Host.SelectedRow ? Host.SelectedRow() : -1; }
bool TTagEditor::RowSelected() const { return SelectedRow() >= 0; }
QWidget* TTagEditor::Owner() const { return Host.DialogOwner ? Host.DialogOwner() : nullptr; }

void TTagEditor::EnableSave(bool on) {
    if (Button1) Button1->setEnabled(on);
}

// ---- loading ----

namespace {

// The tag a TTagFile read, handed over to a tag of our own.
std::unique_ptr<TID3v2Tag> TakeTag(TID3v2Tag& from) { return std::make_unique<TID3v2Tag>(std::move(from)); }

std::string Path8(const QString& path) { return path.toUtf8().toStdString(); }

}  // namespace

void TTagEditor::Clear() {
    ValueListEditor1->ClearValues();
    RemoveAllPictureTabs();
    CurrentTag.reset();
    ReadResult = TAGERR_NONE;
    CurrentPath.clear();
    CurrentCaption.clear();
    FRow = -1;
    FRemovedPictures.clear();
    FInsertedPictures.clear();
}

void TTagEditor::Unload() {
    Clear();
    EnableSave(false);
}

void TTagEditor::LoadFile(const QString& path, const QString& caption, int row) {
    Clear();
    EnableSave(false);
    CurrentPath = path;
    CurrentCaption = caption;
    FRow = row;
    TTagFile file;
    ReadResult = file.OpenForRead(Path8(path));
    const bool complete = file.ReadCompletely();
    const QString interrupted = QString::fromStdString(file.InterruptedWrite);
    const bool readUnlocked = !file.LockNote.empty();
    file.Close();
    CurrentTag = TakeTag(file.Tag);
    TTagFieldsModel::TValues values;
    for (size_t i = 0; i < TagFields.size(); ++i) values[i] = ToGrid(((*CurrentTag).*TagFields[i].Get)());
    ValueListEditor1->Fields()->Load(values);
    // A writer that holds the file explains what may be odd about the read; it comes first.
    QStringList notes;
    if (readUnlocked) notes << LockNoteText(caption);
    if (!interrupted.isEmpty())
        notes << InterruptedWriteText(caption, interrupted);
    else if (!complete && ReadResult != TAGERR_NOFILE)
        notes << ReadProblemText(caption, ReadResult);
    notes << BuildPictureTabs();
    if (!notes.isEmpty()) SetMessage(notes.join(QLatin1Char(' ')));
    if (meinPage->count() > 0) meinPage->setCurrentIndex(0);
}

void TTagEditor::Reload() {
    if (CurrentPath.isEmpty()) return;
    const QString path = CurrentPath, caption = CurrentCaption;
    const int row = FRow;
    LoadFile(path, caption, row);
}

void TTagEditor::Discard() {
    // A picture that cannot be shown must not keep the caller from going on.
    Guarded([&] { Reload(); });
}

bool TTagEditor::HasUnsavedChanges() const {
    if (!CurrentTag) return false;
    if (ValueListEditor1->Fields()->AnyChanged() || !FRemovedPictures.empty() || !FInsertedPictures.empty()) return true;
    // A cell editor still open with a text of its own.
    if (QWidget* editor = ValueListEditor1->OpenEditor()) {
        const QModelIndex cell = ValueListEditor1->currentIndex();
        QString text;
        if (auto* line = qobject_cast<QLineEdit*>(editor)) text = line->text();
        else if (auto* combo = qobject_cast<QComboBox*>(editor)) text = combo->currentText();
        if (cell.isValid() && text != ValueListEditor1->Fields()->Edited(cell.row())) return true;
    }
    return false;
}

QString TTagEditor::SaveQuestionText(const QString& fileName) {
    return QStringLiteral("Änderungen an %1 speichern?").arg(fileName);
}

bool TTagEditor::MayDropChanges() {
    if (FSaving || !HasUnsavedChanges()) return true;
    switch (AskSaveChanges(Owner(), SaveQuestionText(CurrentCaption))) {
    case TSaveAnswer::Save: return Save();
    case TSaveAnswer::Discard: Discard(); return true;
    case TSaveAnswer::Cancel: return false;
    }
    return false;
}

// ---- selection ----

void TTagEditor::ListSelectionChanged(const QList<int>& deselected, const QList<int>& selected) {
    if (FRestoringSelection) return;
    if (!deselected.isEmpty() && HasUnsavedChanges()) {
        const int left = deselected.first();
        const int target = selected.isEmpty() ? -1 : selected.first();
        // While the question is open the list shows the row whose edits it is about: the
        // selection goes back there first and moves on only when the user lets it.
        FRestoringSelection = true;
        Host.SelectRow(left);
        FRestoringSelection = false;
        // One user action may move the selection in several steps (current row, then
        // selection); the answer given to its first step holds for the rest.
        bool stay = FStayUntilIdle;
        if (!stay) {
            switch (AskSaveChanges(Owner(), SaveQuestionText(CurrentCaption))) {
            case TSaveAnswer::Save: stay = !Save(); break;
            case TSaveAnswer::Discard: Discard(); break;
            case TSaveAnswer::Cancel: stay = true; break;
            }
        }
        if (stay && !FStayUntilIdle) {
            FStayUntilIdle = true;
            QTimer::singleShot(0, this, [this] { FStayUntilIdle = false; });
        }
        // Staying: the row with the edits is selected already, the edits are as they were.
        // Going on: the edits are saved or dropped, and the selection moves as asked, which
        // reports back here with nothing left to ask about.
        if (!stay) Host.SelectRow(target);
        return;
    }
    for (int row : deselected) ShellListView1SelectItem(row, false);
    for (int row : selected) ShellListView1SelectItem(row, true);
}

void TTagEditor::ShellListView1SelectItem(int row, bool Selected) {
    Guarded([&] {
        EnableSave(false);
        const bool anySelected = RowSelected();
        if (Button4) Button4->setEnabled(anySelected);
        if (Button5) Button5->setEnabled(anySelected);
        if (Host.FocusList) Host.FocusList();
        SetMessage(QString());
        if (!Selected) {
            Unload();
            if (Host.SetApplicationTitle) Host.SetApplicationTitle(QStringLiteral("Klingmark"));
            return;
        }
        const QString caption = Host.ItemCaption(row);
        if (Host.SetApplicationTitle) Host.SetApplicationTitle(caption);
        LoadFile(Host.ItemPath(row), caption, row);
    });
    EnableSave(false);
}

void TTagEditor::ValueListEditor1StringsChange() {
    if (CurrentTag && !(Host.SearchRunning && Host.SearchRunning())) EnableSave(true);
}

// ---- saving ----

TTagEditor::TEdits TTagEditor::PendingEdits() const {
    TEdits edits;
    const TTagFieldsModel& fields = *ValueListEditor1->Fields();
    edits.Values = fields.EditedValues();
    edits.Changed = fields.ChangedFields();
    edits.RemovedPictures = FRemovedPictures;
    for (const auto& inserted : FInsertedPictures) edits.InsertedPictures.push_back(inserted.second);
    return edits;
}

int TTagEditor::AppendPictureFrame(TID3v2Tag& tag, const QString& mime, const QByteArray& bytes) {
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const std::string mime8 = mime.toStdString();
    // Picture type 3: front cover; the description is the MIME text.
    klingmark::AppendPictureFrame(tag, mime8, 3, Utf8ToUtf16(mime8), stream);
    return static_cast<int>(tag.Frames.size()) - 1;
}

void TTagEditor::ApplyEdits(TID3v2Tag& tag, const TEdits& edits) {
    for (size_t i = 0; i < TagFields.size(); ++i)
        if (edits.Changed[i]) (tag.*TagFields[i].Set)(FromGrid(edits.Values[i]));
    // The file may have changed since it was shown: a removed picture is the frame with the
    // same bytes, wherever it stands now; one that is gone already stays gone.
    for (const auto& [id, data] : edits.RemovedPictures) {
        for (auto it = tag.Frames.begin(); it != tag.Frames.end(); ++it) {
            if ((*it)->IDString == id && (*it)->Data == data) {
                tag.Frames.erase(it);
                break;
            }
        }
    }
    for (const auto& [mime, bytes] : edits.InsertedPictures) AppendPictureFrame(tag, mime, bytes);
}

QString TTagEditor::ReadProblemText(const QString& fileName, ResultCode code) {
    const QString reason = GermanResultText(TResultOf::Read, code);
    return QStringLiteral("Das Tag von %1 konnte nicht vollständig gelesen werden (%2). "
                          "Beim Speichern geht verloren, was nach der beschädigten Stelle steht.")
        .arg(fileName, reason);
}

QString TTagEditor::GermanSystemReason(const QString& detail) {
    if (detail.isEmpty()) return {};
    // The engine's own words, and the system's error texts as this process spells them.
    static const std::pair<const char*, const char*> phrases[] = {
        {"the file is read-only", "Die Datei ist schreibgeschützt."},
        {"another program is writing the file", "Ein anderes Programm schreibt gerade in die Datei."},
        {"the file kept being replaced by another program", "Ein anderes Programm ersetzt die Datei immer wieder."},
        {"is a folder, not a regular file", "Das ist ein Ordner, keine Datei."},
        {"not a regular file", "Das ist keine gewöhnliche Datei."},
    };
    for (const auto& [english, german] : phrases)
        if (detail.startsWith(QLatin1String(english))) return QString::fromUtf8(german);
    static const std::pair<int, const char*> errors[] = {
        {EACCES, "Keine Berechtigung."},
        {EPERM, "Der Vorgang ist nicht erlaubt (die Datei ist womöglich unveränderlich)."},
        {EROFS, "Das Dateisystem ist schreibgeschützt."},
        {ENOSPC, "Auf dem Datenträger ist kein Platz mehr."},
        {EDQUOT, "Das Speicherkontingent ist erschöpft."},
        {EIO, "Ein-/Ausgabefehler des Datenträgers."},
        {ENOENT, "Die Datei existiert nicht."},
        {EBUSY, "Die Datei ist in Benutzung."},
        {ETXTBSY, "Die Datei ist in Benutzung."},
    };
    for (const auto& [number, german] : errors)
        if (detail == QString::fromLocal8Bit(std::strerror(number))) return QString::fromUtf8(german);
    return QStringLiteral("Systemmeldung: %1.").arg(detail);
}

QString TTagEditor::SaveFailureText(const QString& fileName, ResultCode code, const QString& keptCopy,
                                    const QString& detail) {
    QString reason = GermanResultText(TResultOf::Write, code, !detail.isEmpty());
    const QString system = code == TAGERR_NOFILE ? QString() : GermanSystemReason(detail);
    if (!system.isEmpty() && system != reason) reason += QLatin1Char(' ') + system;
    if (!keptCopy.isEmpty()) reason += QStringLiteral(" Eine vollständige Kopie liegt in %1.").arg(keptCopy);
    return QStringLiteral("Fehler beim Speichern von %1: %2 Die Änderungen sind noch nicht gespeichert.")
        .arg(fileName, reason);
}

QString TTagEditor::YearQuestionText(const QString& year) {
    return QStringLiteral("Das Jahr „%1“ ist keine Jahreszahl von 1 bis 9999 und würde gelöscht. Trotzdem speichern?")
        .arg(year);
}

QString TTagEditor::InterruptedWriteText(const QString& fileName, const QString& tempFile) {
    return QStringLiteral("Ein früheres Speichern von %1 wurde unterbrochen. Der vollständige neue Inhalt liegt in %2.")
        .arg(fileName, tempFile);
}

QString TTagEditor::InterruptedWriteQuestionText(const QString& fileName, const QString& tempFile) {
    return InterruptedWriteText(fileName, tempFile) +
           QStringLiteral("\n\nDie Datei selbst ist vielleicht unvollständig. Trotzdem darauf speichern? "
                          "%1 bleibt dabei erhalten.")
               .arg(tempFile);
}

QString TTagEditor::LockNoteText(const QString& fileName) {
    return QStringLiteral("%1 wird gerade von einem anderen Programm geschrieben; gelesen, ohne darauf zu warten. "
                          "Was angezeigt wird, ist vielleicht nicht vollständig.")
        .arg(fileName);
}

QString TTagEditor::WriteEdits(bool& written) {
    written = false;
    const TEdits edits = PendingEdits();
    // The questions are asked while the edit path holds the file's lock: what is asked about
    // is what is written.
    TEditOptions options;
    options.Consent = [&](TEditStatus refusal, const TEditResult& facts) {
        const QString text =
            refusal == TEditStatus::InterruptedWrite
                ? InterruptedWriteQuestionText(CurrentCaption, QString::fromStdString(facts.InterruptedWrite))
                : QStringLiteral("Das Tag von %1 wurde nicht vollständig gelesen. Was nach der beschädigten Stelle "
                                 "steht, geht beim Speichern verloren.\n\nTrotzdem speichern?")
                      .arg(CurrentCaption);
        return Host.Desktop.AskYesNo(Owner(), QMessageBox::Warning, QStringLiteral("Tag speichern"), text);
    };
    const TEditResult result = EditTagFile(Path8(CurrentPath), options, [&](TEdit& edit) {
        // A typed year that the year rule would delete is not dropped without a word; asked
        // with the version of the tag that is written.
        for (size_t i = 0; i < TagFields.size(); ++i) {
            if (!edits.Changed[i] || TagFields[i].Set != &TID3v2Tag::SetYear) continue;
            if (YearWouldBeDropped(FromGrid(edits.Values[i]), edit.Tag.Version) &&
                !Host.Desktop.AskYesNo(Owner(), QMessageBox::Warning, QStringLiteral("Tag speichern"),
                                       YearQuestionText(edits.Values[i])))
                return;
        }
        ApplyEdits(edit.Tag, edits);
        edit.Action = TEditAction::WriteTag;
    });
    switch (result.Status) {
    case TEditStatus::Done: written = true; return {};
    case TEditStatus::NotOpened:
        return SaveFailureText(CurrentCaption, result.Code, {}, QString::fromStdString(result.Error));
    case TEditStatus::Failed:
        return SaveFailureText(CurrentCaption, result.Code, QString::fromStdString(result.KeptTemp),
                               QString::fromStdString(result.Error));
    default: return {};  // the user said no: nothing written, the edits stay
    }
}

bool TTagEditor::Save() {
    if (!CurrentTag || CurrentPath.isEmpty() || FSaving) return false;
    ValueListEditor1->CommitOpenEditor();
    FSaving = true;
    bool written = false;
    QString failure;
    try {
        failure = WriteEdits(written);
    } catch (const std::exception& e) {
        failure = QStringLiteral("Fehler beim Speichern von %1: %2 Die Änderungen sind noch nicht gespeichert.")
                      .arg(CurrentCaption, QString::fromUtf8(e.what()));
    }
    FSaving = false;
    if (!written) {
        // The edits stay in the grid and the tabs, to be saved again or dropped.
        if (!failure.isEmpty()) {
            SetMessage(failure);
            if (ShowSaveError) ShowSaveError(Owner(), failure);
        }
        if (HasUnsavedChanges()) EnableSave(true);
        return false;
    }
    const QString path = CurrentPath;
    const int row = FRow;
    SetMessage(QString());
    Guarded([&] {
        Reload();
        // The row may have moved or gone while the question was open.
        if (row >= 0 && Host.ItemPath && Host.ItemPath(row) == path && Host.RefreshRowFileFacts)
            Host.RefreshRowFileFacts(row);
    });
    EnableSave(false);
    return true;
}

void TTagEditor::Button1Click() {
    if (!RowSelected() || !CurrentTag) return;
    // The saved file's row keeps the keyboard, as after choosing it: the button that had it
    // is disabled now, and the focus must not fall to the next control (the folder field).
    if (Save() && Host.FocusList) Host.FocusList();
}

// ---- menus ----

void TTagEditor::PopupMenu1Popup() {
    const bool selected = RowSelected();
    const bool tag = CurrentTag != nullptr;
    const bool tabs = meinPage->count() > 0;
    MenuItem1->setEnabled(selected && tag);
    MenuItem13->setEnabled(ClipboardHasFiles() || ClipboardHasPicture());
    MenuItem2->setEnabled(selected && tag && tabs);
    MenuItem12->setEnabled(selected && tag && tabs);
    MenuItem3->setEnabled(tabs && tag && selected);
}

void TTagEditor::PopupMenu2Popup() {
    const bool selected = RowSelected();
    MenuItem4->setEnabled(selected);
    MenuItem6->setEnabled(true);
    MenuItem7->setEnabled(true);
    MenuItem8->setEnabled(Button1 && Button1->isEnabled());
    MenuItem10->setEnabled(selected);
    MenuItem11->setEnabled(selected);
    MenuItem14->setEnabled(ClipboardHasFiles());
    MenuItem9->setEnabled(selected);
    MenuItem5->setEnabled(selected);
}

// ---- layout ----

void TTagEditor::PairSplitterSide1Resize() {
    const int width = PairSplitterSide1->width();
    // A square as wide as the pane at its bottom; the grid takes the rest. In a low pane the
    // picture area gives way first (its picture is scaled to fit), so that the grid keeps
    // MinimumGridRows rows in sight; only below that does the grid scroll as well.
    const int room = PairSplitterSide1->height() - ValueListEditor1->HeightForRows(MinimumGridRows);
    const int height = std::clamp(room, std::min(width, MinimumPictureHeight), width);
    if (meinPage->height() != height || meinPage->minimumHeight() != height) meinPage->setFixedHeight(height);
    emit PaneResized(width);
}
