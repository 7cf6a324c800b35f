#include "MainWindowEditor.h"

#include <QEvent>
#include <QFileInfo>
#include <QItemSelectionModel>

#include "Application.h"
#include "FileList.h"
#include "TagEditor.h"
#include "MainWindow.h"

namespace {

// The hosts of the editor and of the file commands inside the window; a child of the window,
// so it lives as long.
class TFormEditing : public QObject {
    Q_OBJECT
public:
    explicit TFormEditing(TForm1& form) : QObject(&form), Form(form) {
        setObjectName(QStringLiteral("FormEditing"));
        FillHost();
        FillCommandsHost();
        Editor = new TTagEditor(Host, Form.PairSplitterSide1, Form.PopupMenu2, this);
        Editor->setObjectName(QStringLiteral("TagEditor"));
        // The commands go with the editor they ask about unsaved changes.
        Commands = new TFileCommands(CommandsHost, *Editor, Editor);
        Commands->setObjectName(QStringLiteral("FileCommands"));
        Editor->AttachFileCommands(Commands);
        Editor->AttachButtons(Form.Button1, Form.Button4, Form.Button5);
        Commands->InstallDropHandling(&Form, Form.ListView1);
        connect(Editor, &TTagEditor::PaneResized, this, [this] { Form.PairSplitterSide1Resize(); });
        ListViewport = Form.ListView1->viewport();
        ListViewport->installEventFilter(this);

        // A row change reaches the editor as the old row's deselection, then the new row's
        // selection.
        connect(Form.ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this](const QItemSelection& selected, const QItemSelection& deselected) {
                    Editor->ListSelectionChanged(Rows(deselected), Rows(selected));
                });
        // Rows that go away with their selection say nothing to the selection model's
        // listeners; the editor lets go of their tag here.
        connect(Form.FileList, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    const int row = Form.SelectedRow();
                    if (row >= first && row <= last) Editor->ShellListView1SelectItem(row, false);
                });
        connect(Form.FileList, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            if (Editor->CurrentTag) Editor->ShellListView1SelectItem(-1, false);
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared with the viewport as installed: the list may be half destroyed when its
        // last events arrive, and asking it for its viewport then is not allowed.
        if (watched == ListViewport && event->type() == QEvent::MouseButtonDblClick)
            Commands->ShellListView1DblClick();
        return QObject::eventFilter(watched, event);
    }

    TEditorHost Host;
    TFileCommandsHost CommandsHost;
    TTagEditor* Editor = nullptr;
    TFileCommands* Commands = nullptr;
    QObject* ListViewport = nullptr;

private:
    static QList<int> Rows(const QItemSelection& selection) {
        QList<int> rows;
        for (const QItemSelectionRange& range : selection)
            for (int row = range.top(); row <= range.bottom(); ++row)
                if (!rows.contains(row)) rows << row;
        return rows;
    }

    void FillHost() {
        TForm1& f = Form;
        Host.SelectedRow = [&f] { return f.SelectedRow(); };
        Host.ItemPath = [&f](int row) { return GetItemPath(f.FileList->Row(row)); };
        Host.ItemCaption = [&f](int row) { return f.FileList->Row(row).Caption; };
        Host.SelectRow = [&f](int row) {
            if (row < 0)
                f.ListView1->selectionModel()->clearSelection();
            else
                f.MakeCurrent(row, false);
        };
        Host.RefreshRowFileFacts = [&f](int row) {
            const QFileInfo info(GetItemPath(f.FileList->Row(row)));
            if (info.exists()) f.FileList->UpdateSizeAndDate(row, info.size(), info.lastModified());
        };
        Host.FocusList = [&f] { f.ListView1->setFocus(); };
        Host.SearchRunning = [&f] { return f.SearchRunning != 0; };
        Host.SetMessage = [&f](const QString& text) { ShowMessage(f, text); };
        Host.SetApplicationTitle = [](const QString& title) { TApplication::SetTitle(title); };
        Host.DialogOwner = [&f] { return static_cast<QWidget*>(&f); };
        // The picture dialogs start where the settings file says (else where the editor
        // proposes: beside the selected file) and tell it what was chosen.
        const TDesktop defaults = TDesktop::Default();
        auto start = [](const TDialogState& dialog, const QString& proposed) {
            return dialog.InitialDir.isEmpty() ? proposed : dialog.InitialDir;
        };
        Host.Desktop.ChooseOpenPicture = [&f, start, choose = defaults.ChooseOpenPicture](QWidget* owner,
                                                                                          const QString& folder) {
            const QString name = choose(owner, start(f.OpenPictureDialog1, folder));
            if (!name.isEmpty()) {
                f.OpenPictureDialog1.FileName = name;
                f.OpenPictureDialog1.InitialDir = QFileInfo(name).absolutePath();
            }
            return name;
        };
        Host.Desktop.ChooseSavePicture = [&f, start](QWidget* owner, const QString& folder, const QString& proposed,
                                                     int filterIndex) {
            const QString name = SavePictureDialog(owner, start(f.SavePictureDialog1, folder), proposed, filterIndex);
            if (!name.isEmpty()) {
                f.SavePictureDialog1.FileName = name;
                f.SavePictureDialog1.InitialDir = QFileInfo(name).absolutePath();
            }
            return name;
        };
    }

    void FillCommandsHost() {
        TForm1& f = Form;
        CommandsHost.SelectedRow = Host.SelectedRow;
        CommandsHost.ItemPath = Host.ItemPath;
        CommandsHost.ItemCaption = Host.ItemCaption;
        CommandsHost.SelectRow = Host.SelectRow;
        CommandsHost.AddFileToList = [&f](const QString& path, bool select) { return f.AddFileToList(path, select); };
        CommandsHost.DeleteRow = [&f](int row) { f.FileList->removeRows(row, 1); };
        CommandsHost.FocusList = Host.FocusList;
        CommandsHost.ScrollSelectedIntoView = [&f] {
            const int row = f.SelectedRow();
            if (row >= 0) f.ListView1->scrollTo(f.FileList->index(row, 0));
        };
        CommandsHost.SetMessage = Host.SetMessage;
        CommandsHost.DialogOwner = Host.DialogOwner;
    }

    // A long message is cut off by the panel's width; its tool tip holds all of it.
    static void ShowMessage(TForm1& f, const QString& text) {
        f.StatusPanels[1]->setText(text);
        f.StatusPanels[1]->setToolTip(text);
    }

    TForm1& Form;
};

}  // namespace

bool EditorMayDropChanges(TForm1& form) {
    TTagEditor* editor = AttachTagEditor(form);
    return !editor || editor->MayDropChanges();
}

TTagEditor* AttachTagEditor(TForm1& form) {
    if (auto* existing = form.findChild<TFormEditing*>(QStringLiteral("FormEditing"), Qt::FindDirectChildrenOnly))
        return existing->Editor;
    return (new TFormEditing(form))->Editor;
}

#include "MainWindowEditor.moc"
