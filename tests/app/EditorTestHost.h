// A small stand-in for the main window around a TTagEditor and its TFileCommands: a file list of real files, the
// three buttons, panel 1, and desktop hooks that record instead of opening dialogs.
#pragma once

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "FileCommands.h"
#include "TagEditor.h"
#include "TagFixtures.h"

namespace edittest {

// Runs the editor and the file commands on real widgets and files, with each hook in Host bound to
// a lambda that reads or writes this object's public fields. A test sets the answer fields first,
// acts through Select, Edit, a button or a command, then reads the recorded fields. Selecting a
// row goes through Host.SelectRow to the list's selection model, whose signal calls
// Editor->ListSelectionChanged. Paths and List run in parallel: one index must mean the same file
// in both.
class TTestWindow {
public:
    TTestWindow() {
        auto* layout = new QVBoxLayout(&Window);
        List = new QListWidget(&Window);
        List->setSelectionMode(QAbstractItemView::SingleSelection);
        Save = new QPushButton(QStringLiteral("Speichern"), &Window);
        Play = new QPushButton(QStringLiteral("Abspielen"), &Window);
        Properties = new QPushButton(QStringLiteral("Eigenschaften"), &Window);
        layout->addWidget(Save);
        layout->addWidget(Play);
        layout->addWidget(Properties);
        Pane = new QWidget(&Window);
        Pane->setFixedWidth(300);
        // Tall enough for the square picture area below the grid's rows.
        Pane->setFixedHeight(600);
        layout->addWidget(Pane);
        layout->addWidget(List);

        // -1 stands for no selection; SelectRow takes a negative row in the same sense, so the
        // result of one can be handed to the other.
        Host.SelectedRow = [this] {
            const auto rows = List->selectionModel()->selectedRows();
            return rows.isEmpty() ? -1 : rows.first().row();
        };
        // value() gives an empty string for a row outside the list, -1 included. ItemCaption below
        // has no such fallback and needs an existing row.
        Host.ItemPath = [this](int row) { return Paths.value(row); };
        Host.ItemCaption = [this](int row) { return List->item(row)->text(); };
        // Clearing drops the selection but keeps Qt's current item, which is why SelectedRow asks
        // for selected rows and not for the current one.
        Host.SelectRow = [this](int row) {
            if (row < 0)
                List->clearSelection();
            else
                List->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        };
        Host.RefreshRowFileFacts = [this](int row) { RefreshedRows << row; };
        Host.FocusList = [this] { ++FocusCount; };
        Host.SearchRunning = [this] { return SearchRunning; };
        Host.SetMessage = [this](const QString& text) { Message = text; };
        Host.SetApplicationTitle = [this](const QString& title) { AppTitle = title; };
        Host.DialogOwner = [this] { return &Window; };
        // Title and text are joined with '|' so that one comparison checks both; the entry count
        // tells whether a question was asked at all.
        Host.Desktop.AskYesNo = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            Questions << title + QLatin1Char('|') + text;
            return Answer;
        };
        Host.Desktop.ChooseOpenPicture = [this](QWidget*, const QString&) { return PictureToOpen; };
        Host.Desktop.ChooseSavePicture = [this](QWidget*, const QString&, const QString& proposed, int filterIndex) {
            ProposedName = proposed;
            ProposedFilter = filterIndex;
            return PictureSaveName;
        };
        Host.Desktop.OpenDocument = [this](const QString& path) {
            Opened << path;
            return true;
        };
        Host.Desktop.ShowShellProperties = [this](const QString& path) {
            PropertiesAsked << path;
            return ShellAnswersProperties;
        };
        // The file commands see the same host: one list, panel and desktop.
        Host.AddRow = [this](const QString& path, bool& added) {
            // Looked up before AddFile, which answers -1 for a listed path. With a and b listed,
            // adding a again gives row 0 and added = false; a new c gives row 2 and added = true.
            const int listed = static_cast<int>(Paths.indexOf(path));
            added = listed < 0;
            return added ? AddFile(path, false) : listed;
        };
        // takeItem releases the item to the caller, so it is deleted here. The path at the same
        // index goes too, or every later row would point to the wrong file.
        Host.DeleteRow = [this](int row) {
            Paths.removeAt(row);
            delete List->takeItem(row);
        };
        Host.ScrollSelectedIntoView = [] {};

        Editor = std::make_unique<TTagEditor>(Host, Pane);
        // The commands take the editor's Session, so the editor has to exist first.
        Commands = new TFileCommands(Host, *Editor->Session, nullptr, Editor.get());
        Editor->AttachSaveButton(Save);
        Commands->AttachButtons(Save, Play, Properties);
        // The list has one column, so each index in the selection stands for one row. Moving from
        // row 0 to row 1 reports left = {0} and entered = {1}.
        QObject::connect(List->selectionModel(), &QItemSelectionModel::selectionChanged, List,
                         [this](const QItemSelection& selected, const QItemSelection& deselected) {
                             QList<int> left, entered;
                             for (const QModelIndex& index : deselected.indexes()) left << index.row();
                             for (const QModelIndex& index : selected.indexes()) entered << index.row();
                             Editor->ListSelectionChanged(left, entered);
                         });
        Host.Desktop.AskSaveChanges = [this](QWidget*, const QString& text) {
            SaveQuestions << text;
            return SaveAnswer;
        };
        Host.Desktop.ShowError = [this](QWidget*, const QString& text) { ErrorBoxes << text; };
        Window.resize(800, 900);
        // Shown so that the widgets have a native window and real positions; the drop tests need
        // windowHandle() and global coordinates.
        Window.show();
    }
    // The answer and recorder fields below are declared after Editor and would be destroyed before
    // it. Resetting it here ends the editor while everything the hooks touch is still alive.
    ~TTestWindow() { Editor.reset(); }

    // Writes a file into the temporary folder and lists it; its row.
    int AddMp3(const QString& name, const Bytes& content) {
        const QString path = Folder.filePath(name);
        WriteFile(path, content);
        return AddFile(path, false);
    }
    // Only writes the file and lists nothing, for tests in which a paste or a drop has to add the
    // row.
    static void WriteFile(const QString& path, const Bytes& content) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size()));
    }
    static Bytes ReadFile(const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return FromQt(file.readAll());
    }
    // Answers -1 for a path already listed, compared as exact text. Path and item are both
    // appended before the row is selected, because selecting makes the editor ask for that row's
    // path.
    int AddFile(const QString& path, bool select) {
        if (Paths.contains(path)) return -1;
        Paths << path;
        List->addItem(QFileInfo(path).fileName());
        const int row = List->count() - 1;
        if (select) Host.SelectRow(row);
        return row;
    }
    void Select(int row) { Host.SelectRow(row); }
    // A user edit of a value cell.
    void Edit(int fieldRow, const QString& value) { Editor->ValueListEditor1->SetValue(fieldRow, value); }
    int SelectedRow() const { return Host.SelectedRow(); }
    QString Value(int fieldRow) const { return Editor->ValueListEditor1->Value(fieldRow); }
    MPCTRL& Pictures() const { return *Editor->meinPage; }
    QString Status(int tab) const { return Pictures().Page(tab)->StatusText(); }

    // Declared before Folder, which is initialised from its path, and destroyed last, when it
    // removes the directory with the files.
    QTemporaryDir TempFolder;
    QDir Folder{TempFolder.path()};
    QWidget Window;
    // This and the other plain widget pointers belong to Window, their Qt parent.
    QListWidget* List;
    QPushButton *Save, *Play, *Properties;
    QWidget* Pane;
    QStringList Paths;
    TWindowHost Host;
    std::unique_ptr<TTagEditor> Editor;
    TFileCommands* Commands = nullptr;

    bool SearchRunning = false;
    // Both keep just the latest text, so a test that expects a repeated message has to clear the
    // field in between.
    QString Message, AppTitle;
    QList<int> RefreshedRows;
    int FocusCount = 0;
    QStringList Questions;
    bool Answer = true;
    // "Änderungen an ... speichern?": the texts asked and the answer given.
    QStringList SaveQuestions;
    TTagEditor::TSaveAnswer SaveAnswer = TTagEditor::TSaveAnswer::Cancel;
    QStringList ErrorBoxes;
    QString PictureToOpen, PictureSaveName, ProposedName;
    // -1 until the save dialog has been asked for.
    int ProposedFilter = -1;
    QStringList Opened, PropertiesAsked;
    bool ShellAnswersProperties = true;
};

}  // namespace edittest
