// The undo journal: giving back what a job replaced.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Journal.h"
#include "JournalStore.h"

namespace klingmark {

using namespace journal;

// ---- undo ----

bool TUndoReport::Ok() const {
    // A job that was found but has no files to report counts as Ok, since all_of over an empty
    // list is true. Restored, RenamedBack and AlreadyOld count as success.
    return Found && std::all_of(Files.begin(), Files.end(), [](const TUndoFile& f) {
               return f.Status != TUndoStatus::ChangedSince && f.Status != TUndoStatus::Failed;
           });
}

namespace {

// The old front of a record, put together from its pieces and checked against its hash.
std::optional<TBuffer> OldFront(TFolders& folders, const TFileRecord& r, std::string& error) {
    // The pieces are joined in the record's order, so their lengths must add up to OldLength: 10
    // bytes from the line, 50000 from the store and 1000 zeros make a front of 51010. A single
    // unusable piece gives up the whole front, so a partly rebuilt tag is not handed to the
    // caller.
    TBuffer front;
    front.reserve(static_cast<size_t>(r.OldLength));
    for (const auto& p : r.Pieces) {
        // A run of zeros is recorded by its length alone, so the bytes are made here.
        if (p.Kind == 'z') front.insert(front.end(), static_cast<size_t>(p.Length), 0);
        else if (p.Kind == 'i') front.insert(front.end(), p.Bytes.begin(), p.Bytes.end());
        else {
            // The store is split into subfolders named by the first two characters of the hash,
            // and the piece's file carries the full hash as its name. O_NOFOLLOW refuses a
            // symbolic link in the subfolder's place.
            TFd sub(::openat(folders.Blobs.Fd, p.Hash.substr(0, 2).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            auto bytes = sub ? ReadAt(sub.Fd, p.Hash, p.Length) : std::nullopt;
            // The name is the digest of the content, so hashing what was read shows whether it is
            // still the piece that was stored.
            if (!bytes || static_cast<int64_t>(bytes->size()) != p.Length ||
                Sha256Hex(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()) != p.Hash) {
                error = "the journal's copy of its old tag is missing or damaged; left alone";
                return std::nullopt;
            }
            front.insert(front.end(), bytes->begin(), bytes->end());
        }
    }
    // OldHash is also passed as the form to use, because a record may carry a hash in the form of
    // an earlier version's job; the two strings could not be compared otherwise.
    if (static_cast<int64_t>(front.size()) != r.OldLength || HashOf(front, r.OldHash) != r.OldHash) {
        error = "the journal's copy of its old tag is damaged; left alone";
        return std::nullopt;
    }
    return front;
}

constexpr const char* kChangedSince =
    "changed since the job (by another program or a later job); left alone, --force writes the old tag back anyway";

std::string OpenText(const TEditResult& result) {
    if (result.Code == TAGERR_NOFILE) return "no such file (moved or deleted since the job)";
    return result.Error.empty() ? "cannot be opened" : result.Error;
}

// The edit of a file an undo writes back or renames back: the bytes go back as they were,
// so nothing of the tag is read into them (a tag not read completely is no reason to stop).
TEditOptions UndoEditOptions(const TUndoOptions& options, TJournalJob* journal) {
    // Shared by both kinds of undo, so that force, dry run and the journal act alike on them.
    // journal may be null, when the undo itself is not recorded.
    TEditOptions edit;
    edit.WriteIncomplete = true;
    edit.WriteOverInterrupted = options.Force;
    edit.DryRun = options.DryRun;
    edit.Journal = journal;
    return edit;
}

// Rebuilds the old front before the file is opened, so a damaged copy ends the undo with the file
// untouched. The callback then compares the file with both recorded states and leaves its verdict
// in status, which is used only once the outcome of the edit is known.
TUndoFile UndoFront(TFolders& folders, const TFileRecord& r, const TUndoOptions& options, TJournalJob* journal) {
    TUndoFile out;
    out.File = r.Path;
    std::string error;
    std::optional<TBuffer> old;
    // OldFront runs only when pieces were kept. Otherwise error stays empty, and that selects the
    // message about a missing copy below.
    if (!r.PiecesKept || !(old = OldFront(folders, r, error))) {
        out.Status = TUndoStatus::Failed;
        out.Error = error.empty() ? "the journal holds no copy of its old tag; left alone" : error;
        return out;
    }
    // Stays Failed when the callback does not get as far as a verdict, for example when the file
    // cannot be opened.
    TUndoStatus status = TUndoStatus::Failed;
    const TEditResult result = EditTagFile(r.Path, UndoEditOptions(options, journal), [&](TEdit& e) {
        TStream& stream = *e.Stream;
        const int64_t size = stream.Size();
        // The size is compared first, so a file of another length is told apart without hashing.
        // NewHash also sets the form of the hash, as in OldFront.
        if (size == r.NewFileSize && HashFront(stream, r.NewLength, r.NewHash) == r.NewHash) {
            status = TUndoStatus::Restored;
            e.RegionReplaces = r.NewLength;
        } else if (size == r.OldFileSize && HashFront(stream, r.OldLength, r.OldHash) == r.OldHash) {
            // The old front is there already, perhaps from an undo that was cut short. Returning
            // without an action asks for no write, which makes repeating an undo harmless.
            status = TUndoStatus::AlreadyOld;
            return;
        } else if (options.Force) {
            status = TUndoStatus::Restored;
            // The front matches neither recorded state, so NewLength cannot be taken as the length
            // of what is replaced.
            e.RegionReplaces = -1;
        } else {
            status = TUndoStatus::ChangedSince;
            e.Error = kChangedSince;
            return;
        }
        e.Action = TEditAction::WriteRegion;
        e.Region = std::move(*old);
    });
    if (result.Ok()) {
        // The edit can also be refused for other reasons; only together with the callback's own
        // verdict does a refusal mean that the file has changed.
        out.Status = status;
    } else if (result.Status == TEditStatus::ChangeRefused && status == TUndoStatus::ChangedSince) {
        out.Status = status;
        out.Error = result.Error;
    } else {
        out.Status = TUndoStatus::Failed;
        out.Error = result.Status == TEditStatus::NotOpened ? OpenText(result)
                    : result.Status == TEditStatus::InterruptedWrite
                        ? "an interrupted write left the complete new content of this file in " +
                              result.InterruptedWrite + "; left alone, --force writes anyway"
                        : result.Error.empty() ? "writing failed" : result.Error;
    }
    return out;
}

// Needs no kept pieces: the record's two paths are enough. The file is looked for under NewPath,
// where the job left it, and Path is the name it gets back.
TUndoFile UndoRename(const TFileRecord& r, const TUndoOptions& options, TJournalJob* journal) {
    TUndoFile out;
    out.File = r.NewPath;
    out.OldName = r.Path;
    TUndoStatus status = TUndoStatus::Failed;
    const TEditResult result = EditTagFile(r.NewPath, UndoEditOptions(options, journal), [&](TEdit& e) {
        TStream& stream = *e.Stream;
        if (!(stream.Size() == r.NewFileSize && HashFront(stream, r.NewLength, r.NewHash) == r.NewHash) && !options.Force) {
            status = TUndoStatus::ChangedSince;
            e.Error = "changed since the job (by another program or a later job); not renamed back, --force "
                      "renames it anyway";
            return;
        }
        status = TUndoStatus::RenamedBack;
        e.Action = TEditAction::Rename;
        e.NewName = r.Path;
    });
    if (result.Ok()) {
        out.Status = status;
        return out;
    }
    if (result.Status == TEditStatus::ChangeRefused && status == TUndoStatus::ChangedSince) {
        out.Status = status;
        out.Error = result.Error;
        return out;
    }
    if (result.Status == TEditStatus::NotOpened && result.Code == TAGERR_NOFILE) {
        // Renamed back already (by an earlier undo that was cut short, or by hand)?
        struct stat st {};
        // Device and inode must both match, so another file that has since taken the old name is
        // not mistaken for the renamed one; that case is reported as a failure.
        if (::stat(r.Path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_ino) == r.Inode &&
            static_cast<uint64_t>(st.st_dev) == r.Device) {
            out.Status = TUndoStatus::AlreadyOld;
            return out;
        }
    }
    out.Status = TUndoStatus::Failed;
    // EEXIST has its own message because the old name is taken, and that file is not replaced.
    if (result.RenameErrno == EEXIST) out.Error = r.Path + " exists; not renamed back";
    else if (result.RenameErrno != 0) out.Error = "cannot be renamed back (" + SystemText(result.RenameErrno) + ")";
    else out.Error = result.Status == TEditStatus::NotOpened ? OpenText(result) : result.Error;
    return out;
}

}  // namespace

TUndoReport UndoJob(const TUndoOptions& options, const TJournalSettings& settings) {
    TUndoReport report;
    TFolders folders;
    // Opened without creating, so an undo does not make an empty journal. On failure, a missing
    // jobs folder (ENOENT) is told apart from one that cannot be opened.
    if (!folders.Open(FolderOf(settings), false)) {
        struct stat st {};
        report.Error = ::lstat((FolderOf(settings) + "/jobs").c_str(), &st) != 0 && errno == ENOENT
                           ? "the journal is empty: nothing to undo"
                           : "the journal cannot be read (" + folders.Error + ")";
        return report;
    }
    std::optional<TJobData> job;
    // A job named by its number is taken even if it is undone already, so an undo can be repeated,
    // for instance with force. Without a number, undone jobs are skipped.
    if (options.Job > 0) {
        job = ReadJob(folders.Jobs.Fd, options.Job);
        if (!job || job->Info.Files == 0) {
            report.Error = "there is no job " + std::to_string(options.Job) + " in the journal (undo --list lists them)";
            return report;
        }
    } else {
        auto ids = JobIds(folders.Jobs.Fd);
        bool anyChange = false;  // a job that changed a file (else: only jobs killed before that)
        // The numbers ascend, so going backwards meets the newest job first: with jobs 3, 5 and 7,
        // where 7 is undone, job 5 is chosen.
        for (auto it = ids.rbegin(); it != ids.rend() && !job; ++it)
            if (auto candidate = ReadJob(folders.Jobs.Fd, *it); candidate && candidate->Info.Files > 0) {
                anyChange = true;
                if (!candidate->Info.Undone()) job = std::move(candidate);
            }
        if (!job) {
            report.Error = anyChange ? "every job in the journal is undone already: nothing to undo"
                                     : "the journal holds no change: nothing to undo";
            return report;
        }
    }
    report.Found = true;
    report.Job = job->Info;

    std::unique_ptr<TJournalJob> undo;
    // The undo is recorded as a job of its own, which keeps the fronts it replaces. A dry run
    // changes nothing and so gets no job; undo then stays null.
    if (options.Journal && !options.DryRun && settings.Enabled)
        undo = std::make_unique<TJournalJob>("undo " + std::to_string(job->Info.Id),
                                             settings, job->Info.Id);
    // The newest change first: a file written and then renamed is renamed back, then restored.
    for (auto it = job->Files.rbegin(); it != job->Files.rend(); ++it) {
        const TFileRecord& r = it->second;
        if (!r.HasNew) continue;  // kept before the job, never reached by it
        report.Files.push_back(r.Action == "rename" ? UndoRename(r, options, undo.get())
                                                    : UndoFront(folders, r, options, undo.get()));
    }
    if (undo) {
        undo->Finish();
        report.UndoJob = undo->Id();
        report.JournalWarning = undo->Warning();
    }
    // Narrower than Ok: only a Failed file keeps the job from being marked undone, while one left
    // alone as ChangedSince does not.
    const bool failed = std::any_of(report.Files.begin(), report.Files.end(),
                                    [](const TUndoFile& f) { return f.Status == TUndoStatus::Failed; });
    if (!options.DryRun && !failed) {
        // O_APPEND puts the line after what the job wrote, and reading is needed as well to look
        // at the last byte.
        TFd fd(::openat(folders.Jobs.Fd, JobName(job->Info.Id).c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        // -1 stands for an undo that has no job number of its own. The salt must be the one the
        // job's other lines use, or the line would not pass its check when read back.
        std::string line = Line({"undone", std::to_string(report.UndoJob > 0 ? report.UndoJob : -1)},
                                job->Salted ? JobSalt(job->Info.Id) : "");
        // A line its job's writer was killed in the middle of ends here, not in this one.
        struct stat st {};
        // Starts as a newline so that an empty file, or one whose last byte cannot be read, gets
        // no extra line break.
        char last = '\n';
        if (fd && ::fstat(fd.Fd, &st) == 0 && st.st_size > 0 && ::pread(fd.Fd, &last, 1, st.st_size - 1) == 1 &&
            last != '\n')
            line = "\n" + line;
        if (fd && WriteAll(fd.Fd, line.data(), line.size())) {
            ::fdatasync(fd.Fd);
            // Set only after the whole line was written, so the report does not call a job undone
            // when the journal could not be told.
            report.Job.UndoneBy = report.UndoJob > 0 ? report.UndoJob : -1;
        }
    }
    return report;
}

}  // namespace klingmark
