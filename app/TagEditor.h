// The editing side of the main window: the tag of the selected file (CurrentTag), the grid
// of its 18 fields (ValueListEditor1), the picture area (meinPage) with the picture commands,
// saving, and the context menus of the left pane (PopupMenu1) and the file list (PopupMenu2).
//
// The window owns one TTagEditor, puts PairSplitterSide1 into its splitter, hands over its
// buttons and tells the editor about selection changes; the editor reaches back into the
// window only through TEditorHost.
#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <array>
#include <functional>
#include <memory>

#include "FileCommands.h"
#include "MeinTabs.h"
#include "Mp3Engine.h"

// What the editor needs from the window that holds the file list. Rows are the list's rows;
// -1 means none.
struct TEditorHost {
    std::function<int()> SelectedRow;
    // GetItemPath: the row's full path.
    std::function<QString(int row)> ItemPath;
    // The row's caption: the file name without folder.
    std::function<QString(int row)> ItemCaption;
    // Selects a row (-1 clears the selection). The window reports the change back through
    // TTagEditor::ShellListView1SelectItem, old row first, before returning.
    std::function<void(int row)> SelectRow;
    // Sets the row's "Größe" and "Geändert" columns from the file on disk.
    std::function<void(int row)> RefreshRowFileFacts;
    // AddFileToList; the new row's index, -1 when the file is already listed.
    std::function<int(const QString& path, bool select)> AddFileToList;
    std::function<void(int row)> DeleteRow;
    std::function<void()> FocusList;
    std::function<void()> ScrollSelectedIntoView;
    std::function<bool()> SearchRunning;
    // The second status-bar panel.
    std::function<void(const QString& text)> SetMessage;
    // The text the desktop shows for the running program.
    std::function<void(const QString& title)> SetApplicationTitle;
    // The tool-bar controls follow the left pane's width W.
    std::function<void(int width)> LayoutToolbar;
    // The owner of dialogs and message boxes.
    std::function<QWidget*()> DialogOwner;

    TDesktop Desktop = TDesktop::Default();
};

// The Genre cell's editor: an editable combo box with an empty entry and the genre list.
class TGenreDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// The key/value grid: columns "Tag" and "Text", one row per field; keys are read-only.
// Field rows are numbered 1 to 18 as in the field table (the title row being 0).
class TTagGrid : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int FieldCount = 18;

    explicit TTagGrid(QWidget* parent = nullptr);

    QString Key(int fieldRow) const;
    QString Value(int fieldRow) const;
    void SetValue(int fieldRow, const QString& value);
    // Empties every value cell.
    void ClearValues();
    // The pick list of the Genre row.
    static QStringList GenrePickList();

signals:
    // A key or value changed, by the user or by the program.
    void StringsChange();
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

    // The window's "Speichern", "Abspielen" and "Eigenschaften" buttons; Button1 runs
    // Button1Click, the other two the file commands.
    void AttachButtons(QPushButton* save, QPushButton* play, QPushButton* properties);
    TFileCommands* FileCommands() const { return FFileCommands; }
    // The window's side, for whoever needs to replace a dialog or a desktop hook.
    TEditorHost& EditorHost() { return Host; }

    // ---- the selected file's tag ----
    std::unique_ptr<klingmark::TID3v2Tag> CurrentTag;
    // What ReadFromFile answered for CurrentTag.
    klingmark::ResultCode ReadResult = klingmark::TAGERR_NONE;
    // The grid's values as filled from CurrentTag; a cell that still shows its value is
    // not written back.
    std::array<QString, TTagGrid::FieldCount> ShownValues;

    // Initial folders of the picture dialogs and the names last chosen in them.
    QString OpenPictureFolder, SavePictureFolder;
    QString LastOpenedPicture, LastSavedPicture;

    // ---- handlers ----
    void ShellListView1SelectItem(int row, bool Selected);
    void ValueListEditor1StringsChange();
    void Button1Click();
    void PopupMenu1Popup();
    void PopupMenu2Popup();
    void PairSplitterSide1Resize();

    // ---- pictures ----
    void MenuItem1Click();   // "Neues Bild einfügen"
    void MenuItem13Click();  // "Bild aus Zwischenablage einfügen"
    void MenuItem2Click();   // "Bild speichern unter"
    void MenuItem12Click();  // "Bild kopieren"
    void MenuItem3Click();   // "Bild entfernen"
    void AddPictureFromFile(const QString& FileName);
    // One tab per picture frame of CurrentTag.
    void BuildPictureTabs();
    void RemoveAllPictureTabs();

    // The picture frame a tab stands for; null when its ID does not name one.
    klingmark::TID3v2Frame* FrameOfTab(const MTabSheet* tab) const;

    // Which rows of the grid differ from what was read.
    std::array<bool, TTagGrid::FieldCount> ChangedFields() const;
    // Writes the changed fields into tag, each through its setter.
    static void ApplyChangedFields(klingmark::TID3v2Tag& tag,
                                   const std::array<QString, TTagGrid::FieldCount>& shown,
                                   const std::array<QString, TTagGrid::FieldCount>& edited);

    // German texts for panel 1.
    static QString ReadProblemText(const QString& fileName, klingmark::ResultCode code);
    // keptCopy: a temporary file the failed write left with the file's complete content.
    static QString SaveFailureText(const QString& fileName, klingmark::ResultCode code,
                                   const QString& keptCopy = {});
    static bool IsIncompleteRead(klingmark::ResultCode code);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a handler; an error it raises ends it and its message goes to panel 1.
    void Guarded(const std::function<void()>& action);
    void SetMessage(const QString& text);
    bool RowSelected() const;
    int SelectedRow() const;
    QWidget* Owner() const;
    void ProcessEvents();
    void EnableSave(bool on);
    void BuildMenus(QMenu* fileListMenu);
    // Appends a new picture frame with the tag's identifier and settings; its index.
    int AppendPictureFrame(const QString& mime, const QByteArray& bytes);
    MTabSheet* NewTab();
    void ShowInsertedPicture(const QString& mime, const QImage& image, int frameIndex);

    TEditorHost& Host;
    TFileCommands* FFileCommands = nullptr;
    // Counts selection changes, so that work interrupted by nested event processing can
    // tell that its tag is gone.
    quint64 FSelectionGeneration = 0;
    bool FSaving = false;
    bool FOwnsPane = false;
    bool FOwnsFileListMenu = false;
};
