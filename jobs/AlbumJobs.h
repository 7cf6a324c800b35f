// Jobs over many files at once, as the command line's album commands and the window's
// "Mehrere Dateien bearbeiten" run them: set fields, add a picture, tags from file names,
// file names from tags, track numbers, another ID3v2 version.
//
// A job is planned first: Preview reads every file (under its shared lock, through the
// engine's edit path) and says for each what would change, or why it cannot be done. Then
// Run writes each planned file through the edit path under its exclusive lock, applying the
// job's change to the tag as the file holds it then; a rename is planned anew and must give
// the name the preview showed. Nothing else of a file changes: frames the job does not
// concern, pictures, the ID3v1 tag and the audio stay as they are.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "FieldTable.h"
#include "NamePatterns.h"
#include "TagEdit.h"

namespace klingmark {

// New values of the fields, indexed as TagFields (UTF-8; empty deletes the field; no value:
// the field is not touched).
using TFieldValues = std::array<std::optional<std::string>, kTagFieldCount>;

struct TFieldsJob {
    TFieldValues Values;
};
struct TPictureJob {
    std::string Mime;                       // "image/jpeg" or "image/png"
    std::shared_ptr<const TBuffer> Image;   // the image file's bytes
    uint8_t Type = 3;                       // front cover
    std::optional<std::string> Description; // default: the MIME type, as the window does
    bool Replace = false;                   // the pictures of this type go first
};
struct TTagFromNameJob {
    TNamePattern Pattern;
};
struct TRenameJob {
    TNamePattern Pattern;
    std::optional<std::string> EmptyText;   // for empty fields; without, such a file fails
};
struct TNumberJob {
    int Start = 1;
    bool Total = false;   // "n/T", T the number of files
    bool ByName = false;  // number in the order of the paths, not as given
};
struct TConvertJob {
    uint8_t Target = 3;
    bool Drop = false;    // leave out what the target version cannot hold
};
using TJobTask = std::variant<TFieldsJob, TPictureJob, TTagFromNameJob, TRenameJob, TNumberJob, TConvertJob>;

struct TJobOptions {
    // The edit path's options for every file: the write gate's switches (WriteIncomplete,
    // WriteOverInterrupted) and whatever else the caller adds. DryRun and SkipImages are the
    // job's to set.
    TEditOptions Edit;
    // A year the tag cannot hold may be deleted (else such a file fails).
    bool AllowDroppedYear = false;
};

// One change of a file: a field, its name, its version, or its pictures.
struct TJobChange {
    enum class TWhat { Field, Name, Version, Picture } What = TWhat::Field;
    size_t Field = 0;      // for Field: index into TagFields
    std::string Old, New;  // texts; file names for Name; "2.3" ... for Version
    bool Differs = true;   // false: the job sets the value the file has already
    // For Picture: how many pictures of the type go (Replace), and the new one's facts.
    size_t Removed = 0;
    uint8_t PictureType = 0;
    int64_t ImageLength = 0;
};

// Why a file cannot be done.
enum class TJobProblem {
    None,
    Edit,              // the edit path refused or failed: Edit says why
    NameNotUtf8,       // Subject holds bytes that are not UTF-8
    NoMatch,           // Subject does not match the pattern
    DroppedYear,       // Value: a year the tag cannot hold (TagVersion)
    EmptyFields,       // Names: fields without text for the new name
    NoUsableName,      // the pattern gives an empty name, "." or ".."
    NameTooLong,       // the new name is longer than 255 bytes
    TargetExists,      // To exists
    SameTarget,        // other files (Names, More) would get the name To too
    RenameFailed,      // the rename to To failed (Errno)
    ChangedMeanwhile,  // the tag gives another name than the preview showed
    ConvertLoses,      // frames the target cannot hold (Names) or would merge (Clashing)
    ConvertVersion,    // a tag of TagVersion cannot be converted
    Cancelled,         // the run stopped before this file
};

// Why a file stays as it is.
enum class TJobSame {
    None,
    Values,          // every value is what the job sets
    NoTag,           // convert: no ID3v2 tag
    AlreadyVersion,  // convert: the tag has the target version
    NoFrames,        // convert: a tag without frames
    NameFits,        // rename: the name is the pattern's already
};

enum class TJobState {
    Planned,    // would change; Run writes it
    Unchanged,  // nothing to do (Same says why)
    Failed,     // cannot be done (Problem says why); left alone
    Written,    // Run changed the file
};

struct TJobFile {
    std::string Path;
    TJobState State = TJobState::Unchanged;
    std::vector<TJobChange> Changes;
    TJobSame Same = TJobSame::None;
    TJobProblem Problem = TJobProblem::None;
    TEditResult Edit;               // the edit path's answer (Problem Edit)
    std::string Subject, Value, To; // see TJobProblem; To: a rename's new path
    std::vector<std::string> Names, Clashing;
    size_t More = 0;
    int Errno = 0;
    int TagVersion = 0;             // the tag's major version as read
    std::vector<std::string> Notes; // convert: what was adapted on the way

    bool Differs() const;           // some change differs from what the file holds
};

class TAlbumJob {
public:
    TAlbumJob(TJobTask task, TJobOptions options);
    const TJobTask& Task() const { return FTask; }

    // Reads files and plans each (in the job's order: for numbering by name, the paths
    // sorted). progress(done, total), when given, is told after each file; false stops the
    // preview (the files not read are left out).
    std::vector<TJobFile> Preview(const std::vector<std::string>& files,
                                  const std::function<bool(size_t done, size_t total)>& progress = {}) const;
    // Plans and writes each file in one edit, without a preview first (a rename is
    // previewed all the same, so that no two files get one name); in the job's order.
    std::vector<TJobFile> Apply(const std::vector<std::string>& files) const;
    // Writes one planned file onto the file as it is now; its entry tells the outcome.
    // journal: the undo journal's job the write belongs to, when not the options' own.
    void Run(TJobFile& file, TJournalJob* journal = nullptr) const;
    // Runs every planned file in order; progress(done, total) is told after each written
    // or failed one, and false stops the run after the file in hand (the rest fail as
    // Cancelled). Returns how many were written.
    size_t RunAll(std::vector<TJobFile>& files,
                  const std::function<bool(size_t done, size_t total)>& progress = {},
                  TJournalJob* journal = nullptr) const;

private:
    // Plans one file's change on tag (read just now): fills entry, changes tag as the write
    // would (a dry run need not carry out what only the write needs) and returns the edit's
    // action. index and count: the file's place in the job.
    TEditAction Plan(TJobFile& entry, TID3v2Tag& tag, size_t index, size_t count, bool dryRun) const;

    // Plans file anew under its exclusive lock and writes it; plannedTo: the name a
    // preview gave a rename, which the rename must still give.
    void Write(TJobFile& entry, size_t index, size_t count, const std::string* plannedTo,
               TJournalJob* journal = nullptr) const;

    TJobTask FTask;
    TJobOptions FOptions;
};

// The MIME type of a picture file by its name's extension (".jpg", ".jpeg", ".png", any
// case); empty for other names.
std::string PictureMimeByName(const std::string& path);

}  // namespace klingmark
