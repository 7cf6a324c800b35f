// Puts the tag editor, the picture area and the file commands into the main window: the
// grid and the picture area go into the left pane, the file commands into the file list's
// context menu and buttons, and the file list's selection drives the editor.
#pragma once

class TForm1;
class TTagEditor;

// Creates the editing side for form (owned by it) and returns its editor; a second call
// returns the same editor. Call after the window's components exist.
TTagEditor* AttachTagEditor(TForm1& form);

// Before the window leaves the file shown in the editor (a refresh, a scan, opened files,
// closing): asks about its unsaved changes. False when the user chose to stay.
bool EditorMayDropChanges(TForm1& form);
