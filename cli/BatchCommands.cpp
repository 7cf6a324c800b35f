// The album commands: tags from file names, file names from tags, track numbers, and
// converting tags to another ID3v2 version. Every one of them changes files through the
// engine's edit path (EditTagFile), as `set` does: renaming too, under the file's lock.
#include "BatchCommands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>

#include "Cli.h"
#include "JsonWriter.h"
#include "NamePatterns.h"
#include "TagConvert.h"
#include "TagFile.h"

namespace klingmark::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWriteForceHelp = "Write also tags that could not be read completely";

struct TCommonOptions {
    std::vector<std::string> Paths;
    bool Recursive = false;
    bool DryRun = false;
    bool Json = false;
    bool Force = false;
};

// One line (or JSON object) per file on out, failures also on err; keeps the exit status.
class TReporter {
public:
    TReporter(std::ostream& out, std::ostream& err, const TCommonOptions& options)
        : Out(out), Err(err), Options(options) {}

    void Changed(const std::string& file, const std::string& line, const Json& oldValue, const Json& newValue) {
        if (Options.Json) {
            Json o;
            o["file"] = file;
            o["action"] = Options.DryRun ? "would change" : "changed";
            o["old"] = oldValue;
            o["new"] = newValue;
            Print(o);
        } else {
            Out << line << "\n";
        }
    }
    void Unchanged(const std::string& file, const std::string& why) {
        if (Options.Json) {
            Json o;
            o["file"] = file;
            o["action"] = "unchanged";
            Print(o);
        } else {
            Out << Printable(file) << ": unchanged" << (why.empty() ? "" : " (" + why + ")") << "\n";
        }
    }
    void Failed(const std::string& file, const std::string& error) { Problem(file, "failed", error); }
    // folderAndReason: "folder: the system's reason", as the walk gives it.
    void FolderNotRead(const std::string& folderAndReason) {
        Bad = true;
        Err << "klingmark-cli: " << Printable(folderAndReason) << " (folder not read)\n";
    }
    void Skipped(const std::string& file, const std::string& why) { Problem(file, "skipped", why); }

    int Status() const { return Bad ? 1 : 0; }

private:
    void Problem(const std::string& file, const char* action, const std::string& error) {
        Bad = true;
        Err << "klingmark-cli: " << Printable(file) << ": " << error << "\n";
        if (Options.Json) {
            Json o;
            o["file"] = file;
            o["action"] = action;
            o["error"] = error;
            Print(o);
        }
    }
    void Print(const Json& o) {
        std::string line;
        AppendJson(line, o);
        Out << line << "\n";
    }
    // As the library's compact dump, but strings (file names among them) are written so that
    // bytes that are not UTF-8 stay told apart.
    static void AppendJson(std::string& out, const Json& value) {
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
                AppendJson(out, item);
            }
            out += '}';
        } else {
            out += value.dump();
        }
    }

    std::ostream& Out;
    std::ostream& Err;
    const TCommonOptions& Options;
    bool Bad = false;
};

// The files the arguments name, folders expanded with --recursive. Each folder that cannot be
// listed is named as a failure; complete tells whether every folder was listed.
std::vector<std::string> ExpandPaths(const TCommonOptions& options, TReporter& report, bool* complete = nullptr) {
    std::vector<std::string> files;
    if (complete) *complete = true;
    for (const auto& p : options.Paths) {
        std::error_code ec;
        if (options.Recursive && fs::is_directory(p, ec)) {
            std::vector<std::string> unreadable;
            auto found = CollectMp3Files(p, &unreadable);
            files.insert(files.end(), found.begin(), found.end());
            for (const auto& folder : unreadable) report.FolderNotRead(folder);
            if (complete && !unreadable.empty()) *complete = false;
        } else {
            files.push_back(p);
        }
    }
    return files;
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string s;
    for (const auto& item : items) s += (s.empty() ? "" : separator) + item;
    return s;
}

int UsageError(std::ostream& err, const std::string& command, const std::string& message) {
    err << "klingmark-cli: " << command << ": " << message << "\nRun 'klingmark-cli " << command
        << " --help' for usage.\n";
    return 2;
}

// ---- tag-from-name ----

int TagFromName(const TCommonOptions& options, const std::string& patternText, std::ostream& out, std::ostream& err) {
    TNamePattern pattern;
    std::string error;
    if (!ParseNamePattern(patternText, pattern, error)) return UsageError(err, "tag-from-name", error);
    TReporter report(out, err, options);
    for (const auto& file : ExpandPaths(options, report)) {
        const auto subject = NameSubject(file, pattern.Folders);
        // Bytes that are not UTF-8 would reach the tag as U+FFFD: the name cannot be told.
        if (subject && !IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(subject->data()), subject->size())) {
            report.Failed(file, Quoted(*subject) + " is not valid UTF-8, so its fields cannot be read; left alone");
            continue;
        }
        const auto matched = subject ? MatchNamePattern(pattern, *subject) : std::nullopt;
        if (!matched) {
            report.Skipped(file, (subject ? Quoted(*subject) : std::string("the name")) +
                                     " does not match the pattern; left alone");
            continue;
        }
        Json oldValues = Json::object(), newValues = Json::object();
        std::vector<std::string> changes;
        const TEditOutcome outcome = EditTagFile(file, options.Force, options.DryRun, [&](TID3v2Tag& tag, std::string& refusal) {
            // A matched year the tag cannot hold would be deleted; only --force lets it go.
            for (const auto& [field, text] : *matched)
                if (!options.Force && TagFields[field].Set == &TID3v2Tag::SetYear)
                    refusal = DroppedYearProblem(text, tag.Version);
            if (!refusal.empty()) return false;
            std::vector<std::string> before;
            for (const auto& [field, text] : *matched) before.push_back(Utf16ToUtf8((tag.*TagFields[field].Get)()));
            for (const auto& [field, text] : *matched) (tag.*TagFields[field].Set)(Utf8ToUtf16(text));
            for (size_t i = 0; i < matched->size(); ++i) {
                const size_t field = (*matched)[i].first;
                const std::string after = Utf16ToUtf8((tag.*TagFields[field].Get)());
                oldValues[FieldOptionName(field)] = before[i];
                newValues[FieldOptionName(field)] = after;
                if (after != before[i])
                    changes.push_back(std::string(FieldOptionName(field)) + " " + Quoted(before[i]) + " → " + Quoted(after));
            }
            return !changes.empty();
        });
        if (!outcome.Ok) report.Failed(file, outcome.Error);
        else if (changes.empty()) report.Unchanged(file, "");
        else report.Changed(file, Printable(file) + ": " + Joined(changes, ", "), oldValues, newValues);
    }
    out.flush();
    return report.Status();
}

// ---- rename ----

// Where the pattern puts the file step.From whose tag is tag; fails the step with the reason.
void PlanRename(TRenameStep& step, const TNamePattern& pattern, const TID3v2Tag& tag,
                const std::optional<std::string>& emptyText) {
    const TExpandedName name = ExpandNamePattern(
        pattern, [&](size_t field) { return Utf16ToUtf8((tag.*TagFields[field].Get)()); }, emptyText);
    const fs::path path(step.From);
    const std::string newName = name.Name + path.extension().string();
    if (!name.EmptyFields.empty()) {
        step.Ok = false;
        step.Error = "no " + Joined(name.EmptyFields, ", ") + " in the tag; not renamed (--empty TEXT fills empty fields)";
    } else if (name.Name.empty() || newName == "." || newName == "..") {
        step.Ok = false;
        step.Error = "the pattern gives no usable name; not renamed";
    } else if (newName.size() > 255) {
        step.Ok = false;
        step.Error = "the new name would be longer than 255 bytes; not renamed";
    } else {
        step.To = (path.parent_path() / newName).string();
        step.Unchanged = path.filename().string() == newName;
    }
}

int Rename(const TCommonOptions& options, const std::string& patternText, const std::optional<std::string>& emptyText,
           std::ostream& out, std::ostream& err) {
    TNamePattern pattern;
    std::string error;
    if (!ParseNamePattern(patternText, pattern, error)) return UsageError(err, "rename", error);
    if (pattern.Folders > 0)
        return UsageError(err, "rename", "files are renamed within their folders: the pattern must not hold \"/\"");
    TReporter report(out, err, options);
    // First every new name, so that two files given one name both keep theirs; the read goes
    // through the edit path so that its gate (an interrupted write, a tag not read completely)
    // is the one every writer passes.
    std::vector<TRenameStep> steps;
    for (const auto& file : ExpandPaths(options, report)) {
        TRenameStep step;
        step.From = file;
        const TEditResult read = klingmark::EditTagFile(file, EditOptions(options.Force, true), [&](TEdit& edit) {
            PlanRename(step, pattern, edit.Tag, emptyText);
        });
        if (!read.Ok()) {
            step.Ok = false;
            step.Error = EditFailureText(read);
        }
        steps.push_back(step);
    }
    CheckRenameTargets(steps);
    // Then each file under its lock, its tag read again: a tag that another program changed
    // meanwhile would give another name than the one checked.
    for (auto& step : steps) {
        if (options.DryRun || !step.Ok || step.Unchanged) continue;
        const TEditResult done = klingmark::EditTagFile(step.From, EditOptions(options.Force, false), [&](TEdit& edit) {
            TRenameStep now;
            now.From = step.From;
            PlanRename(now, pattern, edit.Tag, emptyText);
            if (!now.Ok || now.To != step.To) {
                edit.Error = "the tag was changed by another program meanwhile; not renamed";
                return;
            }
            edit.Action = TEditAction::Rename;
            edit.NewName = step.To;
        });
        if (done.Ok()) continue;
        step.Ok = false;
        if (done.RenameErrno == EEXIST) step.Error = Printable(step.To) + " exists; not renamed";
        else if (done.RenameErrno != 0)
            step.Error = "cannot be renamed to " + Printable(step.To) + " (" + std::strerror(done.RenameErrno) + ")";
        else step.Error = EditFailureText(done);
    }
    for (const auto& step : steps) {
        if (!step.Ok) report.Failed(step.From, step.Error);
        else if (step.Unchanged) report.Unchanged(step.From, "the name fits the pattern");
        else report.Changed(step.From, Printable(step.From) + " → " + Printable(step.To), step.From, step.To);
    }
    out.flush();
    return report.Status();
}

// ---- number ----

int Number(const TCommonOptions& options, int start, bool total, const std::string& sort, std::ostream& out,
           std::ostream& err) {
    TReporter report(out, err, options);
    bool complete = true;
    std::vector<std::string> files = ExpandPaths(options, report, &complete);
    // The total and the numbers count every file: a folder that could not be read would
    // make both wrong.
    if (!complete) {
        err << "klingmark-cli: number: nothing numbered, since a folder could not be read\n";
        return report.Status();
    }
    if (sort == "name") std::stable_sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string track = std::to_string(start + static_cast<int64_t>(i));
        if (total) track += "/" + std::to_string(files.size());
        std::string before;
        const TEditOutcome outcome = EditTagFile(files[i], options.Force, options.DryRun, [&](TID3v2Tag& tag, std::string&) {
            before = Utf16ToUtf8(tag.GetTrack());
            if (before == track) return false;
            tag.SetTrack(Utf8ToUtf16(track));
            return true;
        });
        if (!outcome.Ok) report.Failed(files[i], outcome.Error);
        else if (before == track) report.Unchanged(files[i], "");
        else report.Changed(files[i], Printable(files[i]) + ": track " + Quoted(before) + " → " + Quoted(track), before, track);
    }
    out.flush();
    return report.Status();
}

// ---- convert ----

int Convert(const TCommonOptions& options, const std::string& to, bool drop, std::ostream& out, std::ostream& err) {
    const uint8_t target = to == "2.4" ? 4 : 3;
    TReporter report(out, err, options);
    for (const auto& file : ExpandPaths(options, report)) {
        std::string unchanged;
        int from = 0;
        TConvertReport converted;
        const TEditOutcome outcome = EditTagFile(file, options.Force, options.DryRun, [&](TID3v2Tag& tag, std::string& error) {
            from = tag.Version;
            if (!tag.Exists) {
                unchanged = "no ID3v2 tag";
                return false;
            }
            if (tag.Version == target) {
                unchanged = "already ID3v2." + std::to_string(target);
                return false;
            }
            if (tag.Version < 2 || tag.Version > 4) {
                error = "ID3v2." + std::to_string(tag.Version) + " cannot be converted";
                return false;
            }
            if (tag.Frames.empty()) {
                // Writing a tag without frames would give it a blank title.
                unchanged = "the tag holds no frames";
                return false;
            }
            converted = ConvertTag(tag, target, drop);
            if (!converted.Ok) {
                const std::string version = "ID3v2." + std::to_string(target);
                std::vector<std::string> lost;
                if (!converted.Unconvertible.empty())
                    lost.push_back("frames that " + version + " cannot hold: " + Joined(converted.Unconvertible, ", "));
                if (!converted.Clashing.empty())
                    lost.push_back("frames that would merge with others in " + version + ": " +
                                   Joined(converted.Clashing, ", "));
                error = Joined(lost, "; ") + "; not converted, --drop leaves them out";
                return false;
            }
            return true;
        });
        if (!outcome.Ok) {
            report.Failed(file, outcome.Error);
            continue;
        }
        if (!unchanged.empty()) {
            report.Unchanged(file, unchanged);
            continue;
        }
        std::string line = Printable(file) + ": ID3v2." + std::to_string(from) + " → ID3v2." + std::to_string(target);
        if (!converted.Notes.empty()) line += " (" + Joined(converted.Notes, "; ") + ")";
        std::vector<std::string> leftOut = converted.Unconvertible;
        leftOut.insert(leftOut.end(), converted.Clashing.begin(), converted.Clashing.end());
        if (!leftOut.empty()) line += "; left out: " + Joined(leftOut, ", ");
        report.Changed(file, line, "2." + std::to_string(from), "2." + std::to_string(target));
    }
    out.flush();
    return report.Status();
}

void AddCommonOptions(CLI::App* command, TCommonOptions& options, const char* forceHelp) {
    command->add_flag("-r,--recursive", options.Recursive,
                      "Arguments that are folders stand for every .mp3 file below them, in name order");
    command->add_flag("--dry-run", options.DryRun, "Print what would change (old → new) and change nothing");
    command->add_flag("--json", options.Json,
                      "One JSON object per file per line: file, action, old and new, or error");
    command->add_flag("--force", options.Force, forceHelp);
}

}  // namespace

std::function<int(std::ostream&, std::ostream&)> AddBatchCommands(CLI::App& app) {
    struct TState {
        TCommonOptions Options;
        std::string Pattern, To, Sort;
        std::optional<std::string> Empty;
        int Start = 1;
        bool Total = false, Drop = false;
        CLI::App *FromName = nullptr, *Rename = nullptr, *Number = nullptr, *Convert = nullptr;
    };
    auto s = std::make_shared<TState>();

    s->FromName = app.add_subcommand("tag-from-name", "Set tag fields from the file names (and folders)");
    s->FromName->add_option("--pattern", s->Pattern,
                            "Pattern of the name without extension: %{field} takes the shortest text that "
                            "lets the rest match; \"/\" matches folders")
        ->required();
    AddCommonOptions(s->FromName, s->Options,
                     "Write also tags that could not be read completely, and years the year rule would delete");
    s->FromName->add_option("FILE", s->Options.Paths, "MP3 files (or folders with --recursive)")->required();
    s->FromName->footer("Fields are named as the options of set: %{title}, %{artist}, %{album}, %{track}, "
                        "%{year}, %{genre}, %{original-artist}, ...\n"
                        "Example: klingmark-cli tag-from-name --pattern \"%{artist}/%{album}/%{track} - %{title}\" "
                        "-r ~/Music/Anna");

    s->Rename = app.add_subcommand("rename", "Rename files after their tags, within their folders");
    s->Rename->add_option("--pattern", s->Pattern,
                          "The new name without extension; %{track:2} is the track number with at least two digits")
        ->required();
    s->Rename->add_option_function<std::string>("--empty", [s](const std::string& v) { s->Empty = v; },
                                               "Text for fields that are empty (else such a file fails)");
    AddCommonOptions(s->Rename, s->Options,
                     "Rename also files whose tag could not be read completely, or that an interrupted write "
                     "left behind");
    s->Rename->add_option("FILE", s->Options.Paths, "MP3 files (or folders with --recursive)")->required();
    s->Rename->footer("An existing name is never replaced.\n"
                      "Example: klingmark-cli rename --pattern \"%{track:2} - %{title}\" *.mp3");

    s->Number = app.add_subcommand("number", "Set the track numbers N, N+1, ... in the order of the files");
    s->Number->add_option("--start", s->Start, "The first number (default 1)")->check(CLI::Range(0, 1000000));
    s->Number->add_flag("--total", s->Total, "Write \"n/T\", T the number of files");
    s->Number->add_option("--sort", s->Sort, "\"name\": number the files in name order")
        ->check(CLI::IsMember({"name"}));
    AddCommonOptions(s->Number, s->Options, kWriteForceHelp);
    s->Number->add_option("FILE", s->Options.Paths, "MP3 files (or folders with --recursive)")->required();
    s->Number->footer("Example: klingmark-cli number --total --sort name *.mp3");

    s->Convert = app.add_subcommand("convert", "Convert tags to ID3v2.3 or ID3v2.4 without losing frames");
    s->Convert->add_option("--to", s->To, "The target version: 2.3 or 2.4")
        ->required()
        ->check(CLI::IsMember({"2.3", "2.4"}));
    s->Convert->add_flag("--drop", s->Drop, "Leave out frames the target version cannot hold, instead of failing");
    AddCommonOptions(s->Convert, s->Options, kWriteForceHelp);
    s->Convert->add_option("FILE", s->Options.Paths, "MP3 files (or folders with --recursive)")->required();
    s->Convert->footer("Example: klingmark-cli convert --to 2.3 -r ~/Music");

    return [s](std::ostream& out, std::ostream& err) -> int {
        if (s->FromName->parsed()) return TagFromName(s->Options, s->Pattern, out, err);
        if (s->Rename->parsed()) return Rename(s->Options, s->Pattern, s->Empty, out, err);
        if (s->Number->parsed()) return Number(s->Options, s->Start, s->Total, s->Sort, out, err);
        if (s->Convert->parsed()) return Convert(s->Options, s->To, s->Drop, out, err);
        return -1;
    };
}

}  // namespace klingmark::cli
