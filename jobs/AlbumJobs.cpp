// Planning and running a job over many files through the engine's edit path.
#include "AlbumJobs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "TagConvert.h"

namespace klingmark {

namespace fs = std::filesystem;

namespace {

// Merges several lambdas into one callable, so that std::visit in Plan picks the lambda by the
// type of job the variant holds. A job type added to TJobTask without a lambda there does not
// compile.
template <class... F>
struct TOverloaded : F... {
    using F::operator()...;
};
// Deduction guide: lets TOverloaded{...} take its base types from the lambdas, whose types cannot
// be written out.
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;

// Index into TagFields that a TNumberJob writes to; it has to move along when the table's order
// changes.
constexpr size_t kTrackField = 4;

std::string FieldText(const TID3v2Tag& tag, size_t field) { return Utf16ToUtf8((tag.*TagFields[field].Get)()); }

// Recognises the year by its setter instead of an index, so the answer does not depend on the
// table's order.
bool SetsYear(size_t field) { return TagFields[field].Set == &TID3v2Tag::SetYear; }

std::string VersionText(int version) { return "2." + std::to_string(version); }

// Sets field to text and notes the change; false when the year rule would delete the year
// and the options do not allow it (entry says why then).
bool SetField(TJobFile& entry, TID3v2Tag& tag, size_t field, const std::string& text, bool allowDroppedYear) {
    // Checked before the setter runs, so a refused year leaves the tag's own year in place and
    // adds no entry to Changes.
    if (SetsYear(field) && !allowDroppedYear && YearWouldBeDropped(Utf8ToUtf16(text), tag.Version)) {
        entry.Problem = TJobProblem::DroppedYear;
        entry.Value = text;
        return false;
    }
    TJobChange change;
    change.Field = field;
    change.Old = FieldText(tag, field);
    (tag.*TagFields[field].Set)(Utf8ToUtf16(text));
    // Read back from the tag instead of copied from text: Differs then compares what the tag
    // really holds before and after, even if the setter stores the text in another form.
    change.New = FieldText(tag, field);
    change.Differs = change.New != change.Old;
    entry.Changes.push_back(std::move(change));
    return true;
}

// Where the rename pattern puts the file; fails entry with the reason.
void PlanRename(TJobFile& entry, const TRenameJob& job, const TID3v2Tag& tag) {
    // The pattern yields the name without extension; the fields' texts come from the tag through
    // the callback.
    const TExpandedName name = ExpandNamePattern(
        job.Pattern, [&](size_t field) { return FieldText(tag, field); }, job.EmptyText);
    const fs::path path(entry.Path);
    // The file keeps its extension exactly as spelled: "a/x.MP3" with the expanded name "01 Song"
    // becomes "01 Song.MP3".
    const std::string newName = name.Name + path.extension().string();
    if (!name.EmptyFields.empty()) {
        entry.Problem = TJobProblem::EmptyFields;
        entry.Names = name.EmptyFields;
    } else if (name.Name.empty() || newName == "." || newName == "..") {
        // The expanded name is tested by itself, because with an extension newName would be ".mp3"
        // and not look empty. The dot names are tested with the extension on: "." for a file
        // without one is refused, while "." plus ".mp3" is an ordinary name.
        entry.Problem = TJobProblem::NoUsableName;
    } else if (newName.size() > 255) {
        // Counts bytes, not characters, extension included: 251 bytes plus ".mp3" make 255 and
        // pass, 252 do not.
        entry.Problem = TJobProblem::NameTooLong;
    } else {
        // Set even when the name is the one the file has already; Preview needs it then to keep
        // other files from taking that name.
        entry.To = (path.parent_path() / newName).string();
        TJobChange change;
        change.What = TJobChange::TWhat::Name;
        change.Old = path.filename().string();
        change.New = newName;
        change.Differs = change.Old != change.New;
        entry.Changes.push_back(std::move(change));
    }
}

// The pictures of a type the job replaces.
size_t RemovePicturesOfType(TID3v2Tag& tag, uint8_t type) {
    size_t removed = 0;
    // Runs from the back, so erasing a frame does not shift those still to be looked at. The test
    // comes before the decrement, which lets the unsigned index end at 0 and makes an empty list
    // do nothing.
    for (size_t i = tag.Frames.size(); i-- > 0;) {
        TID3v2Frame& frame = *tag.Frames[i];
        if (frame.GetFrameType() != IDv2_PICTURE) continue;
        const TPictureInfo info = frame.GetPictureInfo();
        // A picture frame that cannot be decoded has no known type and therefore stays.
        if (!info.Ok || info.PictureType != type) continue;
        tag.Frames.erase(tag.Frames.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
    }
    return removed;
}

}  // namespace

bool TJobFile::Differs() const {
    // False for an empty list, so a job that sets no field leaves the file alone.
    return std::any_of(Changes.begin(), Changes.end(), [](const TJobChange& c) { return c.Differs; });
}

std::string PictureMimeByName(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // of non-ASCII names can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    return "";
}

TAlbumJob::TAlbumJob(TJobTask task, TJobOptions options) : FTask(std::move(task)), FOptions(std::move(options)) {}

// Runs inside EditTagFile's callback, for Preview and for Write alike. None as the action has two
// meanings that callers tell apart by entry.Problem: set, the file is refused; not set, there is
// nothing to change. Changes are appended, so an entry planned a second time must have its list
// cleared first.
TEditAction TAlbumJob::Plan(TJobFile& entry, TID3v2Tag& tag, size_t index, size_t count, bool dryRun) const {
    // Taken before the job touches the tag, since a conversion works on this same object.
    entry.TagVersion = tag.Version;
    const bool allowYear = FOptions.AllowDroppedYear;
    const auto written = [&entry] { return entry.Differs() ? TEditAction::WriteTag : TEditAction::None; };
    return std::visit(
        TOverloaded{
            [&](const TFieldsJob& job) {
                // Stops at the first refused field. Fields before it are then already set in the
                // tag in memory, and the callers turn the Problem into an edit error instead of a
                // write action.
                for (size_t field = 0; field < job.Values.size(); ++field)
                    if (job.Values[field] && !SetField(entry, tag, field, *job.Values[field], allowYear))
                        return TEditAction::None;
                return written();
            },
            [&](const TPictureJob& job) {
                TJobChange change;
                change.What = TJobChange::TWhat::Picture;
                change.PictureType = job.Type;
                change.ImageLength = job.Image ? static_cast<int64_t>(job.Image->size()) : 0;
                // Done in a dry run as well, as the preview shows how many pictures go. It looks
                // at type and not at image bytes, so it works with SkipImages.
                if (job.Replace) change.Removed = RemovePicturesOfType(tag, job.Type);
                entry.Changes.push_back(std::move(change));
                // A preview need not copy the image into every file's tag.
                if (!dryRun) {
                    TMemoryStream bytes;
                    // Copied, because the job's image is shared by all its files and const.
                    if (job.Image) bytes.Bytes() = *job.Image;
                    AppendPictureFrame(tag, job.Mime, job.Type, Utf8ToUtf16(job.Description.value_or(job.Mime)),
                                       bytes);
                }
                return TEditAction::WriteTag;
            },
            [&](const TTagFromNameJob& job) {
                const auto subject = NameSubject(entry.Path, job.Pattern.Folders);
                if (subject) entry.Subject = *subject;
                // Bytes that are not UTF-8 would reach the tag as U+FFFD: the name cannot be told.
                if (subject && !IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(subject->data()), subject->size())) {
                    entry.Problem = TJobProblem::NameNotUtf8;
                    return TEditAction::None;
                }
                // A path that gives no subject ends as NoMatch too, with entry.Subject left empty.
                const auto matched = subject ? MatchNamePattern(job.Pattern, *subject) : std::nullopt;
                if (!matched) {
                    entry.Problem = TJobProblem::NoMatch;
                    return TEditAction::None;
                }
                for (const auto& [field, text] : *matched)
                    if (!SetField(entry, tag, field, text, allowYear)) return TEditAction::None;
                return written();
            },
            [&](const TRenameJob& job) {
                PlanRename(entry, job, tag);
                // When the name fits already, no Problem is set and the action is None, but
                // entry.To is filled.
                return entry.Problem == TJobProblem::None && entry.Differs() ? TEditAction::Rename : TEditAction::None;
            },
            [&](const TNumberJob& job) {
                // The number is the file's place in the job, as planned; a run keeps it.
                if (entry.Value.empty()) {
                    // Added in 64 bits, so a large Start cannot overflow int. With Start 1 and
                    // Total, the third of 12 files (index 2) gets "3/12".
                    entry.Value = std::to_string(static_cast<int64_t>(job.Start) + static_cast<int64_t>(index));
                    if (job.Total) entry.Value += "/" + std::to_string(count);
                }
                // The result can be ignored: with true for allowDroppedYear, SetField has no way
                // to refuse.
                SetField(entry, tag, kTrackField, entry.Value, true);
                return written();
            },
            [&](const TConvertJob& job) {
                if (!tag.Exists) {
                    entry.Same = TJobSame::NoTag;
                    return TEditAction::None;
                }
                // Comes before the range check below, so a tag that has the target version counts
                // as unchanged whatever that version is.
                if (tag.Version == job.Target) {
                    entry.Same = TJobSame::AlreadyVersion;
                    return TEditAction::None;
                }
                if (tag.Version < 2 || tag.Version > 4) {
                    entry.Problem = TJobProblem::ConvertVersion;
                    return TEditAction::None;
                }
                if (tag.Frames.empty()) {
                    // Writing a tag without frames would give it a blank title.
                    entry.Same = TJobSame::NoFrames;
                    return TEditAction::None;
                }
                const int from = tag.Version;
                TConvertReport converted = ConvertTag(tag, job.Target, job.Drop);
                if (!converted.Ok) {
                    entry.Problem = TJobProblem::ConvertLoses;
                    entry.Names = converted.Unconvertible;
                    entry.Clashing = converted.Clashing;
                    return TEditAction::None;
                }
                entry.Notes = converted.Notes;
                // The same list means two things: with ConvertLoses the frames that prevented the
                // conversion, without a Problem those the written tag lacks.
                entry.Names = converted.Unconvertible;  // left out with Drop
                entry.Clashing = converted.Clashing;
                TJobChange change;
                change.What = TJobChange::TWhat::Version;
                change.Old = VersionText(from);
                change.New = VersionText(job.Target);
                entry.Changes.push_back(std::move(change));
                return TEditAction::WriteTag;
            },
        },
        FTask);
}

std::vector<TJobFile> TAlbumJob::Preview(const std::vector<std::string>& files,
                                         const std::function<bool(size_t, size_t)>& progress) const {
    // A copy is sorted, as plain strings: "10.mp3" comes before "2.mp3", so names need leading
    // zeros to be numbered as a person would.
    std::vector<std::string> order = files;
    if (const auto* number = std::get_if<TNumberJob>(&FTask); number && number->ByName)
        std::stable_sort(order.begin(), order.end());
    TEditOptions options = FOptions.Edit;
    options.DryRun = true;
    // Only a conversion looks into pictures; the others need at most their types.
    options.SkipImages = !std::holds_alternative<TConvertJob>(FTask);
    std::vector<TJobFile> planned;
    planned.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        TJobFile entry;
        entry.Path = order[i];
        entry.Edit = EditTagFile(entry.Path, options, [&](TEdit& edit) {
            const TEditAction action = Plan(entry, edit.Tag, i, order.size(), true);
            if (entry.Problem != TJobProblem::None) edit.Error = "-";  // refused; entry says why
            else edit.Action = action;
        });
        // A reason found by Plan wins; Edit is used only if the edit path failed without one.
        if (entry.Problem == TJobProblem::None && !entry.Edit.Ok()) entry.Problem = TJobProblem::Edit;
        if (entry.Problem != TJobProblem::None) entry.State = TJobState::Failed;
        else if (entry.Edit.Changed()) entry.State = TJobState::Planned;
        else {
            entry.State = TJobState::Unchanged;
            if (entry.Same == TJobSame::None)
                entry.Same = std::holds_alternative<TRenameJob>(FTask) ? TJobSame::NameFits : TJobSame::Values;
        }
        // Stored before progress is asked, so a stopped preview still includes the file just read.
        planned.push_back(std::move(entry));
        if (progress && !progress(i + 1, order.size())) break;
    }
    if (std::holds_alternative<TRenameJob>(FTask)) {
        // Two files given one name both keep theirs; an existing name is never replaced.
        std::vector<TRenameStep> steps;
        // at[n] is the index in planned of steps[n]. The two differ because planned files go in
        // first and unchanged ones after: states Planned, Unchanged, Planned give 0, 2, 1.
        std::vector<size_t> at;
        for (size_t i = 0; i < planned.size(); ++i) {
            if (planned[i].State != TJobState::Planned) continue;
            TRenameStep step;
            step.From = planned[i].Path;
            step.To = planned[i].To;
            steps.push_back(std::move(step));
            at.push_back(i);
        }
        // Files whose names stay are targets too: another file must not take such a name.
        for (size_t i = 0; i < planned.size(); ++i) {
            if (planned[i].State != TJobState::Unchanged || planned[i].To.empty()) continue;
            TRenameStep step;
            step.From = planned[i].Path;
            step.To = planned[i].To;
            step.Unchanged = true;
            steps.push_back(std::move(step));
            at.push_back(i);
        }
        CheckRenameTargets(steps);
        for (size_t n = 0; n < steps.size(); ++n) {
            if (steps[n].Ok) continue;
            TJobFile& entry = planned[at[n]];
            // This can also hit a file whose name was to stay, if its step comes back not Ok.
            entry.State = TJobState::Failed;
            entry.Problem = steps[n].Clash == TRenameStep::TClash::TargetExists ? TJobProblem::TargetExists
                                                                                : TJobProblem::SameTarget;
            entry.Names = steps[n].Others;
            entry.More = steps[n].More;
        }
    }
    return planned;
}

void TAlbumJob::Write(TJobFile& entry, size_t index, size_t count, const std::string* plannedTo,
                      TJournalJob* journal) const {
    TEditOptions options = FOptions.Edit;
    if (journal) options.Journal = journal;
    options.DryRun = false;
    options.SkipImages = false;
    const bool rename = std::holds_alternative<TRenameJob>(FTask);
    // The entry may carry a preview's findings, and Plan would append to them. Value is kept on
    // purpose: it holds the track number planned for this file.
    entry.Changes.clear();
    entry.Notes.clear();
    entry.Names.clear();
    entry.Clashing.clear();
    entry.Problem = TJobProblem::None;
    entry.Same = TJobSame::None;
    entry.Edit = EditTagFile(entry.Path, options, [&](TEdit& edit) {
        // Plans on the tag as just read under the edit, so changes made since the preview are
        // taken into account.
        const TEditAction action = Plan(entry, edit.Tag, index, count, false);
        // A rename goes where the preview said, or not at all.
        if (entry.Problem == TJobProblem::None && plannedTo && (action != TEditAction::Rename || entry.To != *plannedTo))
            entry.Problem = TJobProblem::ChangedMeanwhile;
        if (entry.Problem != TJobProblem::None) {
            edit.Error = "-";  // refused; entry says why
            return;
        }
        edit.Action = action;
        edit.NewName = entry.To;
    });
    // RenameErrno separates a failed rename from other edit errors; EEXIST means that the target
    // name is taken.
    if (rename && entry.Problem == TJobProblem::None && !entry.Edit.Ok() && entry.Edit.RenameErrno != 0) {
        entry.Problem = entry.Edit.RenameErrno == EEXIST ? TJobProblem::TargetExists : TJobProblem::RenameFailed;
        entry.Errno = entry.Edit.RenameErrno;
    } else if (entry.Problem == TJobProblem::None && !entry.Edit.Ok()) {
        entry.Problem = TJobProblem::Edit;
    }
    if (entry.Problem != TJobProblem::None) {
        entry.State = TJobState::Failed;
    } else if (entry.Edit.Changed()) {
        entry.State = TJobState::Written;
    } else {
        entry.State = TJobState::Unchanged;
        if (entry.Same == TJobSame::None) entry.Same = rename ? TJobSame::NameFits : TJobSame::Values;
    }
}

void TAlbumJob::Run(TJobFile& entry, TJournalJob* journal) const {
    if (entry.State != TJobState::Planned) return;
    // A copy, since planning anew overwrites entry.To; a pointer to that member would compare the
    // new name with itself.
    const std::string plannedTo = entry.To;
    // Index and count can be 0: only numbering uses them, and a planned entry already has its
    // number in Value.
    Write(entry, 0, 0, std::holds_alternative<TRenameJob>(FTask) ? &plannedTo : nullptr, journal);
    if (entry.Problem == TJobProblem::TargetExists || entry.Problem == TJobProblem::RenameFailed)
        entry.To = plannedTo;
}

std::vector<TJobFile> TAlbumJob::Apply(const std::vector<std::string>& files) const {
    if (std::holds_alternative<TRenameJob>(FTask)) {
        // Every new name is checked against the others before the first file is renamed.
        std::vector<TJobFile> planned = Preview(files);
        RunAll(planned);
        return planned;
    }
    std::vector<TJobFile> done(files.size());
    for (size_t i = 0; i < files.size(); ++i) done[i].Path = files[i];
    if (const auto* number = std::get_if<TNumberJob>(&FTask); number && number->ByName)
        std::stable_sort(done.begin(), done.end(), [](const TJobFile& a, const TJobFile& b) { return a.Path < b.Path; });
    // Value is still empty here, so numbering uses i and the full count; the sort above must
    // therefore come first.
    for (size_t i = 0; i < done.size(); ++i) Write(done[i], i, done.size(), nullptr);
    return done;
}

size_t TAlbumJob::RunAll(std::vector<TJobFile>& files, const std::function<bool(size_t, size_t)>& progress,
                         TJournalJob* journal) const {
    // Counted before the loop, because Run changes the states. Entries not planned are left out: 3
    // planned of 5 files report 1/3, 2/3, 3/3.
    const size_t total = static_cast<size_t>(
        std::count_if(files.begin(), files.end(), [](const TJobFile& f) { return f.State == TJobState::Planned; }));
    size_t done = 0, written = 0;
    bool stopped = false;
    for (auto& entry : files) {
        if (entry.State != TJobState::Planned) continue;
        // After a stop the loop goes on, only to mark the remaining planned files; progress is not
        // called for them.
        if (stopped) {
            entry.State = TJobState::Failed;
            entry.Problem = TJobProblem::Cancelled;
            continue;
        }
        Run(entry, journal);
        // A run file may also end as Unchanged or Failed, so this can stay below the number
        // reported as done.
        if (entry.State == TJobState::Written) ++written;
        if (progress && !progress(++done, total)) stopped = true;
    }
    return written;
}

}  // namespace klingmark
