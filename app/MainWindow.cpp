// The window as a whole: start-up, settings, keys, closing, the folder chooser.
#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStyle>

#include "Application.h"
#include "EditSession.h"
#include "FileCommands.h"
#include "SettingsFile.h"
#include "TagEditor.h"

TForm1::TForm1(QWidget* parent, const QString& settingsFolder)
    : QMainWindow(parent), IconCache(ImageList1) {
    CreateComponents();
    // The editing session, the tag editor grid, the picture area and the file commands
    // (EditSession, TagEditor, PictureTabs, FileCommands) join the left pane, the buttons
    // and the file list's menu.
    CreateEditing();
    SettingsFolder = settingsFolder;
    FormCreate();
}

TForm1::~TForm1() {
    // The walk reports to this window; it must end before the window's parts go.
    SearchFiles1->OnAbort = nullptr;
    SearchFiles1->OnTerminate = nullptr;
    SearchFiles1->Abort();
    TApplication::SetErrorHandler({});
    // The editing side goes before the session it shows.
    delete Commands;
    delete Editor;
    // The list's rows show icons of ImageList1, a member that is gone before the base class
    // deletes the child widgets: the list goes first.
    delete ListView1;
    delete FileList;
}

QString TForm1::FileVersionText() { return QStringLiteral(KLINGMARK_VERSION); }

QString TForm1::SettingsFileName() const {
    return SettingsFolder + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
           QStringLiteral(".ini");
}

void TForm1::FormCreate() {
    TApplication::SetErrorHandler([this](QObject* sender, const QString& message) { CatchErr(sender, message); });
    if (SettingsFolder.isEmpty()) SettingsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(SettingsFolder);
    if (!SettingsFolder.endsWith(QDir::separator())) SettingsFolder += QDir::separator();

    SetApplicationTitle(QStringLiteral("Klingmark"));
    setAcceptDrops(true);
    SearchRunning = 0;
    Button1->setEnabled(false);
    // F5 and Esc work wherever the focus is in the window, as Ctrl+S does.
    RefreshAction = new QAction(QStringLiteral("Aktualisieren"), this);
    RefreshAction->setObjectName(QStringLiteral("RefreshAction"));
    RefreshAction->setShortcut(Qt::Key_F5);
    AbortScanAction = new QAction(QStringLiteral("Suche abbrechen"), this);
    AbortScanAction->setObjectName(QStringLiteral("AbortScanAction"));
    AbortScanAction->setShortcut(Qt::Key_Escape);
    for (QAction* action : {RefreshAction, AbortScanAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, action] {
            int key = action->shortcut()[0].key();
            RunGuarded(this, [&] { FormKeyDown(key, {}); });
        });
    }

    TSettingsFile file;
    const bool haveSettings = QFileInfo::exists(SettingsFileName()) && file.Load(SettingsFileName());
    if (haveSettings) ApplySettings(file);
    // The undo journal's keys live in the same file.
    Session->Journal = klingmark::ReadJournalSettings(QFile::encodeName(SettingsFileName()).toStdString());
    ClampToScreen(pos());
    // Attached only now: restoring the box must not start a scan. Every change of the box
    // counts, whether by mouse, keyboard or an accessibility tool, and each one once.
    FListSubfolders = CheckBox1->isChecked();
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { RunGuarded(this, [this] { CheckBox1Click(); }); });
    PairSplitterSide1Resize();
    Timer1->start();
}

void TForm1::ApplySettings(const TSettingsFile& file) {
    const int dateWidth = DateColumnWidth();
    const TSettingsResult read = ReadWindowSettings(file, COL_COUNT, dateWidth);
    const TWindowSettings& s = read.Settings;
    move(s.Left, s.Top);
    resize(s.Width, s.Height);
    StartFolder = s.Lastdir1;
    OpenPictureDialog1.InitialDir = s.Lastdir2;
    SavePictureDialog1.InitialDir = s.Lastdir3;
    DirectoryEdit1->SetText(s.Lastdir4);
    DirectoryEdit1->Directory = s.Lastdir4;
    OpenDialog1.InitialDir = s.Lastdir5;
    FDivider = s.Splpos;
    PairSplitter1->setSizes({s.Splpos, std::max(1, width() - s.Splpos)});
    CheckBox1->setChecked(s.Subfolder);
    // The start-up scan empties the status bar; the notice is shown again after it.
    FStartupNotice = read.Problem;
    if (!FStartupNotice.isEmpty()) CatchErr(this, FStartupNotice);

    // The rows of the first scan come in the order the header shows.
    if (s.Sortcolum >= 0 && s.Sortcolum < COL_COUNT && s.Sortindicator >= 0 && s.Sortindicator <= 2)
        FileList->RestoreSort(s.Sortcolum, s.Sortindicator);

    FileList->SetColumnAlignment(COL_SIZE, Qt::AlignRight | Qt::AlignVCenter);
    FileList->SetColumnAlignment(COL_MODIFIED, Qt::AlignRight | Qt::AlignVCenter);
    FileList->SetColumnAlignment(COL_TYPE, Qt::AlignCenter);
    for (int c = 0; c < COL_COUNT; ++c) {
        FMaxColumnWidth[c] = MaxColumnWidth(c, dateWidth);
        ListView1->header()->resizeSection(c, s.ColumnWidths[c]);
    }
}

void TForm1::ClampToScreen(QPoint at) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> areas;
    for (QScreen* screen : screens) areas << screen->availableGeometry();
    // The title bar and borders count as well, once the window manager has put them on.
    const QSize frame = frameGeometry().size() - size();
    const QRect place = ClampToScreens(QRect(at, size() + frame), areas,
                                       static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen())));
    FStartPlace = place.topLeft();
    if (place.topLeft() != pos()) move(place.topLeft());
    if (place.size() - frame != size()) resize(place.size() - frame);
}

void TForm1::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The frame is known only after the window manager has framed the shown window: the
    // place chosen at start-up without it is checked once more, so that a window as high
    // as the screen does not lose its status bar below the screen's edge.
    if (!FFramePlaced && isVisible() && frameGeometry().size() != size()) {
        FFramePlaced = true;
        ClampToScreen(FStartPlace);
    }
}

int TForm1::DateColumnWidth() const {
    // A late date with wide digits, in the format the list uses, plus the cell's margins.
    const QString sample = DateTimeText(QDate(2028, 12, 28), QTime(20, 48, 58));
    return ListView1->fontMetrics().horizontalAdvance(sample) + 2 * ListView1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
}

void TForm1::FormShow() {
    raise();
    activateWindow();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    RunGuarded(this, [this] { FormShow(); });
}

void TForm1::FormCloseQuery(bool& canClose) {
    if (!Session->MayDropChanges()) return void(canClose = false);
    SearchFiles1->Abort();
    canClose = true;
}

void TForm1::FormClose() {
    TWindowSettings s;
    s.Top = y();
    s.Left = x();
    s.Width = width();
    s.Height = height();
    s.Lastdir1 = StripTrailingBackslash(DirectoryEdit1->Directory);
    // A dialog not used in this session keeps the folder it was given at start-up.
    s.Lastdir2 = OpenPictureDialog1.FileName.isEmpty() ? OpenPictureDialog1.InitialDir
                                                       : StripTrailingBackslash(FilePathOf(OpenPictureDialog1.FileName));
    const QString saveFolder = SavePictureDialog1.InitialDir;
    s.Lastdir3 = !SavePictureDialog1.FileName.isEmpty() ? FilePathOf(SavePictureDialog1.FileName)
                 : saveFolder.isEmpty() || saveFolder.endsWith(QDir::separator()) ? saveFolder
                                                                                   : saveFolder + QDir::separator();
    s.Lastdir4 = s.Lastdir1;
    s.Lastdir5 = OpenDialog1.FileName.isEmpty() ? OpenDialog1.InitialDir
                                                : StripTrailingBackslash(FilePathOf(OpenDialog1.FileName));
    s.Splpos = FDivider;
    s.Subfolder = CheckBox1->isChecked();
    s.Sortcolum = FileList->SortKeyColumn();
    if (s.Sortcolum >= 0) s.Sortindicator = FileList->Indicator(s.Sortcolum);
    for (int c = 0; c < COL_COUNT; ++c) s.ColumnWidths.push_back(ListView1->header()->sectionSize(c));
    QStringList lines = WriteWindowSettings(s);
    // The undo journal's keys are the user's to set: they stay as written.
    TSettingsFile before;
    if (QFileInfo::exists(SettingsFileName()) && before.Load(SettingsFileName()))
        for (const QString& line : before.Lines())
            for (const char* key : {"Journal=", "JournalMaxJobs=", "JournalMaxMiB="})
                if (line.startsWith(QLatin1String(key))) lines << line;
    TSettingsFile(lines).Save(SettingsFileName());
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    RunGuarded(this, [&] { FormCloseQuery(canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    // The window closes even when its settings cannot be written; the message stays
    // visible in the status bar of a window that is going away only for a moment.
    RunGuarded(this, [this] { FormClose(); });
    event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PairSplitterSide1 && event->type() == QEvent::Resize)
        RunGuarded(this, [this] { PairSplitterSide1Resize(); });
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::SetApplicationTitle(const QString& title) {
    // The desktop shows the window's title in the title bar and the task list: the file's
    // name goes in front of it. (Qt's application display name is left alone: it would be
    // appended to every dialog's title as well.)
    TApplication::SetTitle(title);
    const QString caption = QStringLiteral("Klingmark V. ") + FileVersionText();
    setWindowTitle(title == QLatin1String("Klingmark") ? caption : title + QStringLiteral(" — ") + caption);
}

void TForm1::FormKeyDown(int& key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_F5) {
        const int selected = SelectedRow();
        FReselect.Caption = selected >= 0 ? FileList->Row(selected).Caption : QString();
        FReselect.Folder = selected >= 0 ? FileList->Row(selected).Folder() : QString();
        FReselect.Pending = true;
        QString folder = DirectoryEdit1->Text();
        DirectoryEdit1AcceptDirectory(folder);
        // The scan reports its end later; the row is looked for then.
        if (!SearchFiles1->Running()) ReselectAfterRefresh();
    } else if (key == Qt::Key_Escape) {
        SearchFiles1->Abort();
    }
}

void TForm1::ReselectAfterRefresh() {
    if (!FReselect.Pending) return;
    FReselect.Pending = false;
    for (int i = 0; i < FileList->Count(); ++i) {
        const TFileRow& row = FileList->Row(i);
        if (row.Caption == FReselect.Caption && row.Folder() == FReselect.Folder) {
            MakeCurrent(i);
            break;
        }
    }
    ListView1->setFocus();
}

void TForm1::Timer1Timer() {
    Timer1->stop();
    SelDir(StartFolder);
    FileList->Resort();
    if (!FStartupNotice.isEmpty()) CatchErr(this, FStartupNotice);
}

void TForm1::CheckBox1Click() { SelDir(DirectoryEdit1->Text()); }

void TForm1::MenuItem6Click() { DirectoryEdit1->RunDialog(); }

void TForm1::DirectoryEdit1ButtonClick() {
    SearchFiles1->Abort();
    SearchRunning = 0;
}

void TForm1::DirectoryEdit1AcceptDirectory(QString& value) {
    if (value.isEmpty()) return;
    if (!QFileInfo(value).isDir()) {
        // Said plainly, and the field shows the folder of the list again.
        CatchErr(this, FolderNotFoundText(value));
        DirectoryEdit1->SetText(DirectoryEdit1->Directory);
        return;
    }
    if (!Session->MayDropChanges()) return RestoreToolbarToList();
    SearchFiles1->Abort();
    SearchRunning = 0;
    SearchAborted = 0;
    value = StripTrailingBackslash(value);
    DirectoryEdit1->SetText(value);
    DirectoryEdit1->Directory = value;
    SelDir(DirectoryEdit1->Text());
}

void TForm1::DirectoryEdit1KeyDown(int& key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
    QString folder = DirectoryEdit1->Text();
    if (folder.isEmpty()) return;
    if (!QFileInfo(folder).isDir()) return DirectoryEdit1AcceptDirectory(folder);
    // The chooser's folder changes only once the scan of the new folder goes ahead: a user
    // who stays with unsaved edits keeps the folder of the list.
    folder = StripTrailingBackslash(folder);
    DirectoryEdit1->SetText(folder);
    DirectoryEdit1AcceptDirectory(folder);
}

void TForm1::RestoreToolbarToList() {
    // The folder field and the check box show what the list was read with, and the settings
    // file stores that on close.
    DirectoryEdit1->SetText(DirectoryEdit1->Directory);
    const QSignalBlocker quiet(CheckBox1);
    CheckBox1->setChecked(FListSubfolders);
}

void TForm1::CatchErr(QObject*, const QString& message) { StatusPanels[1]->setText(message); }
