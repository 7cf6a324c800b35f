// The main window (TForm1): a tool bar across the top, the tag editor and picture area on
// the left, the file list on the right, and a status bar. Components and handlers carry the
// design's names (Button1, ListView1, FormCreate, ListView1Change ...; the README's table of
// design names says what each one is). The class is spread over files by concern:
//   MainWindow.cpp          start-up, settings, keys, closing, the folder chooser
//   MainWindowLayout.cpp    the components, the tool bar's layout, the status panels
//   MainWindowFileList.cpp  the scan's events, the list's rows and events, the open dialog
//   MainWindowEditor.cpp    the editing session, the tag editor and the file commands put in place
//   MainWindowJobs.cpp      "Mehrere Dateien bearbeiten" and what the list does after a job
// Handlers stay thin and hand the work to the logic beside them (SettingsFile, FileList,
// FileListModel, ListSort, FolderScan, IconCache).
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include <array>
#include <functional>
#include <memory>

#include "AlbumJobs.h"
#include "Journal.h"
#include "Desktop.h"
#include "DirectoryEdit.h"
#include "FileListModel.h"
#include "FolderScan.h"
#include "IconCache.h"

// Status texts of the scan that are not counts.
inline const QString NoFolderText = QStringLiteral("Kein Ordner gewählt");
inline const QString NoSearchText = QStringLiteral("Suche nicht gestartet");
QString FolderNotFoundText(const QString& folder);
QString UnreadableFoldersText(int count);

// What a status panel shows of its text in its width: the text, or its start and "…" when
// it is too long (the whole text is the panel's tool tip then).
QString ElidedPanelText(const QLabel* panel);

class TToolbarLayout;
class TEditSession;
class TTagEditor;
class TFileCommands;

// A file dialog's state as the settings file sees it: where it starts, what was chosen last.
struct TDialogState {
    QString InitialDir;
    QString FileName;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // settingsFolder: where the settings file lives; empty for the user's Documents folder.
    explicit TForm1(QWidget* parent = nullptr, const QString& settingsFolder = {});
    ~TForm1() override;

    // ---- components, by their design names ----
    QWidget* Panel1;
    QPushButton* Button1;  // "Speichern"
    TDirectoryEdit* DirectoryEdit1;
    QCheckBox* CheckBox1;
    QPushButton* Button3;  // "Datei(en) öffnen"
    QPushButton* Button4;  // "Abspielen"
    QPushButton* Button5;  // "Eigenschaften"
    QPushButton* Button6;  // "Mehrere Dateien…"
    QSplitter* PairSplitter1;
    QWidget* PairSplitterSide1 = nullptr;  // tag editor grid above the picture area
    QWidget* PairSplitterSide2;  // the file list
    QTreeView* ListView1;
    QStatusBar* StatusBar1;
    std::array<QLabel*, 2> StatusPanels;
    QTimer* Timer1;
    QMenu* PopupMenu2;
    QAction* MenuItem6;  // "Ordner öffnen"
    QAction* MenuItem7;  // "Datei(en) öffnen"
    QAction* MenuItem15;  // "Mehrere Dateien bearbeiten…" (Ctrl+M, also from Button6)
    QAction* MenuItem16;  // "Letzte Änderung rückgängig" (Ctrl+Z while no cell is being edited)
    // F5: the list read anew, the selected row selected again; Esc: the scan stops.
    QAction* RefreshAction;
    QAction* AbortScanAction;
    TDialogState OpenDialog1;
    TDialogState OpenPictureDialog1;
    TDialogState SavePictureDialog1;
    TSearchFiles* SearchFiles1;

    // ---- the editing side (MainWindowEditor.cpp) ----
    // What the session, the editor and the file commands need of the window, filled once.
    TWindowHost EditHost;
    TEditSession* Session = nullptr;
    TTagEditor* Editor = nullptr;
    TFileCommands* Commands = nullptr;

    // ---- window state ----
    QString SettingsFolder;  // with a trailing separator
    QString StartFolder;
    TImageList ImageList1;
    TIconCache IconCache;
    TFileListModel* FileList;
    int SearchRunning = 0;
    int SearchAborted = 0;

    // The open dialog for MP3 files; replaceable so the window works without a desktop.
    std::function<QStringList(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
        OpenFilesDialog;

    QString SettingsFileName() const;
    QString PanelText(int panel) const { return StatusPanels[panel]->text(); }

    // ---- jobs over many files (MainWindowJobs.cpp) ----
    // Opens "Mehrere Dateien bearbeiten" over the list's rows: ticked are the rows in the
    // selected row's folder, or every row when none is selected.
    void MenuItem15Click();
    // After a job: the rows show the new names, sizes and dates, in the list's order, and
    // the shown file is read anew.
    void AlbumJobDone(const std::vector<klingmark::TJobFile>& files);
    QPointer<class TAlbumDialog> AlbumDialog;
    // "Letzte Änderung rückgängig": the editor's question about unsaved edits, then "Letzte
    // Änderung rückgängig machen?" naming the newest job of the undo journal; then undone
    // off the window's thread.
    void MenuItem16Click();
    // After an undo: rows renamed back, sizes and dates, the shown file read anew.
    void UndoDone(const klingmark::TUndoReport& report);
    // Files a job or an undo changed (path, and its new path when renamed): their rows
    // follow, in the list's order, and the shown file is read anew.
    void FilesChanged(const std::vector<std::pair<QString, QString>>& changed);
    class TUndoRunner* UndoRunner = nullptr;

    // ---- start-up, close, keys (MainWindow.cpp) ----
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& canClose);
    void FormClose();
    void FormKeyDown(int& key, Qt::KeyboardModifiers shift);
    // The application title (TApplication::Title): the selected file's name, else
    // "Klingmark"; the window's title carries it to the desktop.
    void SetApplicationTitle(const QString& title);
    void Timer1Timer();
    void CheckBox1Click();
    void MenuItem6Click();
    void DirectoryEdit1ButtonClick();
    void DirectoryEdit1AcceptDirectory(QString& value);
    void DirectoryEdit1KeyDown(int& key);
    void CatchErr(QObject* sender, const QString& message);
    void PairSplitterSide1Resize();
    static QString FileVersionText();
    // Width of the date column for the date and time texts of this desktop.
    int DateColumnWidth() const;

    // ---- scan and file list (MainWindowFileList.cpp) ----
    void SelDir(const QString& folder);
    void SearchFiles1ValidateDirectory(const QString& folder);
    void SearchFiles1ValidateFile(const QString& folder, const QString& fileName, const TFileFacts& facts);
    void SearchFiles1Abort();
    void SearchFiles1Terminate();
    // Adds a row for fileName (a full path) and returns its index, or -1 when the file is
    // listed already. facts: what the scan read for it; read here when absent.
    int AddFileToList(const QString& fileName, bool select, const TFileFacts* facts = nullptr);
    // Lists fileName without selecting it: its row, and whether the row is new.
    int ListFile(const QString& fileName, bool& added, const TFileFacts* facts = nullptr);
    void FillFileRow(TFileRow& row, const TFileFacts& facts);
    void ListView1Change();
    void ListView1ColumnClick(int column);
    void Button3Click();
    // The selected row's index, or -1.
    int SelectedRow() const;
    void MakeCurrent(int row, bool scroll = true);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateEditing();
    void FillEditHost();
    // ---- components (MainWindowLayout.cpp) ----
    // Makes and names the components, then sets them up and wires their events.
    void CreateComponents();
    void SetUpToolbar();
    void SetUpPanes();
    void SetUpFileList();
    void SetUpStatusBar();
    void ConnectEvents();
    void ApplySettings(const class TSettingsFile& file);
    // Keeps the window on a screen: the saved place may lie on a monitor that is gone.
    void ClampToScreen(QPoint at);
    void ShowSortIndicator();
    void ThrottleScanPainting();
    void EndScanPaintThrottle();
    void ReselectAfterRefresh();
    // After the user chose to stay with unsaved edits instead of a new scan: the folder
    // field and the check box go back to what the list shows.
    void RestoreToolbarToList();

    // Widest each column may be dragged; 0 for no limit. Set from the settings file.
    std::array<int, COL_COUNT> FMaxColumnWidth{};
    // A refresh (F5) that waits for its scan to end before selecting the row again.
    struct {
        bool Pending = false;
        QString Caption;
        QString Folder;
    } FReselect;
    bool FRestarting = false;
    // Whether the list was read with subfolders (what "mit Unterordner" showed at its scan).
    bool FListSubfolders = false;
    TToolbarLayout* FToolbar = nullptr;
    // Ends a pause of the list's painting during a scan.
    QTimer* FScanPaintThrottle = nullptr;
    // A setting that could not be applied at start-up.
    QString FStartupNotice;
    // Where the window was placed at start-up; checked once more with the window manager's
    // frame around it.
    QPoint FStartPlace;
    bool FFramePlaced = false;
    // The divider where the user put it.
    int FDivider = 328;
};
