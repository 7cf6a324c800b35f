// "Mehrere Dateien bearbeiten" from the window: which rows the dialog offers and ticks, the
// editor's question before a job writes the shown file, and the list after the job.
#include <QFileInfo>

#include "AlbumDialog.h"
#include "EditSession.h"
#include "FileList.h"
#include "JobModels.h"
#include "MainWindow.h"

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
    dialog->ChoosePicture = [this](QWidget* owner, const QString& start) {
        return EditHost.Desktop.ChooseOpenPicture(owner, start);
    };
    AlbumDialog = dialog;
    dialog->open();
}

void TForm1::AlbumJobDone(const std::vector<klingmark::TJobFile>& files) {
    const QString shown = Session->CurrentTag ? Session->CurrentPath : QString();
    QString shownNow = shown;
    bool shownWritten = false;
    for (const auto& file : files) {
        if (file.State != klingmark::TJobState::Written) continue;
        const QString from = JobPathText(file.Path);
        const int row = FileList->FindFile(from);
        if (row < 0) continue;  // the list was read anew meanwhile
        if (!file.To.empty()) {
            const QString to = JobPathText(file.To);
            FileList->RenameRow(row, to);
            if (from == shown) shownNow = to;
        }
        EditHost.RefreshRowFileFacts(row);
        if (from == shown) shownWritten = true;
    }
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
