// The window's side of a job over many files ("Mehrere Dateien bearbeiten"), without widgets:
// the check list of the files, the table of what a preview found and a run did, the German
// words for both, and the runner that previews and writes off the window's thread.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include "AlbumJobs.h"
#include "Journal.h"

// The files a job may take: name and folder, each with a check box.
class TJobFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // paths: full paths in the list's order; checked: which of them are ticked.
    void SetFiles(const QStringList& paths, const std::vector<bool>& checked);
    void CheckAll(bool on);
    QStringList CheckedPaths() const;
    int CheckedCount() const { return FCheckedCount; }
    QString Path(int row) const { return FPaths.at(row); }
    // Files a job renamed are listed under their new names (from → to, full paths).
    void Renamed(const QHash<QString, QString>& newNames);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void CheckedChanged();

private:
    QStringList FPaths;
    std::vector<bool> FChecked;
    int FCheckedCount = 0;
};

// A preview's or a run's files: "Datei", "Änderung", "Ergebnis".
class TJobResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void SetFiles(const klingmark::TJobTask& task, const std::vector<klingmark::TJobFile>& files);
    void Clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    struct TRow {
        QString Path, Change, Outcome;
        bool Failed = false;
    };
    const TRow& Row(int row) const { return FRows.at(static_cast<size_t>(row)); }

private:
    std::vector<TRow> FRows;
};

// ---- German words ----
// What changes in a file ("Album: „A“ → „B“; Year: ..."), for the "Änderung" column.
QString JobChangeText(const klingmark::TJobTask& task, const klingmark::TJobFile& file);
// The state of a file: "wird geändert", "geschrieben", "unverändert (...)", or why it cannot
// be done.
QString JobOutcomeText(const klingmark::TJobTask& task, const klingmark::TJobFile& file);
// Why the job cannot do the file, as the editor words its failures.
QString JobProblemText(const klingmark::TJobTask& task, const klingmark::TJobFile& file);
// "geschrieben: 10, unverändert: 1, nicht möglich: 1" for a run or a preview.
QString JobSummaryText(const std::vector<klingmark::TJobFile>& files, bool afterRun);

// Previews and runs a job off the window's thread. Only one thing at a time; the files are
// the caller's again once Finished has been emitted.
class TJobRunner : public QObject {
    Q_OBJECT
public:
    explicit TJobRunner(QObject* parent = nullptr);
    ~TJobRunner() override;

    // Reads the files and plans the job; Finished(false) follows.
    void StartPreview(std::shared_ptr<const klingmark::TAlbumJob> job, const QStringList& paths);
    // Writes the planned files of the last preview as one job of the undo journal named
    // what (none when the settings turn the journal off); Finished(true) follows.
    void StartRun(const std::string& what = {}, const klingmark::TJournalSettings& journal = {});
    // The run stops after the file in hand (the preview too).
    void Cancel() { FCancel = true; }
    bool Busy() const { return FThread != nullptr; }
    // Waits for the thread (closing the window).
    void Wait();

    std::shared_ptr<const klingmark::TAlbumJob> Job() const { return FJob; }
    const std::vector<klingmark::TJobFile>& Files() const { return FFiles; }
    // After a run: its job in the undo journal (0 when none was kept), and why the journal
    // could not keep it (English; empty when it did).
    int64_t JournalJob() const { return FJournalJob; }
    const std::string& JournalWarning() const { return FJournalWarning; }

signals:
    // done of total files, posted to the window's thread.
    void Progress(int done, int total);
    void Finished(bool run);

private:
    void Start(bool run, std::function<void()> work);
    // Tells the window's thread how far the work is (called on the worker's thread).
    void PostProgress(size_t done, size_t total);

    std::shared_ptr<const klingmark::TAlbumJob> FJob;
    std::vector<klingmark::TJobFile> FFiles;
    QThread* FThread = nullptr;
    std::atomic<bool> FCancel{false};
    int64_t FJournalJob = 0;
    std::string FJournalWarning;
    QElapsedTimer FSincePost;  // read by the worker only while it runs
    qint64 FLastPost = 0;
};

// Undoes a job of the undo journal off the window's thread.
class TUndoRunner : public QObject {
    Q_OBJECT
public:
    explicit TUndoRunner(QObject* parent = nullptr) : QObject(parent) {}
    ~TUndoRunner() override;
    void Start(const klingmark::TUndoOptions& options, const klingmark::TJournalSettings& settings);
    bool Busy() const { return FThread != nullptr; }
    const klingmark::TUndoReport& Report() const { return FReport; }

signals:
    void Finished();

private:
    QThread* FThread = nullptr;
    klingmark::TUndoReport FReport;
};

// ---- the undo journal in German ----
// "Letzte Änderung rückgängig machen?" with the job's name and its number of files.
QString UndoQuestionText(const klingmark::TJobInfo& job);
// What the undo did to one file.
QString UndoFileText(const klingmark::TUndoFile& file);
// The undo's outcome for the status panel.
QString UndoSummaryText(const klingmark::TUndoReport& report);
// A change the journal could not keep: it cannot be undone. detail: the journal's words.
QString JournalWarningText(const std::string& detail);

// Local paths for the engine and back.
std::string JobPath(const QString& path);
QString JobPathText(const std::string& path);
