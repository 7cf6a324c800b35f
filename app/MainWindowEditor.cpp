// The window's editing side put in place: one host for the file list, the editing session,
// the tag editor's widgets in the left pane, and the file commands in the file list's menu
// and buttons; the file list's selection drives the session.
#include <QEvent>
#include <QFileInfo>
#include <QItemSelectionModel>

#include "Application.h"
#include "EditSession.h"
#include "FileCommands.h"
#include "FileList.h"
#include "MainWindow.h"
#include "TagEditor.h"

namespace {

QList<int> Rows(const QItemSelection& selection) {
    QList<int> rows;
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (!rows.contains(row)) rows << row;
    return rows;
}

}  // namespace

void TForm1::CreateEditing() {
    FillEditHost();
    Session = new TEditSession(EditHost, nullptr, this);
    Session->setObjectName(QStringLiteral("EditSession"));
    Editor = new TTagEditor(EditHost, PairSplitterSide1, Session, this);
    Editor->setObjectName(QStringLiteral("TagEditor"));
    Editor->AttachSaveButton(Button1);
    Commands = new TFileCommands(EditHost, *Session, PopupMenu2, this);
    Commands->setObjectName(QStringLiteral("FileCommands"));
    Commands->AttachButtons(Button1, Button4, Button5);
    Commands->InstallDropHandling(this, ListView1, Editor->meinPage);
    Commands->InstallDoubleClick(ListView1->viewport());
    connect(Editor, &TTagEditor::PaneResized, this, [this] { PairSplitterSide1Resize(); });

    // A row change reaches the session as the old row's deselection, then the new row's
    // selection.
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                Session->SelectionChanged(Rows(deselected), Rows(selected));
            });
    // Rows that go away with their selection say nothing to the selection model's
    // listeners; the editor lets go of their tag here.
    connect(FileList, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
        const int row = SelectedRow();
        if (row >= first && row <= last) Editor->ShellListView1SelectItem(row, false);
    });
    connect(FileList, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (Session->CurrentTag) Editor->ShellListView1SelectItem(-1, false);
    });
}

void TForm1::FillEditHost() {
    TWindowHost& h = EditHost;
    h.SelectedRow = [this] { return SelectedRow(); };
    h.ItemPath = [this](int row) { return GetItemPath(FileList->Row(row)); };
    h.ItemCaption = [this](int row) { return FileList->Row(row).Caption; };
    h.SelectRow = [this](int row) {
        if (row < 0)
            ListView1->selectionModel()->clearSelection();
        else
            MakeCurrent(row, false);
    };
    h.RefreshRowFileFacts = [this](int row) {
        const QFileInfo info(GetItemPath(FileList->Row(row)));
        if (info.exists()) FileList->UpdateSizeAndDate(row, info.size(), info.lastModified());
    };
    h.AddRow = [this](const QString& path, bool& added) { return ListFile(path, added); };
    h.DeleteRow = [this](int row) { FileList->removeRows(row, 1); };
    h.FocusList = [this] { ListView1->setFocus(); };
    h.ScrollSelectedIntoView = [this] {
        const int row = SelectedRow();
        if (row >= 0) ListView1->scrollTo(FileList->index(row, 0));
    };
    h.SearchRunning = [this] { return SearchRunning != 0; };
    // A long message is cut off by the panel's width; its tool tip holds all of it.
    h.SetMessage = [this](const QString& text) {
        StatusPanels[1]->setText(text);
        StatusPanels[1]->setToolTip(text);
    };
    h.SetApplicationTitle = [this](const QString& title) { SetApplicationTitle(title); };
    h.DialogOwner = [this] { return static_cast<QWidget*>(this); };
    // The picture dialogs start where the settings file says (else where the session
    // proposes: beside the selected file) and tell it what was chosen.
    const TDesktop defaults = TDesktop::Default();
    auto start = [](const TDialogState& dialog, const QString& proposed) {
        return dialog.InitialDir.isEmpty() ? proposed : dialog.InitialDir;
    };
    h.Desktop.ChooseOpenPicture = [this, start, choose = defaults.ChooseOpenPicture](QWidget* owner,
                                                                                     const QString& folder) {
        const QString name = choose(owner, start(OpenPictureDialog1, folder));
        if (!name.isEmpty()) {
            OpenPictureDialog1.FileName = name;
            OpenPictureDialog1.InitialDir = QFileInfo(name).absolutePath();
        }
        return name;
    };
    h.Desktop.ChooseSavePicture = [this, start](QWidget* owner, const QString& folder, const QString& proposed,
                                                int filterIndex) {
        const QString name = SavePictureDialog(owner, start(SavePictureDialog1, folder), proposed, filterIndex);
        if (!name.isEmpty()) {
            SavePictureDialog1.FileName = name;
            SavePictureDialog1.InitialDir = QFileInfo(name).absolutePath();
        }
        return name;
    };
}
