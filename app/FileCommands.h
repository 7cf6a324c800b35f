// The file commands of the file list: its context menu (PopupMenu2) with its enabling rules,
// the buttons "Abspielen" and "Eigenschaften", play, properties, delete, copy file, copy
// file name, paste files and dropped files. Before the shown file is left they ask the
// editing session (MayDropChanges); pictures dropped onto the picture area go to it too.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <functional>

#include "Desktop.h"

class TEditSession;

class TFileCommands : public QObject {
    Q_OBJECT
public:
    // fileListMenu: the file list's context menu, which receives the commands around the
    // entries it has ("Ordner öffnen", "Datei(en) öffnen"); made here when none is given.
    TFileCommands(TWindowHost& host, TEditSession& session, QMenu* fileListMenu = nullptr, QObject* parent = nullptr);
    ~TFileCommands() override;
    // The window's side, for whoever needs to replace a desktop hook.
    TWindowHost& CommandsHost() { return Host; }

    // ---- components ----
    QMenu* PopupMenu2;  // file list
    QAction *MenuItem4, *MenuItem6, *MenuItem7, *MenuItem8, *MenuItem10, *MenuItem11, *MenuItem14,
        *MenuItem9, *MenuItem5;
    QPointer<QPushButton> Button1, Button4, Button5;  // set by AttachButtons

    // The window's "Speichern", "Abspielen" and "Eigenschaften" buttons: the last two run
    // ShellListView1DblClick and MenuItem9Click and are enabled while a row is selected;
    // "Speichern" is the editor's, and MenuItem8 goes with it.
    void AttachButtons(QPushButton* save, QPushButton* play, QPushButton* properties);

    void PopupMenu2Popup();
    // MenuItem8 "Speichern": the selected file's edits onto the file.
    void MenuItem8Click();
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

    // Adds the MP3 files among names to the list and makes the last one's row the selected
    // one, after one question about unsaved edits; rows in between are only listed, their
    // tags not read. The index of the row selected, -1 when there was none or the user stayed.
    int AddFiles(const QStringList& names);

    enum class TDropTarget { None, FileList, PictureArea };
    // Which part of the window lies under a screen position.
    TDropTarget DropTargetAt(const QPoint& globalPos) const;
    // Files dropped at a screen position: MP3 files onto the list, pictures onto the
    // picture area of the selected file.
    void ApplicationProperties1DropFiles(const QStringList& FileNames, const QPoint& globalPos);

    // Lets window accept file drops and routes them to ApplicationProperties1DropFiles;
    // fileList and pictureArea are the drop targets.
    void InstallDropHandling(QWidget* window, QWidget* fileList, QWidget* pictureArea);

    // A double click anywhere in the list's viewport plays the selected file.
    void InstallDoubleClick(QWidget* listViewport);
    // "Abspielen" and "Eigenschaften" are enabled while a row is selected.
    void EnableRowButtons();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Guarded(const std::function<void()>& action);
    void BuildMenu(QMenu* fileListMenu);
    // The selected row's file (row: its index, or -1) when the file still exists, with the
    // status bar's message of an earlier command cleared; else empty, and a file that is
    // gone is named in the status bar.
    QString SelectedFileThatExists(int& row);

    TWindowHost& Host;
    TEditSession& Session;
    QPointer<QWidget> FFileList, FPictureArea;
    // Compared with the viewport as installed: the list may be half destroyed when its last
    // events arrive, and asking it for its viewport then is not allowed.
    QObject* FListViewport = nullptr;
    bool FOwnsFileListMenu = false;
};
