// The album and editing commands' report of each file, in English.
#include "JobReport.h"

#include <cstring>
#include <filesystem>
#include <variant>

namespace klingmark::cli {

namespace fs = std::filesystem;

// The files the arguments name, folders expanded with --recursive. Each folder that cannot be
// listed is named as a failure; complete tells whether every folder was listed.
std::vector<std::string> ExpandPaths(const TCommonOptions& options, TReporter& report, bool* complete) {
    std::vector<std::string> files;
    // Set before the loop, so no arguments, or plain files only, count as complete. The pointer
    // may be null.
    if (complete) *complete = true;
    for (const auto& p : options.Paths) {
        std::error_code ec;
        // With ec the check does not throw: a path that is missing or cannot be examined counts as
        // no folder and is passed on as a file name. Without --recursive a folder is passed on the
        // same way.
        if (options.Recursive && fs::is_directory(p, ec)) {
            std::vector<std::string> unreadable;
            auto found = CollectMp3Files(p, &unreadable);
            files.insert(files.end(), found.begin(), found.end());
            // Files found elsewhere under the folder are kept. Each unread folder makes the
            // reporter's status 1, even if every file then succeeds.
            for (const auto& folder : unreadable) report.FolderNotRead(folder);
            if (complete && !unreadable.empty()) *complete = false;
        } else {
            files.push_back(p);
        }
    }
    return files;
}

// Calls itself for the members of objects, so strings at any depth of nested objects get the file
// name escapes. Other values, arrays included, go to the library's dump whole.
void AppendJsonValue(std::string& out, const Json& value) {
    if (value.is_string()) {
        AppendJsonFileName(out, value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ',';
            first = false;
            AppendJsonString(out, key);
            out += ':';
            AppendJsonValue(out, item);
        }
        out += '}';
    } else {
        out += value.dump();
    }
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string s;
    // The separator is left out as long as s is empty, not just before the first item: "a", "b"
    // with ", " gives "a, b", while "", "b" gives "b".
    for (const auto& item : items) s += (s.empty() ? "" : separator) + item;
    return s;
}

int UsageError(std::ostream& err, const std::string& command, const std::string& message) {
    err << "klingmark-cli: " << command << ": " << message << "\nRun 'klingmark-cli " << command
        << " --help' for usage.\n";
    // Differs from the 0 and 1 of TReporter::Status, so a wrong command line can be told from
    // files that failed.
    return 2;
}


TJobOptions JobOptions(bool force, bool dryRun) {
    TJobOptions options;
    options.Edit = EditOptions(force, dryRun);
    // The one force flag answers two questions: it goes into the edit options and also permits the
    // loss of a year.
    options.AllowDroppedYear = force;
    return options;
}

namespace {

std::string TargetVersion(const TJobTask& task) {
    // get_if gives null for a task of another kind, and the text would then be "ID3v2.0". The
    // callers use this for outcomes of a conversion; a Target of 4 gives "ID3v2.4".
    const auto* convert = std::get_if<TConvertJob>(&task);
    return "ID3v2." + std::to_string(convert ? convert->Target : 0);
}

std::string FieldChangeText(const TJobChange& c) {
    return std::string(FieldOptionName(c.Field)) + " " + Quoted(c.Old) + " → " + Quoted(c.New);
}

// The line of a file that changed (or would), and its JSON "old" and "new".
void ReportChanged(TReporter& report, const TJobTask& task, const TJobFile& f) {
    const std::string file = Printable(f.Path);
    if (std::holds_alternative<TRenameJob>(task)) {
        // The line gets printable names, while the JSON values get the raw ones, whose bytes
        // AppendJsonValue escapes itself.
        report.Changed(f.Path, file + " → " + Printable(f.To), f.Path, f.To);
        return;
    }
    if (std::holds_alternative<TConvertJob>(task)) {
        // front() needs at least one change, so a job that reports a conversion as planned or
        // written must have filled Changes. The picture and number branches below rely on the
        // same.
        const TJobChange& c = f.Changes.front();
        std::string line = file + ": ID3v" + c.Old + " → ID3v" + c.New;
        if (!f.Notes.empty()) line += " (" + Joined(f.Notes, "; ") + ")";
        // A copy, because f is const: frames the target version cannot hold come first, then the
        // clashing ones, in a single list.
        std::vector<std::string> leftOut = f.Names;
        leftOut.insert(leftOut.end(), f.Clashing.begin(), f.Clashing.end());
        if (!leftOut.empty()) line += "; left out: " + Joined(leftOut, ", ");
        report.Changed(f.Path, line, c.Old, c.New);
        return;
    }
    if (const auto* picture = std::get_if<TPictureJob>(&task)) {
        const TJobChange& c = f.Changes.front();
        std::string line = file + ": " + PictureTypeName(c.PictureType) + " picture added (" + picture->Mime + ", " +
                           GroupedNumber(c.ImageLength) + " bytes)";
        if (c.Removed > 0) line += ", " + std::to_string(c.Removed) + " of its type replaced";
        // "old" tells only the type and how many pictures were replaced; mime and length are given
        // for the new picture alone.
        Json oldValue = Json::object(), newValue = Json::object();
        oldValue["pictureType"] = c.PictureType;
        oldValue["replaced"] = c.Removed;
        newValue["pictureType"] = c.PictureType;
        newValue["mime"] = picture->Mime;
        newValue["imageLength"] = c.ImageLength;
        report.Changed(f.Path, line, oldValue, newValue);
        return;
    }
    // The readable line names only the fields that differ. The JSON objects built further down
    // take every change, equal values included.
    std::vector<std::string> changes;
    for (const auto& c : f.Changes)
        if (c.Differs) changes.push_back(FieldChangeText(c));
    if (std::holds_alternative<TNumberJob>(task)) {
        const TJobChange& c = f.Changes.front();
        // A number job has its first change's old and new as plain JSON strings, unlike the
        // objects keyed by field name that the remaining tasks get.
        report.Changed(f.Path, file + ": " + Joined(changes, ", "), c.Old, c.New);
        return;
    }
    Json oldValues = Json::object(), newValues = Json::object();
    for (const auto& c : f.Changes) {
        oldValues[FieldOptionName(c.Field)] = c.Old;
        newValues[FieldOptionName(c.Field)] = c.New;
    }
    report.Changed(f.Path, file + ": " + Joined(changes, ", "), oldValues, newValues);
}

std::string SameText(const TJobFile& f, const TJobTask& task) {
    switch (f.Same) {
    case TJobSame::NoTag: return "no ID3v2 tag";
    case TJobSame::AlreadyVersion: return "already " + TargetVersion(task);
    case TJobSame::NoFrames: return "the tag holds no frames";
    case TJobSame::NameFits: return "the name fits the pattern";
    case TJobSame::Values:
    case TJobSame::None: break;
    }
    // An empty reason makes TReporter::Unchanged print "unchanged" without parentheses.
    return "";
}

}  // namespace

// The result is put after the file's name by TReporter::Problem, so it starts in mid-sentence. The
// switch has no default, which lets a compiler warn when a new problem has no text here.
std::string JobProblemText(const TJobFile& f, const TJobTask& task) {
    switch (f.Problem) {
    case TJobProblem::None: return "";
    case TJobProblem::Edit: return EditFailureText(f.Edit);
    case TJobProblem::NameNotUtf8:
        return Quoted(f.Subject) + " is not valid UTF-8, so its fields cannot be read; left alone";
    case TJobProblem::NoMatch:
        return (f.Subject.empty() ? std::string("the name") : Quoted(f.Subject)) +
               " does not match the pattern; left alone";
    case TJobProblem::DroppedYear: return DroppedYearProblem(f.Value, static_cast<uint8_t>(f.TagVersion));
    case TJobProblem::EmptyFields:
        return "no " + Joined(f.Names, ", ") + " in the tag; not renamed (--empty TEXT fills empty fields)";
    case TJobProblem::NoUsableName: return "the pattern gives no usable name; not renamed";
    case TJobProblem::NameTooLong: return "the new name would be longer than 255 bytes; not renamed";
    case TJobProblem::TargetExists: return Printable(f.To) + " exists; not renamed";
    case TJobProblem::SameTarget: {
        std::vector<std::string> others;
        // With the names a.mp3 and b.mp3, More 3 and the target c.mp3 this gives "would get the
        // same name as a.mp3, b.mp3 and 3 more (c.mp3); not renamed".
        for (const auto& name : f.Names) others.push_back(Printable(name));
        std::string text = "would get the same name as " + Joined(others, ", ");
        if (f.More > 0) text += " and " + std::to_string(f.More) + " more";
        return text + " (" + Printable(f.To) + "); not renamed";
    }
    case TJobProblem::RenameFailed:
        // Uses the error number kept in the file's result, since errno itself may have changed by
        // the time the job is reported.
        return "cannot be renamed to " + Printable(f.To) + " (" + std::strerror(f.Errno) + ")";
    case TJobProblem::ChangedMeanwhile: return "the tag was changed by another program meanwhile; not renamed";
    case TJobProblem::ConvertLoses: {
        const std::string version = TargetVersion(task);
        // Both kinds of loss can apply to one file; each becomes a phrase of its own and "; "
        // joins them.
        std::vector<std::string> lost;
        if (!f.Names.empty()) lost.push_back("frames that " + version + " cannot hold: " + Joined(f.Names, ", "));
        if (!f.Clashing.empty())
            lost.push_back("frames that would merge with others in " + version + ": " + Joined(f.Clashing, ", "));
        return Joined(lost, "; ") + "; not converted, --drop leaves them out";
    }
    // This is the version of the file's own tag, not the target that TargetVersion gives.
    case TJobProblem::ConvertVersion: return "ID3v2." + std::to_string(f.TagVersion) + " cannot be converted";
    case TJobProblem::Cancelled: return "stopped before this file; not written";
    }
    return "";
}

void ReportJob(TReporter& report, const TJobTask& task, const std::vector<TJobFile>& files) {
    for (const auto& f : files) {
        switch (f.State) {
        case TJobState::Planned:
        // Planned and Written share their wording; in JSON, TReporter chooses "would change" or
        // "changed" from the DryRun option, not from this state.
        case TJobState::Written: ReportChanged(report, task, f); break;
        case TJobState::Unchanged: report.Unchanged(f.Path, SameText(f, task)); break;
        // Skipped and Failed both write to the error stream and make the status 1. They differ
        // only in the "action" of the JSON object.
        case TJobState::Failed:
            // A name that does not match is passed over rather than failed.
            if (f.Problem == TJobProblem::NoMatch) report.Skipped(f.Path, JobProblemText(f, task));
            else report.Failed(f.Path, JobProblemText(f, task));
            break;
        }
    }
}

}  // namespace klingmark::cli
