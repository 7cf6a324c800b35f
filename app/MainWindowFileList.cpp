// The window's file list: starting a scan, the walker's events, adding rows, the list's
// change and header-click events, and opening files through the dialog.
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>

#include "MainWindow.h"
#include "EditSession.h"
#include "FileCommands.h"

namespace {
QString CountText(int count) { return QString::number(count); }
// Panel 0 when a scan ends.
QString ScanEndText(bool aborted, int count) {
    return (aborted ? QStringLiteral("Suche abgebrochen. ") : QStringLiteral("Suche beendet. ")) + CountText(count) +
           QStringLiteral(" gefunden");
}
}  // namespace

QString FolderNotFoundText(const QString& folder) { return QStringLiteral("Ordner nicht gefunden: ") + folder; }

QString UnreadableFoldersText(int count) {
    return count == 1 ? QStringLiteral("1 Ordner konnte nicht gelesen werden")
                      : QStringLiteral("%1 Ordner konnten nicht gelesen werden").arg(count);
}

void TForm1::SelDir(const QString& folder) {
    if (!Session->MayDropChanges()) return RestoreToolbarToList();
    FListSubfolders = CheckBox1->isChecked();
    // The old walk's end must not look for the row of a refresh that is being replaced.
    FRestarting = true;
    SearchFiles1->Abort();
    FRestarting = false;
    SearchAborted = 0;
    SearchRunning = 0;

    ListView1->clearSelection();
    FileList->Clear();
    // No current row either: the first Down arrow selects the first row found.
    ListView1->setCurrentIndex(QModelIndex());
    Button1->setEnabled(false);
    StatusPanels[0]->clear();
    StatusPanels[1]->clear();

    SearchFiles1->SubDirectories = CheckBox1->isChecked();
    SearchFiles1->FromPath = folder;
    // An empty or missing folder starts nothing; the status bar says so instead of
    // claiming a search that never runs.
    if (folder.isEmpty()) {
        StatusPanels[0]->setText(NoFolderText);
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        StatusPanels[0]->setText(NoSearchText);
        CatchErr(this, FolderNotFoundText(folder));
        return;
    }
    StatusPanels[0]->setText(QStringLiteral("Suche Läuft"));
    SearchRunning = 1;
    if (!SearchFiles1->Execute()) {
        SearchRunning = 0;
        StatusPanels[0]->setText(NoSearchText);
    }
}

void TForm1::SearchFiles1ValidateDirectory(const QString& folder) {
    StatusPanels[0]->setText(QStringLiteral("Suche Läuft in \"") + folder + QLatin1Char('"'));
}

void TForm1::SearchFiles1ValidateFile(const QString& folder, const QString& fileName, const TFileFacts& facts) {
    const QString path = folder.endsWith(QDir::separator()) ? folder + fileName : folder + QDir::separator() + fileName;
    ThrottleScanPainting();
    AddFileToList(path, false, &facts);
    StatusPanels[0]->setText(QStringLiteral("Suche Läuft   ") + CountText(FileList->Count()) + QStringLiteral(" gefunden"));
}

void TForm1::ThrottleScanPainting() {
    // Repainting the list and the count for every batch of a long scan would cost more than
    // adding the rows; while rows pour in, they show ten times a second.
    if (!ListView1->updatesEnabled()) return;
    ListView1->setUpdatesEnabled(false);
    StatusBar1->setUpdatesEnabled(false);
    FScanPaintThrottle->start();
}

void TForm1::EndScanPaintThrottle() {
    FScanPaintThrottle->stop();
    ListView1->setUpdatesEnabled(true);
    StatusBar1->setUpdatesEnabled(true);
}

void TForm1::SearchFiles1Abort() {
    SearchRunning = 0;
    SearchAborted = 1;
    StatusPanels[0]->setText(ScanEndText(true, FileList->Count()));
}

void TForm1::SearchFiles1Terminate() {
    StatusPanels[0]->setText(ScanEndText(SearchAborted, FileList->Count()));
    SearchRunning = 0;
    EndScanPaintThrottle();
    if (const int unreadable = SearchFiles1->UnreadableFolders(); unreadable > 0)
        CatchErr(this, UnreadableFoldersText(unreadable));
    if (!FRestarting) ReselectAfterRefresh();
    if (SelectedRow() < 0) ListView1->setCurrentIndex(QModelIndex());
}

int TForm1::ListFile(const QString& fileName, bool& added, const TFileFacts* facts) {
    const int duplicate = FileList->FindFile(fileName);
    added = duplicate < 0;
    if (!added) return duplicate;
    const TFileFacts read = facts ? TFileFacts{} : ReadRowFacts(fileName);
    const TFileFacts& use = facts ? *facts : read;
    TFileRow row = MakeFileRow(fileName, use);
    FillFileRow(row, use);
    return FileList->AddRow(std::move(row));
}

int TForm1::AddFileToList(const QString& fileName, bool select, const TFileFacts* facts) {
    Button1->setEnabled(false);
    bool added = false;
    const int row = ListFile(fileName, added, facts);
    // Selecting a row loads its tag, so rows found by a scan are added unselected.
    if (!added)
        MakeCurrent(row, select);
    else if (!SearchRunning || select)
        MakeCurrent(row);
    ListView1->setFocus();
    Button1->setEnabled(false);
    return added ? row : -1;
}

void TForm1::FillFileRow(TFileRow& row, const TFileFacts& facts) {
    row.ImageIndex = IconCache.IconIndexFor(row.Caption, GetItemPath(row));
    row.SetStreamFacts(facts);
}

int TForm1::SelectedRow() const {
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TForm1::MakeCurrent(int row, bool scroll) {
    const QModelIndex index = FileList->index(row, 0);
    ListView1->setCurrentIndex(index);
    ListView1->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (scroll) ListView1->scrollTo(index);
}

void TForm1::ListView1Change() {
    StatusPanels[0]->setText(CountText(FileList->Count()) + QStringLiteral(" Dateien"));
    const int selected = SelectedRow();
    Commands->EnableRowButtons();
    if (selected >= 0) ListView1->scrollTo(FileList->index(selected, 0));
}

void TForm1::ListView1ColumnClick(int column) { FileList->ColumnClick(column); }

void TForm1::ShowSortIndicator() {
    const int column = FileList->SortKeyColumn();
    const int indicator = column >= 0 ? FileList->Indicator(column) : SI_NONE;
    ListView1->header()->setSortIndicator(column, indicator == SI_DESCENDING ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TForm1::Button3Click() {
    const QStringList files = OpenFilesDialog(this, QStringLiteral("Vorhandene MP3 Datei(en) öffnen"),
                                              OpenDialog1.InitialDir, QStringLiteral("MP3 Files (*.mp3)"));
    if (files.isEmpty() || !Session->MayDropChanges()) return;
    OpenDialog1.FileName = files.first();
    QStringList native;
    for (const QString& file : files) native << QDir::toNativeSeparators(file);
    // One question about unsaved edits, and only the last new row's tag is read.
    Button1->setEnabled(false);
    Commands->AddFiles(native);
}
