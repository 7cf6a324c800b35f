// The undo journal: before Klingmark changes a file it keeps what the change replaces (the
// bytes in front of the audio, or the old name of a renamed file), so that the change can be
// undone byte for byte, also after the program ended or was killed.
//
// One job per command run, window save or dialog run. The journal lives in a folder of the
// user's own (JournalFolder(): $XDG_STATE_HOME/klingmark/journal, mode 0700):
//   jobs/N.job     one file per job: lines of records, each closed by a check sum, appended
//                  as the job goes (a line cut short by a kill is recognised and passed over)
//   blobs/xx/HASH  larger pieces of old tag regions, named by their SHA-256, stored once
//                  however many files held them (a cover shared by an album's files)
//   lock           held shared by running jobs, exclusively by the clearing of old jobs
// Every file is created 0600 without following symbolic links; what is read from the
// journal is checked against its hashes before anything is written back.
//
// A job may be used from any one thread at a time (its calls are serialised); several jobs,
// in one process or several, may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ID3v2Frames.h"
#include "TagEdit.h"
#include "TagFile.h"

namespace klingmark {

// How much the journal keeps, and whether it is kept at all.
struct TJournalSettings {
    bool Enabled = true;
    int MaxJobs = 100;                     // the newest jobs kept
    int64_t MaxBytes = int64_t{1} << 30;   // the room they may take (whole jobs, oldest go first)
    std::string Folder;                    // the journal's folder; "" for JournalFolder()
};

// $XDG_STATE_HOME/klingmark/journal (XDG_STATE_HOME unset or not absolute:
// ~/.local/state/klingmark/journal).
std::string JournalFolder();
// The settings file the window keeps (klingmark.ini in the Documents folder: XDG_DOCUMENTS_DIR
// of user-dirs.dirs, else ~/Documents), where the journal's keys are read from.
std::string SettingsFilePath();
// The journal's keys of a settings file's lines: "Journal" (True/False or a number, 0 is
// off), "JournalMaxJobs" and "JournalMaxMiB". A missing or unreadable value keeps the default.
TJournalSettings ParseJournalSettings(const std::string& text);
// ParseJournalSettings of the file at path (SettingsFilePath() when ""); the defaults when
// it cannot be read.
TJournalSettings ReadJournalSettings(const std::string& path = "");

// The lowercase hexadecimal SHA-256 of bytes.
std::string Sha256Hex(const uint8_t* bytes, size_t length);

// One job of the journal. Creating it writes nothing: the job's file is made with the first
// file it records, so a run that changes nothing leaves no job. A journal that cannot be
// written never stops a write: the files changed without a record are counted and Warning()
// says so.
class TJournalJob {
public:
    // A job named what (the command line, "Speichern", the dialog's job); undoes: the job it
    // undoes, 0 for none.
    explicit TJournalJob(std::string what, const TJournalSettings& settings = ReadJournalSettings(),
                         int64_t undoes = 0);
    // A job named what, or nullptr when the settings turn the journal off.
    static std::unique_ptr<TJournalJob> Open(std::string what, const TJournalSettings& settings = ReadJournalSettings());
    ~TJournalJob();  // Finish()
    TJournalJob(const TJournalJob&) = delete;
    TJournalJob& operator=(const TJournalJob&) = delete;

    // Optional, before a job over many files: keeps the front of each file with one sync for
    // all of them, so that each file's write needs none of its own (it checks, under the
    // file's lock, that the front is still the one kept). A file that changed meanwhile, or
    // one not named here, is kept on its own, with a sync of its own.
    void Prepare(const std::vector<std::string>& files);

    // Called by EditTagFile under the file's lock, before the file is touched: keeps what
    // the change replaces and what it writes; durable when it returns. Returns the entry
    // for After, -1 when nothing could be kept (counted for Warning()).
    int64_t Before(const TFrontChange& change, TEditAction action, const std::string& newName);
    // Called by EditTagFile after the change: done tells whether the file was changed.
    void After(int64_t entry, bool done);
    // A file changed without a record: reason says why.
    void NotRecorded(const std::string& reason);

    // Ends the job and clears the oldest jobs beyond the journal's limits. Further calls do
    // nothing.
    void Finish();

    // The job's number (0 until the first file is kept).
    int64_t Id() const;
    // The files changed that the journal kept, and those it could not keep.
    int Recorded() const;
    int Unrecorded() const;
    // Empty, or the words for the user that changes of this job cannot be undone and why.
    std::string Warning() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
    mutable std::mutex FMutex;
};

// A job as the journal lists it.
struct TJobInfo {
    int64_t Id = 0;
    int64_t Time = 0;         // when it began, seconds since 1970 (UTC)
    std::string What;         // what ran
    int Files = 0;            // the files it changed (or began to change)
    int64_t Undoes = 0;       // the job this one undid, 0 for none
    int64_t UndoneBy = 0;     // the job that undid this one, 0 while it is not undone
    bool Undone() const { return UndoneBy != 0; }
};
// The jobs of the journal, newest first. folder "": JournalFolder().
std::vector<TJobInfo> ListJobs(const std::string& folder = "");
// The job a plain undo would undo: the newest not undone yet; nothing when there is none.
std::optional<TJobInfo> NewestJobToUndo(const std::string& folder = "");

enum class TUndoStatus {
    Restored,      // the front the job replaced is back (or would be, with DryRun)
    RenamedBack,   // the file has its old name again (or would have)
    AlreadyOld,    // the file holds what it held before the job: nothing to do
    ChangedSince,  // another program or a later job changed the file: left alone
    Failed,        // the file could not be opened, written or renamed, or the journal's bytes are damaged
};

struct TUndoFile {
    std::string File;      // the file as the job left it
    std::string OldName;   // for a rename: the name it had before
    TUndoStatus Status = TUndoStatus::Failed;
    std::string Error;     // for ChangedSince and Failed: why, in words
};

struct TUndoOptions {
    int64_t Job = 0;        // the job to undo; 0: the newest job not undone yet
    bool DryRun = false;    // say what would happen, change nothing
    bool Force = false;     // write back also over files changed since
    bool Journal = true;    // keep the undo itself as a job, so that it can be undone
};

struct TUndoReport {
    bool Found = false;           // false: no such job, or nothing left to undo (Error says which)
    TJobInfo Job;                 // the job undone
    std::vector<TUndoFile> Files; // one per file the job changed, in the order undone
    int64_t UndoJob = 0;          // the job that keeps the undo, 0 for none
    std::string Error;
    std::string JournalWarning;   // the undo could not be kept: it cannot be undone in turn
    // Every file restored, renamed back or already old.
    bool Ok() const;
};

// Undoes a job: newest record first, each file through the locked edit path. A file whose
// front still hashes to what the job wrote gets the old front back (byte-identical to what
// it was before the job); a renamed file gets its old name back without replacing anything;
// a file changed since is left alone and named, unless Force. The job is marked undone.
TUndoReport UndoJob(const TUndoOptions& options, const TJournalSettings& settings = ReadJournalSettings());

}  // namespace klingmark
