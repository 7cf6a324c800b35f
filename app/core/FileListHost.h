// What the editing session and the file commands need of the window that holds the file
// list, filled once by the window.
#pragma once

#include <QString>
#include <functional>

// What the session and the file commands need of the window that holds the file list.
// Rows are the list's rows; -1 means none.
struct TFileListHost {
    std::function<int()> SelectedRow;
    // GetItemPath: the row's full path.
    std::function<QString(int row)> ItemPath;
    // The row's caption: the file name without folder.
    std::function<QString(int row)> ItemCaption;
    // Puts the selection on a row (-1 clears it). The window reports the change back
    // through TEditSession::SelectionChanged before returning.
    std::function<void(int row)> SelectRow;
    // Sets the row's "Größe" and "Geändert" columns from the file on disk.
    std::function<void(int row)> RefreshRowFileFacts;
    // Lists a file without selecting it (AddFileToList's first half): its row, and whether
    // the row is new (false: the file was listed already).
    std::function<int(const QString& path, bool& added)> AddRow;
    std::function<void(int row)> DeleteRow;
    // The file list takes the keyboard focus.
    std::function<void()> FocusList;
    std::function<void()> ScrollSelectedIntoView;
    std::function<bool()> SearchRunning;
    // The second status-bar panel.
    std::function<void(const QString& text)> SetMessage;
};
