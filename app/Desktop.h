// The desktop shell and clipboard layer of the window: the dialogs and desktop hooks
// (TDesktop), opening a file with its associated program, the properties dialog, permanent
// deletion, file lists and pictures on the clipboard.
#pragma once

#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <functional>

#include "EditPrompts.h"
#include "FileListHost.h"

class QAction;
class QMenu;
class QWidget;
class QMimeData;
class QDialog;

// Everything that talks to the user or the desktop outside the window. Each member has a
// working default; tests replace them so no modal dialog blocks an offscreen run.
struct TDesktop {
    // "Änderungen an <Dateiname> speichern?" with "Speichern", "Verwerfen" and "Abbrechen".
    std::function<TEditPrompts::TSaveAnswer(QWidget* owner, const QString& text)> AskSaveChanges;
    // A failure the user has to see (a failed save), in a message box.
    std::function<void(QWidget* owner, const QString& text)> ShowError;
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

// A menu entry's icon from the desktop's theme, else the style's.
QIcon MenuIcon(const char* themeName, QStyle::StandardPixmap fallback);
// A menu entry named name (its objectName), owned by menu but not added to it.
QAction* MenuAction(QMenu* menu, const char* name, const QString& caption, const char* themeIcon,
                    QStyle::StandardPixmap fallback);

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

// ---- the window's side ----

// Everything the editing side needs of the window, filled once by the window: the file
// list (TFileListHost), the window's title, the owner of dialogs, and the dialogs and
// desktop hooks, which tests replace here.
struct TWindowHost : TFileListHost {
    // The text the desktop shows for the running program.
    std::function<void(const QString& title)> SetApplicationTitle;
    // The owner of dialogs and message boxes.
    std::function<QWidget*()> DialogOwner;
    TDesktop Desktop = TDesktop::Default();
};
