// "Mehrere Dateien bearbeiten" from the window: which rows the dialog offers and ticks, the
// editor's question before a job writes the shown file, and the list after the job.
#include <QFileInfo>
#include <QMessageBox>

#include "AlbumDialog.h"
#include "EditSession.h"
#include "FileList.h"
#include "JobModels.h"
#include "MainWindow.h"
#include "Application.h"

// One dialog at a time: while AlbumDialog is set, a further call only brings that window to the
// front.
void TForm1::MenuItem15Click() {
    if (AlbumDialog) {
        AlbumDialog->raise();
        AlbumDialog->activateWindow();
        return;
    }
    QStringList paths;
    std::vector<bool> checked;
    const int selected = SelectedRow();
    const QString folder = selected >= 0 ? FileList->Row(selected).Folder() : QString();
    paths.reserve(FileList->Count());
    checked.reserve(static_cast<size_t>(FileList->Count()));
    // Both lists grow by one entry per row, so index i means the same file in each. Without a
    // selection every row is ticked; otherwise only the rows in the selected row's folder. With
    // A/1, A/2 and B/3 listed and A/2 selected, checked becomes true, true, false.
    for (int i = 0; i < FileList->Count(); ++i) {
        const TFileRow& row = FileList->Row(i);
        paths << GetItemPath(row);
        checked.push_back(selected < 0 || row.Folder() == folder);
    }
    auto* dialog = new TAlbumDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->SetFiles(paths, checked);
    dialog->BeforeRun = [this](const QStringList& touched) {
        // The editor's question comes first when the job writes the file it shows.
        if (!Session->CurrentTag || !touched.contains(Session->CurrentPath)) return true;
        return Session->MayDropChanges();
    };
    dialog->AfterRun = [this](const std::vector<klingmark::TJobFile>& files) { AlbumJobDone(files); };
    dialog->AfterUndo = [this](const klingmark::TUndoReport& report) { UndoDone(report); };
    dialog->Journal = Session->Journal;
    dialog->ChoosePicture = [this](QWidget* owner, const QString& start) {
        return EditHost.Desktop.ChooseOpenPicture(owner, start);
    };
    AlbumDialog = dialog;
    // open() returns at once, so the callbacks are set before it, and they capture this instead of
    // locals of this method.
    dialog->open();
}

void TForm1::AlbumJobDone(const std::vector<klingmark::TJobFile>& files) {
    std::vector<std::pair<QString, QString>> changed;  // path, new path (empty: the same)
    for (const auto& file : files)
        if (file.State == klingmark::TJobState::Written)
            changed.emplace_back(JobPathText(file.Path), file.To.empty() ? QString() : JobPathText(file.To));
    FilesChanged(changed);
}

// A restored file kept its path, so it is only read again. A file renamed back is listed under
// File, and its row moves to OldName.
void TForm1::UndoDone(const klingmark::TUndoReport& report) {
    std::vector<std::pair<QString, QString>> changed;
    for (const auto& file : report.Files) {
        if (file.Status == klingmark::TUndoStatus::Restored) changed.emplace_back(JobPathText(file.File), QString());
        if (file.Status == klingmark::TUndoStatus::RenamedBack)
            changed.emplace_back(JobPathText(file.File), JobPathText(file.OldName));
    }
    FilesChanged(changed);
    EditHost.SetMessage(UndoSummaryText(report));
}

// Looks for a job before asking anything, so an empty journal costs the user no question. Either
// refusal leaves the files and the menu item as they were.
void TForm1::MenuItem16Click() {
    if (UndoRunner && UndoRunner->Busy()) return;
    const klingmark::TJournalSettings& journal = Session->Journal;
    const auto job = klingmark::NewestJobToUndo(journal.Folder);
    if (!job) {
        EditHost.SetMessage(QStringLiteral("Nichts rückgängig zu machen."));
        return;
    }
    // The editor's question about unsaved edits comes first.
    if (!Session->MayDropChanges()) return;
    if (!EditHost.Desktop.AskYesNo(this, QMessageBox::Question, QStringLiteral("Rückgängig"), UndoQuestionText(*job)))
        return;
    // The runner is made once and kept, which also keeps a single connection; connecting on each
    // click would run UndoDone several times per undo.
    if (!UndoRunner) {
        UndoRunner = new TUndoRunner(this);
        connect(UndoRunner, &TUndoRunner::Finished, this, [this] {
            // Guarded so that an error while updating the list still lets the next line enable the
            // menu item again.
            RunGuarded(this, [this] { UndoDone(UndoRunner->Report()); });
            MenuItem16->setEnabled(true);
        });
    }
    klingmark::TUndoOptions options;
    options.Job = job->Id;
    MenuItem16->setEnabled(false);
    EditHost.SetMessage(QStringLiteral("„%1“ wird rückgängig gemacht …").arg(QString::fromStdString(job->What)));
    UndoRunner->Start(options, journal);
}

// Brings rows and editor in line with files written on disk. Each pair is matched by its old path:
// if the editor shows a.mp3 and the pair is (a.mp3, b.mp3), the row is renamed and b.mp3 is
// loaded; with an empty second path the tag is reloaded in place.
void TForm1::FilesChanged(const std::vector<std::pair<QString, QString>>& changed) {
    const QString shown = Session->CurrentTag ? Session->CurrentPath : QString();
    QString shownNow = shown;
    bool shownWritten = false;
    for (const auto& [from, to] : changed) {
        const int row = FileList->FindFile(from);
        if (row < 0) continue;  // the list was read anew meanwhile
        if (!to.isEmpty()) {
            FileList->RenameRow(row, to);
            if (from == shown) shownNow = to;
        }
        EditHost.RefreshRowFileFacts(row);
        if (from == shown) shownWritten = true;
    }
    // Sorted once, after the last row has its new name and facts. Row numbers from the loop no
    // longer hold afterwards, so the selected row is asked for again below.
    FileList->Resort();
    if (shownWritten) {
        // The selection followed its row through the re-sort.
        const int row = SelectedRow();
        if (shownNow != shown && row >= 0) {
            Session->Load(shownNow, FileNameOf(shownNow), row);
            SetApplicationTitle(FileNameOf(shownNow));
        } else {
            Session->Reload();
        }
        EditHost.ScrollSelectedIntoView();
    }
}
