// The desktop shell and clipboard layer of the window: opening a file with its associated
// program, the properties dialog, permanent deletion, file lists and pictures on the
// clipboard, and the file commands of the file list (play, properties, delete, copy file,
// copy file name, paste files, dropped files).
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class QMimeData;
class QDialog;
class TTagEditor;

// Everything that talks to the user or the desktop outside the window. Each member has a
// working default; tests replace them so no modal dialog blocks an offscreen run.
struct TDesktop {
    // A modal Yes/No question; true for Yes.
    std::function<bool(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text)> AskYesNo;
    // The picture to insert; empty when the dialog was cancelled.
    std::function<QString(QWidget* owner, const QString& folder)> ChooseOpenPicture;
    // Where to save a picture, from a proposed name and the filter entry to preselect
    // (0 JPG, 1 PNG, 2 both); empty when cancelled.
    std::function<QString(QWidget* owner, const QString& folder, const QString& proposed, int filterIndex)>
        ChooseSavePicture;
    // Opens a file with the program the desktop associates with it.
    std::function<bool(const QString& path)> OpenDocument;
    // Asks the file manager for its properties dialog; false when none answered.
    std::function<bool(const QString& path)> ShowShellProperties;

    static TDesktop Default();
};

// SavePictureDialog1: where to save a picture. The chosen filter gives a name typed without
// an extension its extension (".jpg" or ".png"); the combined filter gives none.
QString SavePictureDialog(QWidget* owner, const QString& folder, const QString& proposed, int filterIndex);

// ---- shell ----

// The question asked before a file is deleted for good.
QString DeleteQuestionText(const QString& caption);
inline const QString DeleteQuestionTitle = QStringLiteral("Datei entfernen");

// What the status bar says when a file cannot be played or is gone.
QString PlayFailedText(const QString& caption);
QString FileNotFoundText(const QString& path);
// Opens the file with the program the desktop associates with its type; false when no
// launcher could be started. When the launcher finds no program later on, the message of
// PlayFailedText goes to the application's error handler.
bool OpenWithAssociatedProgram(const QString& path);

// org.freedesktop.FileManager1.ShowItemProperties over the session bus.
bool ShowPropertiesOverDBus(const QString& path);
// Our own small dialog with the file's facts, for desktops without a file manager service.
// Shown without blocking; the caller does not own it (it deletes itself when closed).
QDialog* ShowPropertiesDialog(QWidget* owner, const QString& path);

// ---- clipboard ----

// The clipboard data for a list of files: text/uri-list and x-special/gnome-copied-files.
QMimeData* FileListMimeData(const QStringList& paths);
// The local file names a clipboard or drop payload lists, in its order.
QStringList FilesOfMimeData(const QMimeData* data);
bool MimeDataHasFiles(const QMimeData* data);

// Replaces the clipboard's contents by the one file.
void CopyFileToClipboard(const QString& Path);
// Appends the files listed on the clipboard to List; List stays unchanged without a list.
void GetClipboardFiles(QStringList& List);
bool ClipboardHasFiles();
bool ClipboardHasPicture();
// The clipboard's picture; a null image when there is none.
QImage ClipboardPicture();

// ---- the file commands of the file list ----

// What the file commands need of the window that holds the file list. Rows are the list's
// rows; -1 means none.
struct TFileCommandsHost {
    std::function<int()> SelectedRow;
    // GetItemPath: the row's full path.
    std::function<QString(int row)> ItemPath;
    // The row's caption: the file name without folder.
    std::function<QString(int row)> ItemCaption;
    // Makes a row the selected one; the editor shows its file.
    std::function<void(int row)> SelectRow;
    // AddFileToList; the new row's index, -1 when the file is already listed.
    std::function<int(const QString& path, bool select)> AddFileToList;
    std::function<void(int row)> DeleteRow;
    std::function<void()> FocusList;
    std::function<void()> ScrollSelectedIntoView;
    // The second status-bar panel.
    std::function<void(const QString& text)> SetMessage;
    // The owner of dialogs and message boxes.
    std::function<QWidget*()> DialogOwner;

    // The delete question, the associated program and the properties dialog.
    TDesktop Desktop = TDesktop::Default();
};

// The commands talk to the editor only to let it ask about unsaved changes before the shown
// file is left (MayDropChanges) and to hand pictures dropped onto its picture area to it.
class TFileCommands : public QObject {
    Q_OBJECT
public:
    TFileCommands(TFileCommandsHost& host, TTagEditor& editor, QObject* parent = nullptr);
    // The window's side, for whoever needs to replace a desktop hook.
    TFileCommandsHost& CommandsHost() { return Host; }

    // Play: the selected file opens in its associated program.
    void ShellListView1DblClick();
    // Properties of the selected file.
    void MenuItem9Click();
    // Delete the selected file for good, after a question.
    void MenuItem5Click();
    // The selected file onto the clipboard.
    void MenuItem10Click();
    // The selected file's name (without folder) onto the clipboard as text.
    void MenuItem11Click();
    // The MP3 files listed on the clipboard into the file list.
    void MenuItem14Click();

    enum class TDropTarget { None, FileList, PictureArea };
    // Which part of the window lies under a screen position.
    TDropTarget DropTargetAt(const QPoint& globalPos) const;
    // Files dropped at a screen position: MP3 files onto the list, pictures onto the
    // picture area of the selected file.
    void ApplicationProperties1DropFiles(const QStringList& FileNames, const QPoint& globalPos);

    // Lets window accept file drops and routes them to ApplicationProperties1DropFiles;
    // the file list is the list drop target.
    void InstallDropHandling(QWidget* window, QWidget* fileList);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Guarded(const std::function<void()>& action);
    // The selected row's file (row: its index, or -1) when the file still exists, with the
    // status bar's message of an earlier command cleared; else empty, and a file that is
    // gone is named in the status bar.
    QString SelectedFileThatExists(int& row);

    TFileCommandsHost& Host;
    TTagEditor& Editor;
    QWidget* FFileList = nullptr;
};
