#include "FileCommands.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStyle>

#include "Application.h"
#include "EditSession.h"
#include "FileList.h"
#include "PictureFormat.h"


TFileCommands::TFileCommands(TWindowHost& host, TEditSession& session, QMenu* fileListMenu, QObject* parent)
    : QObject(parent), Host(host), Session(session) {
    BuildMenu(fileListMenu);
    // The buttons follow the selection once the session has nothing left to ask about it.
    connect(&Session, &TEditSession::RowSelected, this, &TFileCommands::EnableRowButtons);
    connect(&Session, &TEditSession::RowDeselected, this, &TFileCommands::EnableRowButtons);
}

TFileCommands::~TFileCommands() {
    if (FOwnsFileListMenu) delete PopupMenu2;
}

void TFileCommands::BuildMenu(QMenu* fileListMenu) {
    const auto make = &MenuAction;
    // The window's "Ordner öffnen" and "Datei(en) öffnen" (MenuItem6, MenuItem7) stay its
    // own; the commands go around them.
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
    connect(PopupMenu2, &QMenu::aboutToShow, this, &TFileCommands::PopupMenu2Popup);
    connect(MenuItem4, &QAction::triggered, this, &TFileCommands::ShellListView1DblClick);
    connect(MenuItem8, &QAction::triggered, this, &TFileCommands::MenuItem8Click);
    connect(MenuItem9, &QAction::triggered, this, &TFileCommands::MenuItem9Click);
    connect(MenuItem5, &QAction::triggered, this, &TFileCommands::MenuItem5Click);
    connect(MenuItem10, &QAction::triggered, this, &TFileCommands::MenuItem10Click);
    connect(MenuItem11, &QAction::triggered, this, &TFileCommands::MenuItem11Click);
    connect(MenuItem14, &QAction::triggered, this, &TFileCommands::MenuItem14Click);
}

void TFileCommands::AttachButtons(QPushButton* save, QPushButton* play, QPushButton* properties) {
    Button1 = save;
    Button4 = play;
    Button5 = properties;
    if (play) {
        play->setEnabled(false);
        connect(play, &QPushButton::clicked, this, &TFileCommands::ShellListView1DblClick);
    }
    if (properties) {
        properties->setEnabled(false);
        connect(properties, &QPushButton::clicked, this, &TFileCommands::MenuItem9Click);
    }
}

void TFileCommands::EnableRowButtons() {
    const bool anySelected = Host.SelectedRow && Host.SelectedRow() >= 0;
    if (Button4) Button4->setEnabled(anySelected);
    if (Button5) Button5->setEnabled(anySelected);
}

void TFileCommands::PopupMenu2Popup() {
    const bool selected = Host.SelectedRow() >= 0;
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

void TFileCommands::MenuItem8Click() {
    if (Host.SelectedRow() < 0 || !Session.CurrentTag) return;
    // The saved file's row keeps the keyboard, as after choosing it.
    if (Session.Save() && Host.FocusList) Host.FocusList();
}

void TFileCommands::Guarded(const std::function<void()>& action) {
    RunReporting(action, [this](const QString& message) {
        if (Host.SetMessage) Host.SetMessage(message);
    });
}

QString TFileCommands::SelectedFileThatExists(int& row) {
    row = Host.SelectedRow();
    if (row < 0) return {};
    const QString path = Host.ItemPath(row);
    if (QFileInfo::exists(path)) {
        // Panel 1 tells the outcome of this command now, not a failure of an earlier one.
        if (Host.SetMessage) Host.SetMessage(QString());
        return path;
    }
    if (Host.SetMessage) Host.SetMessage(FileNotFoundText(path));
    return {};
}

void TFileCommands::ShellListView1DblClick() {
    Guarded([&] {
        int row = -1;
        const QString path = SelectedFileThatExists(row);
        if (!path.isEmpty() && !Host.Desktop.OpenDocument(path) && Host.SetMessage)
            Host.SetMessage(PlayFailedText(Host.ItemCaption(row)));
    });
    if (Host.FocusList) Host.FocusList();
}

void TFileCommands::MenuItem9Click() {
    Guarded([&] {
        // A file that is gone has no properties to show; the status bar says so.
        int row = -1;
        const QString path = SelectedFileThatExists(row);
        if (!path.isEmpty() && !Host.Desktop.ShowShellProperties(path))
            ShowPropertiesDialog(Host.DialogOwner ? Host.DialogOwner() : nullptr, path);
    });
    if (Host.FocusList) Host.FocusList();
}

void TFileCommands::MenuItem5Click() {
    Guarded([&] {
        const int row = Host.SelectedRow();
        if (row < 0 || !Session.MayDropChanges()) return;
        if (!Host.Desktop.AskYesNo(Host.DialogOwner ? Host.DialogOwner() : nullptr, QMessageBox::Critical,
                                   DeleteQuestionTitle, DeleteQuestionText(Host.ItemCaption(row))))
            return;
        // For good: no trash.
        if (QFile::remove(Host.ItemPath(row))) Host.DeleteRow(row);
    });
}

void TFileCommands::MenuItem10Click() {
    const int row = Host.SelectedRow();
    if (row >= 0) CopyFileToClipboard(Host.ItemPath(row));
}

void TFileCommands::MenuItem11Click() {
    const int row = Host.SelectedRow();
    if (row >= 0) QGuiApplication::clipboard()->setText(Host.ItemCaption(row));
}

void TFileCommands::MenuItem14Click() {
    Guarded([&] {
        QStringList names;
        GetClipboardFiles(names);
        AddFiles(names);
    });
}

int TFileCommands::AddFiles(const QStringList& names) {
    QStringList files;
    for (const QString& name : names)
        if (HasAcceptedExtension(name)) files << name;
    // One question before the first file, and none in between: the rows are listed without
    // being shown, and only the last new one is selected and has its tag read.
    if (files.isEmpty() || !Session.MayDropChanges()) return -1;
    // The last file's row ends current, whether it is new or was listed already.
    int last = -1;
    for (const QString& name : files) {
        bool added = false;
        last = Host.AddRow(name, added);
    }
    if (last >= 0) {
        Host.SelectRow(last);
        if (Host.ScrollSelectedIntoView) Host.ScrollSelectedIntoView();
    }
    if (Host.FocusList) Host.FocusList();
    return last;
}

TFileCommands::TDropTarget TFileCommands::DropTargetAt(const QPoint& globalPos) const {
    TDropTarget target = TDropTarget::None;
    if (FFileList && FFileList->isVisible() && FFileList->rect().contains(FFileList->mapFromGlobal(globalPos)))
        target = TDropTarget::FileList;
    if (FPictureArea && FPictureArea->isVisible() &&
        FPictureArea->rect().contains(FPictureArea->mapFromGlobal(globalPos)))
        target = TDropTarget::PictureArea;
    return target;
}

void TFileCommands::ApplicationProperties1DropFiles(const QStringList& FileNames, const QPoint& globalPos) {
    Guarded([&] {
        switch (DropTargetAt(globalPos)) {
        case TDropTarget::FileList: AddFiles(FileNames); break;
        case TDropTarget::PictureArea:
            for (const QString& name : FileNames) {
                if (PictureFormatOfFileName(name) == TPictureFormat::None || Host.SelectedRow() < 0) continue;
                Session.AddPictureFromFile(name);
                if (Host.ScrollSelectedIntoView) Host.ScrollSelectedIntoView();
            }
            break;
        case TDropTarget::None: break;
        }
    });
}

void TFileCommands::InstallDropHandling(QWidget* window, QWidget* fileList, QWidget* pictureArea) {
    FFileList = fileList;
    FPictureArea = pictureArea;
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

void TFileCommands::InstallDoubleClick(QWidget* listViewport) {
    FListViewport = listViewport;
    listViewport->installEventFilter(this);
}

bool TFileCommands::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FListViewport) {
        if (event->type() == QEvent::MouseButtonDblClick) ShellListView1DblClick();
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        // Every dragged object is welcome; what a drop brings is sorted out on dropping.
        static_cast<QDropEvent*>(event)->acceptProposedAction();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        const QStringList files = FilesOfMimeData(drop->mimeData());
        drop->acceptProposedAction();
        if (widget && !files.isEmpty())
            ApplicationProperties1DropFiles(files, widget->mapToGlobal(drop->position().toPoint()));
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
