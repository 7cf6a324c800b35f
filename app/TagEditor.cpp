// The tag editor: selection of a file, the grid, change tracking, saving, the context menus
// and the left pane's layout. The picture commands live in PictureFrames.cpp.
#include "TagEditor.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QVBoxLayout>
#include <stdexcept>

using namespace klingmark;

namespace {

QString ToGrid(const std::u16string& text) { return QString::fromStdString(Utf16ToUtf8(text)); }
std::u16string FromGrid(const QString& text) { return Utf8ToUtf16(text.toUtf8().toStdString()); }

constexpr int GenreFieldRow = 4;

QIcon MenuIcon(const char* themeName, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(themeName), QApplication::style()->standardIcon(fallback));
}

}  // namespace

// ---- TGenreDelegate ----

QWidget* TGenreDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("GenrePickList"));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(TTagGrid::GenrePickList());
    return combo;
}

void TGenreDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* combo = static_cast<QComboBox*>(editor);
    combo->setEditText(index.data(Qt::EditRole).toString());
}

void TGenreDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* combo = static_cast<QComboBox*>(editor);
    model->setData(index, combo->currentText(), Qt::EditRole);
}

// ---- TTagGrid ----

TTagGrid::TTagGrid(QWidget* parent) : QTableWidget(FieldCount, 2, parent) {
    setObjectName(QStringLiteral("ValueListEditor1"));
    setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Text")});
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setColumnWidth(0, 120);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    for (int i = 0; i < FieldCount; ++i) {
        auto* key = new QTableWidgetItem(QString::fromLatin1(TagFields[static_cast<size_t>(i)].Key));
        key->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(i, 0, key);
        setItem(i, 1, new QTableWidgetItem(QString()));
    }
    setItemDelegateForRow(GenreFieldRow - 1, new TGenreDelegate(this));
    connect(this, &QTableWidget::itemChanged, this, &TTagGrid::StringsChange);
}

QString TTagGrid::Key(int fieldRow) const { return item(fieldRow - 1, 0)->text(); }
QString TTagGrid::Value(int fieldRow) const { return item(fieldRow - 1, 1)->text(); }

void TTagGrid::SetValue(int fieldRow, const QString& value) { item(fieldRow - 1, 1)->setText(value); }

void TTagGrid::ClearValues() {
    for (int row = 1; row <= FieldCount; ++row) SetValue(row, QString());
}

QStringList TTagGrid::GenrePickList() {
    QStringList list{QString()};
    for (const std::string& name : GenreList.Names()) list << QString::fromStdString(name);
    return list;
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

    FFileCommands = new TFileCommands(Host, *this, this);
    connect(MenuItem4, &QAction::triggered, FFileCommands, &TFileCommands::ShellListView1DblClick);
    connect(MenuItem9, &QAction::triggered, FFileCommands, &TFileCommands::MenuItem9Click);
    connect(MenuItem5, &QAction::triggered, FFileCommands, &TFileCommands::MenuItem5Click);
    connect(MenuItem10, &QAction::triggered, FFileCommands, &TFileCommands::MenuItem10Click);
    connect(MenuItem11, &QAction::triggered, FFileCommands, &TFileCommands::MenuItem11Click);
    connect(MenuItem14, &QAction::triggered, FFileCommands, &TFileCommands::MenuItem14Click);
}

TTagEditor::~TTagEditor() {
    ++FSelectionGeneration;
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
        connect(play, &QPushButton::clicked, FFileCommands, &TFileCommands::ShellListView1DblClick);
    }
    if (properties) {
        properties->setEnabled(false);
        connect(properties, &QPushButton::clicked, FFileCommands, &TFileCommands::MenuItem9Click);
    }
}

bool TTagEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PairSplitterSide1 && event->type() == QEvent::Resize) PairSplitterSide1Resize();
    return QObject::eventFilter(watched, event);
}

void TTagEditor::Guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        SetMessage(QString::fromUtf8(e.what()));
    }
}

void TTagEditor::SetMessage(const QString& text) {
    if (Host.SetMessage) Host.SetMessage(text);
}

int TTagEditor::SelectedRow() const { return Host.SelectedRow ? Host.SelectedRow() : -1; }
bool TTagEditor::RowSelected() const { return SelectedRow() >= 0; }
QWidget* TTagEditor::Owner() const { return Host.DialogOwner ? Host.DialogOwner() : nullptr; }
void TTagEditor::ProcessEvents() { QCoreApplication::processEvents(); }

void TTagEditor::EnableSave(bool on) {
    if (Button1) Button1->setEnabled(on);
}

// ---- selection ----

void TTagEditor::ShellListView1SelectItem(int row, bool Selected) {
    const quint64 generation = ++FSelectionGeneration;
    Guarded([&] {
        EnableSave(false);
        const bool anySelected = RowSelected();
        if (Button4) Button4->setEnabled(anySelected);
        if (Button5) Button5->setEnabled(anySelected);
        while (ValueListEditor1->rowCount() > TTagGrid::FieldCount)
            ValueListEditor1->removeRow(ValueListEditor1->rowCount() - 1);
        if (Host.FocusList) Host.FocusList();
        ProcessEvents();
        // A selection change handled meanwhile has done all that is left to do.
        if (generation != FSelectionGeneration) return;
        ValueListEditor1->viewport()->update();
        ValueListEditor1->ClearValues();
        ShownValues = {};
        RemoveAllPictureTabs();
        SetMessage(QString());
        CurrentTag.reset();
        ReadResult = TAGERR_NONE;
        if (!Selected) {
            if (Host.SetApplicationTitle) Host.SetApplicationTitle(QStringLiteral("Klingmark"));
            return;
        }
        const QString caption = Host.ItemCaption(row);
        if (Host.SetApplicationTitle) Host.SetApplicationTitle(caption);
        CurrentTag = std::make_unique<TID3v2Tag>();
        ReadResult = CurrentTag->ReadFromFile(Host.ItemPath(row).toUtf8().toStdString());
        for (int i = 0; i < TTagGrid::FieldCount; ++i) {
            const TTagField& field = TagFields[static_cast<size_t>(i)];
            ShownValues[static_cast<size_t>(i)] = ToGrid(((*CurrentTag).*field.Get)());
            ValueListEditor1->SetValue(i + 1, ShownValues[static_cast<size_t>(i)]);
        }
        if (IsIncompleteRead(ReadResult)) SetMessage(ReadProblemText(caption, ReadResult));
        BuildPictureTabs();
        if (generation == FSelectionGeneration && meinPage->count() > 0) meinPage->setCurrentIndex(0);
    });
    EnableSave(false);
}

void TTagEditor::ValueListEditor1StringsChange() {
    if (CurrentTag && !(Host.SearchRunning && Host.SearchRunning())) EnableSave(true);
}

// ---- saving ----

std::array<bool, TTagGrid::FieldCount> TTagEditor::ChangedFields() const {
    std::array<bool, TTagGrid::FieldCount> changed{};
    for (int i = 0; i < TTagGrid::FieldCount; ++i)
        changed[static_cast<size_t>(i)] = ValueListEditor1->Value(i + 1) != ShownValues[static_cast<size_t>(i)];
    return changed;
}

void TTagEditor::ApplyChangedFields(TID3v2Tag& tag, const std::array<QString, TTagGrid::FieldCount>& shown,
                                    const std::array<QString, TTagGrid::FieldCount>& edited) {
    for (size_t i = 0; i < TagFields.size(); ++i)
        if (edited[i] != shown[i]) (tag.*TagFields[i].Set)(FromGrid(edited[i]));
}

bool TTagEditor::IsIncompleteRead(ResultCode code) {
    return code == TAGERR_OPENREAD || code == TAGERR_READ || code == TAGERR_COMPRESSION || code == TAGERR_OTHER;
}

QString TTagEditor::ReadProblemText(const QString& fileName, ResultCode code) {
    QString reason;
    switch (code) {
    case TAGERR_OPENREAD: reason = QStringLiteral("die Datei lässt sich nicht lesen oder endet vor dem Ende des Tags"); break;
    case TAGERR_READ: reason = QStringLiteral("die Datei endet mitten im Tag"); break;
    case TAGERR_COMPRESSION: reason = QStringLiteral("komprimierte Tags der Version 2.2 werden nicht unterstützt"); break;
    default: reason = QStringLiteral("ein Frame ist beschädigt"); break;
    }
    return QStringLiteral("Das Tag von %1 konnte nicht vollständig gelesen werden (%2). "
                          "Beim Speichern geht verloren, was nach der beschädigten Stelle steht.")
        .arg(fileName, reason);
}

QString TTagEditor::SaveFailureText(const QString& fileName, ResultCode code, const QString& keptCopy) {
    QString reason;
    switch (code) {
    case TAGERR_NOFILE: reason = QStringLiteral("Die Datei existiert nicht mehr."); break;
    case TAGERR_TEMPFILE: reason = QStringLiteral("Im temporären Ordner lässt sich keine Datei anlegen."); break;
    case TAGERR_OPENREAD: reason = QStringLiteral("Die Audiodaten konnten nicht zurückgeschrieben werden."); break;
    case TAGERR_OPENWRITE:
        reason = QStringLiteral("Die Datei lässt sich nicht zum Schreiben öffnen (schreibgeschützt oder in Benutzung).");
        break;
    case TAGERR_WRITE: reason = QStringLiteral("Beim Schreiben ist ein Fehler aufgetreten."); break;
    case TAGERR_COPY: reason = QStringLiteral("Die Audiodaten konnten nicht zwischengespeichert werden."); break;
    default: reason = QStringLiteral("Unbekannter Fehler (Code %1).").arg(code); break;
    }
    if (!keptCopy.isEmpty()) reason += QStringLiteral(" Eine vollständige Kopie liegt in %1.").arg(keptCopy);
    return QStringLiteral("Fehler beim Speichern von %1: %2").arg(fileName, reason);
}

void TTagEditor::Button1Click() {
    const int row = SelectedRow();
    if (row < 0 || !CurrentTag || FSaving) return;
    const QString caption = Host.ItemCaption(row);
    if (IsIncompleteRead(ReadResult) &&
        !Host.Desktop.AskYesNo(Owner(), QMessageBox::Warning, QStringLiteral("Tag speichern"),
                               QStringLiteral("Das Tag von %1 wurde nicht vollständig gelesen. Was nach der "
                                              "beschädigten Stelle steht, geht beim Speichern verloren.\n\n"
                                              "Trotzdem speichern?")
                                   .arg(caption)))
        return;
    FSaving = true;
    QString failure;
    try {
        std::array<QString, TTagGrid::FieldCount> edited;
        for (int i = 0; i < TTagGrid::FieldCount; ++i) edited[static_cast<size_t>(i)] = ValueListEditor1->Value(i + 1);
        ApplyChangedFields(*CurrentTag, ShownValues, edited);
        // One write: the old tag is replaced in place or the file is rewritten behind the
        // new tag, so no failure can leave the file without its tag.
        const ResultCode code = CurrentTag->WriteToFile(Host.ItemPath(row).toUtf8().toStdString());
        if (code != TAGERR_NONE)
            failure = SaveFailureText(caption, code, QString::fromStdString(CurrentTag->LastTempFile));
    } catch (const std::exception& e) {
        failure = QStringLiteral("Fehler beim Speichern von %1: %2").arg(caption, QString::fromUtf8(e.what()));
    }
    FSaving = false;
    // Show what is on the disk now.
    Guarded([&] {
        const int remembered = SelectedRow();
        Host.SelectRow(-1);
        Host.SelectRow(remembered);
        if (SelectedRow() >= 0 && Host.RefreshRowFileFacts) Host.RefreshRowFileFacts(SelectedRow());
    });
    EnableSave(false);
    if (!failure.isEmpty()) SetMessage(failure);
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
    // A square as wide as the pane at its bottom; the grid takes the rest.
    meinPage->setFixedHeight(width);
    if (Host.LayoutToolbar) Host.LayoutToolbar(width);
}
