// The editing side of the main window: the tag of the selected file (CurrentTag), the grid
// of its 18 fields (ValueListEditor1), the picture area (meinPage) with the picture commands,
// saving, and the context menus of the left pane (PopupMenu1) and the file list (PopupMenu2).
//
// The window owns one TTagEditor, puts PairSplitterSide1 into its splitter, hands over its
// buttons and the file commands, and tells the editor about selection changes
// (ListSelectionChanged). Before it leaves the shown file in any other way it asks
// MayDropChanges. The editor loads, saves, drops and reloads the file itself; it asks the
// window only for the facts of the selected row and a few services (TEditorHost).
//
// TagEditor.cpp holds the grid, loading, saving and the menus; TagEditorPictures.cpp the
// picture tabs' contents and the picture commands.
#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <array>
#include <functional>
#include <memory>

#include "DesktopCommands.h"
#include "PictureTabs.h"
#include "TagFieldsModel.h"
#include "ID3v2Tag.h"

// What the editor needs of the window that holds the file list: the facts of the selected
// row, the selection put back when the user stays with the edits, the row's facts after a
// save, and the window's status panel, title and dialog owner. Rows are the list's rows;
// -1 means none. The file commands have a host of their own (TFileCommandsHost).
struct TEditorHost {
    std::function<int()> SelectedRow;
    // GetItemPath: the row's full path.
    std::function<QString(int row)> ItemPath;
    // The row's caption: the file name without folder.
    std::function<QString(int row)> ItemCaption;
    // Puts the selection back on a row (-1 clears it). The window reports the change back
    // through TTagEditor::ListSelectionChanged before returning.
    std::function<void(int row)> SelectRow;
    // Sets the row's "Größe" and "Geändert" columns from the file on disk.
    std::function<void(int row)> RefreshRowFileFacts;
    // The file list takes the keyboard focus when a row is chosen.
    std::function<void()> FocusList;
    std::function<bool()> SearchRunning;
    // The second status-bar panel.
    std::function<void(const QString& text)> SetMessage;
    // The text the desktop shows for the running program.
    std::function<void(const QString& title)> SetApplicationTitle;
    // The owner of dialogs and message boxes.
    std::function<QWidget*()> DialogOwner;

    // The questions and picture dialogs of the editor.
    TDesktop Desktop = TDesktop::Default();
};

// The value cells' editor: a line edit that reports every keystroke, so that saving is
// offered while the cell is still being typed in.
class TFieldDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// The Genre cell's editor: an editable combo box with an empty entry and the genre list.
// It opens on the cell's value; taking that value again changes nothing.
class TGenreDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// The key/value grid: columns "Tag" and "Text", one row per field, over TTagFieldsModel;
// keys are read-only. Field rows are numbered 1 to 18 as in the field table (the title row
// being 0). Tab leaves the grid; the arrow keys move inside it; F2 and Enter edit a cell.
class TTagGrid : public QTableView {
    Q_OBJECT
public:
    static constexpr int FieldCount = TTagFieldsModel::FieldCount;

    explicit TTagGrid(QWidget* parent = nullptr);

    TTagFieldsModel* Fields() const { return FFields; }
    QString Key(int fieldRow) const;
    QString Value(int fieldRow) const;
    // An edit of a value cell, as the user makes it.
    void SetValue(int fieldRow, const QString& value);
    // Empties every value cell.
    void ClearValues();
    // The pick list of the Genre row.
    static QStringList GenrePickList();
    // The value cell's index of a field row.
    QModelIndex CellIndex(int fieldRow) const;
    // The height that shows the title row and rows field rows without scrolling.
    int HeightForRows(int rows) const;

    // The cell editor that is open, if any; commits its text into the cell and closes it.
    void CommitOpenEditor();
    QWidget* OpenEditor() const { return FOpenEditor; }
    // Called by the delegates.
    void EditorOpened(QWidget* editor) { FOpenEditor = editor; }
    void ReportEditorText(const QModelIndex& index, const QString& text) { emit EditorTextChanged(index.row() + 1, text); }

signals:
    // A key or value changed, by the user or by the program.
    void StringsChange();
    // The text of an open cell editor changed (not yet in the cell).
    void EditorTextChanged(int fieldRow, const QString& text);

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TTagFieldsModel* FFields;
    QPointer<QWidget> FOpenEditor;
};

class TTagEditor : public QObject {
    Q_OBJECT
public:
    // leftPane: the window's left pane, which receives the grid and the picture area;
    // fileListMenu: the file list's context menu, which receives the file commands. The
    // editor makes its own of either when none is given.
    explicit TTagEditor(TEditorHost& host, QWidget* leftPane = nullptr, QMenu* fileListMenu = nullptr,
                        QObject* parent = nullptr);
    ~TTagEditor() override;

    // ---- components ----
    QWidget* PairSplitterSide1;   // the left pane: grid above the picture area
    TTagGrid* ValueListEditor1;
    MPCTRL* meinPage;
    QMenu* PopupMenu1;            // left pane, picture area and tabs
    QAction *MenuItem1, *MenuItem13, *MenuItem2, *MenuItem12, *MenuItem3;
    QMenu* PopupMenu2;            // file list
    QAction *MenuItem4, *MenuItem6, *MenuItem7, *MenuItem8, *MenuItem10, *MenuItem11, *MenuItem14,
        *MenuItem9, *MenuItem5;
    QPointer<QPushButton> Button1, Button4, Button5;  // set by AttachButtons
    // Ctrl+S anywhere in the window: "Speichern".
    QAction* SaveShortcut;

    // The window's "Speichern", "Abspielen" and "Eigenschaften" buttons; Button1 runs
    // Button1Click, the other two the file commands.
    void AttachButtons(QPushButton* save, QPushButton* play, QPushButton* properties);
    // The file commands behind the file list's menu entries and the buttons "Abspielen" and
    // "Eigenschaften"; the editor does not own them.
    void AttachFileCommands(TFileCommands* commands);
    TFileCommands* FileCommands() const { return FFileCommands; }
    // The window's side, for whoever needs to replace a dialog or a desktop hook.
    TEditorHost& EditorHost() { return Host; }

    // ---- what the window asks of the editor ----
    // Shows the file's tag (read under the shared lock) in the grid and the picture tabs;
    // the grid and tabs of the file shown before are dropped.
    void LoadFile(const QString& path, const QString& caption, int row);
    // Shows nothing.
    void Unload();
    // The grid or the pictures hold something the file does not.
    bool HasUnsavedChanges() const;
    // Writes the changes onto the file as it is now and shows the file as written; false
    // (and the edits kept) when nothing was written.
    bool Save();
    // Drops the changes: the grid and the tabs show the file again.
    void Discard();
    // Reads the shown file anew.
    void Reload();
    // Before the shown file is left (another row, a refresh, new files, a scan, deleting
    // the file, closing the window): asks whether unsaved changes are to be saved. True
    // when the caller may go on (saved, dropped, or nothing to ask about).
    bool MayDropChanges();
    // The file list's selection changed; asks before unsaved changes of the row left are
    // dropped, and puts the selection back when the user stays.
    void ListSelectionChanged(const QList<int>& deselected, const QList<int>& selected);

    enum class TSaveAnswer { Save, Discard, Cancel };
    // "Änderungen an <Dateiname> speichern?" with "Speichern", "Verwerfen" and "Abbrechen".
    std::function<TSaveAnswer(QWidget* owner, const QString& text)> AskSaveChanges;
    // A failed save, in a message box.
    std::function<void(QWidget* owner, const QString& text)> ShowSaveError;
    static QString SaveQuestionText(const QString& fileName);

    // ---- the shown file's tag ----
    std::unique_ptr<klingmark::TID3v2Tag> CurrentTag;
    // What the read answered for CurrentTag.
    klingmark::ResultCode ReadResult = klingmark::TAGERR_NONE;
    QString CurrentPath, CurrentCaption;

    // Initial folders of the picture dialogs and the names last chosen in them.
    QString OpenPictureFolder, SavePictureFolder;
    QString LastOpenedPicture, LastSavedPicture;

    // ---- handlers ----
    void ShellListView1SelectItem(int row, bool Selected);
    void ValueListEditor1StringsChange();
    void Button1Click();
    void PopupMenu1Popup();
    void PopupMenu2Popup();
    // The picture area becomes a square as wide as the pane, or lower where the pane is too
    // low for it and MinimumGridRows rows of the grid; PaneResized tells the window.
    void PairSplitterSide1Resize();
    static constexpr int MinimumGridRows = 8;
    // The least the picture area gives way to: its tab row, a strip of picture, the status line.
    static constexpr int MinimumPictureHeight = 72;

    // ---- pictures ----
    void MenuItem1Click();   // "Neues Bild einfügen"
    void MenuItem13Click();  // "Bild aus Zwischenablage einfügen"
    void MenuItem2Click();   // "Bild speichern unter"
    void MenuItem12Click();  // "Bild kopieren"
    void MenuItem3Click();   // "Bild entfernen"
    void AddPictureFromFile(const QString& FileName);
    // One tab per picture frame of CurrentTag, in frame order; a picture that cannot be shown
    // says why on its tab. Returns a message per damaged picture frame, for panel 1.
    QStringList BuildPictureTabs();
    void RemoveAllPictureTabs();

    // The picture frame a tab stands for; null when it is no longer in CurrentTag.
    klingmark::TID3v2Frame* FrameOfTab(const MTabSheet* tab) const;

    // What the user changed, to be written onto the file as it is at saving time.
    struct TEdits {
        TTagFieldsModel::TValues Values;
        std::array<bool, TTagGrid::FieldCount> Changed{};
        // Picture frames of the file the user removed: identifier and content.
        std::vector<std::pair<std::string, klingmark::TBuffer>> RemovedPictures;
        // Pictures the user inserted, in order: MIME text and bytes.
        std::vector<std::pair<QString, QByteArray>> InsertedPictures;
    };
    TEdits PendingEdits() const;
    // Applies the edits to tag (read from the file just now): the changed fields through
    // their setters, removed pictures found by their bytes, inserted pictures appended.
    static void ApplyEdits(klingmark::TID3v2Tag& tag, const TEdits& edits);
    // Appends a picture frame with the tag's identifier and settings; its index.
    static int AppendPictureFrame(klingmark::TID3v2Tag& tag, const QString& mime, const QByteArray& bytes);

    // German texts for panel 1.
    static QString DamagedPictureText(int frameIndex, const QString& frameId, const QString& tabCaption,
                                      const QString& reason);
    static QString ReadProblemText(const QString& fileName, klingmark::ResultCode code);
    // keptCopy: a temporary file the failed write left with the file's complete content.
    static QString SaveFailureText(const QString& fileName, klingmark::ResultCode code,
                                   const QString& keptCopy = {}, const QString& detail = {});
    // A failure's detail as the engine or the system words it, in German where it is known.
    static QString GermanSystemReason(const QString& detail);
    // Asked before saving a year that the year rule would delete.
    static QString YearQuestionText(const QString& year);
    static QString InterruptedWriteText(const QString& fileName, const QString& tempFile);
    // The question before a save onto a file whose interrupted write is pending.
    static QString InterruptedWriteQuestionText(const QString& fileName, const QString& tempFile);
    // The file was read without its shared lock: another program held it for writing.
    static QString LockNoteText(const QString& fileName);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The left pane is width pixels wide now: the tool-bar controls follow it.
    void PaneResized(int width);

private:
    // Runs a handler; an error it raises ends it and its message goes to panel 1.
    void Guarded(const std::function<void()>& action);
    void SetMessage(const QString& text);
    bool RowSelected() const;
    int SelectedRow() const;
    QWidget* Owner() const;
    void EnableSave(bool on);
    void BuildMenus(QMenu* fileListMenu);
    MTabSheet* NewTab();
    void ShowInsertedPicture(const QString& mime, const QByteArray& bytes, const QImage& image);
    // Where a picture dialog opens: the folder remembered for it, else the shown file's.
    QString PictureDialogFolder(const QString& remembered) const;
    // Each tab's status line names its frame's index in CurrentTag.
    void RenumberTabs();
    // Writes the edits; the failure in German, empty on success.
    QString WriteEdits(bool& written);
    void Clear();

    TEditorHost& Host;
    QPointer<TFileCommands> FFileCommands;
    // The row the shown file was loaded from.
    int FRow = -1;
    // The picture frames of the file as shown, and what the user did to them.
    std::vector<std::pair<std::string, klingmark::TBuffer>> FRemovedPictures;
    std::vector<std::pair<const klingmark::TID3v2Frame*, std::pair<QString, QByteArray>>> FInsertedPictures;
    bool FSaving = false;
    bool FRestoringSelection = false;
    // The user chose to stay with the edits; set until the window is idle again.
    bool FStayUntilIdle = false;
    bool FOwnsPane = false;
    bool FOwnsFileListMenu = false;
};
