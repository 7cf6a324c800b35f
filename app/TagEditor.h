// The editing side of the main window, as widgets: the grid of the 18 fields
// (ValueListEditor1), the picture area (meinPage) with the picture commands and the context
// menu of the left pane (PopupMenu1), and the "Speichern" button. What is shown and edited
// is the state of a TEditSession (app/core), which loads, saves and asks before edits are
// dropped; the editor shows it, forwards the user's edits to it and answers its questions
// with message boxes.
//
// TagEditor.cpp holds the grid, the session's wiring and the menu; TagEditorPictures.cpp the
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

#include "Desktop.h"
#include "EditSession.h"
#include "PictureTabs.h"
#include "TagFieldsModel.h"
#include "ID3v2Tag.h"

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

    // fields: the session's values, which the grid shows and edits.
    explicit TTagGrid(TTagFieldsModel* fields, QWidget* parent = nullptr);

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
    // The open cell editor closed, its text taken or dropped.
    void EditorClosed();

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
    using TSaveAnswer = TEditPrompts::TSaveAnswer;

    // leftPane: the window's left pane, which receives the grid and the picture area;
    // session: what the editor shows, made here (and owned) when none is given. The editor
    // answers the session's questions.
    explicit TTagEditor(TWindowHost& host, QWidget* leftPane = nullptr, TEditSession* session = nullptr,
                        QObject* parent = nullptr);
    ~TTagEditor() override;

    TEditSession* const Session;

    // ---- components ----
    QWidget* PairSplitterSide1;   // the left pane: grid above the picture area
    TTagGrid* ValueListEditor1;
    MPCTRL* meinPage;
    QMenu* PopupMenu1;            // left pane, picture area and tabs
    QAction *MenuItem1, *MenuItem13, *MenuItem2, *MenuItem12, *MenuItem3;
    QPointer<QPushButton> Button1;  // set by AttachSaveButton
    // Ctrl+S anywhere in the window: "Speichern".
    QAction* SaveShortcut;

    // The window's "Speichern" button; it runs Button1Click and is enabled while there is
    // something to save.
    void AttachSaveButton(QPushButton* save);
    // The window's side, for whoever needs to replace a dialog or a desktop hook.
    TWindowHost& EditorHost() { return Host; }

    // ---- what the window asks of the editor, answered by the session ----
    bool HasUnsavedChanges() const { return Session->HasUnsavedChanges(); }
    bool MayDropChanges() { return Session->MayDropChanges(); }
    void Discard() { Session->Discard(); }
    // The file list's selection changed (see TEditSession::SelectionChanged).
    void ListSelectionChanged(const QList<int>& deselected, const QList<int>& selected) {
        Session->SelectionChanged(deselected, selected);
    }

    // ---- handlers ----
    void ShellListView1SelectItem(int row, bool Selected);
    void ValueListEditor1StringsChange();
    void Button1Click();
    void PopupMenu1Popup();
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
    // One tab per picture frame of the session's tag, in frame order; a picture that cannot
    // be shown says why on its tab. Returns a message per damaged picture frame, for panel 1.
    QStringList BuildPictureTabs();
    void RemoveAllPictureTabs();

    // The picture frame a tab stands for; null when it is no longer in the session's tag.
    klingmark::TID3v2Frame* FrameOfTab(const MTabSheet* tab) const;

    static QString DamagedPictureText(int frameIndex, const QString& frameId, const QString& tabCaption,
                                      const QString& reason);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The left pane is width pixels wide now: the tool-bar controls follow it.
    void PaneResized(int width);

private:
    class TMessageBoxPrompts;
    // Runs a handler; an error it raises ends it and its message goes to panel 1.
    void Guarded(const std::function<void()>& action);
    void SetMessage(const QString& text);
    bool RowSelected() const;
    int SelectedRow() const;
    QWidget* Owner() const;
    void EnableSave(bool on);
    void BuildMenu();
    MTabSheet* NewTab();
    void ShowInsertedPicture(const klingmark::TID3v2Frame* frame, int frameIndex, const QString& mime,
                             const QImage& image);
    // Each tab's status line names its frame's index in the session's tag.
    void RenumberTabs();
    void ShowTag(const QStringList& notes);

    TWindowHost& Host;
    std::unique_ptr<TMessageBoxPrompts> FPrompts;
    QPointer<TEditSession> FSessionAlive;
    bool FOwnsPane = false;
};
