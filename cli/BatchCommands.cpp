// The album commands: tags from file names, file names from tags, track numbers, and
// converting tags to another ID3v2 version. Each is a job of the jobs library (the window's
// "Mehrere Dateien bearbeiten" runs the same), which changes files through the engine's edit
// path: renaming too, under the file's lock.
#include "BatchCommands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>

#include "Cli.h"
#include "JobReport.h"

namespace klingmark::cli {

namespace fs = std::filesystem;

namespace {

// Shared by number and convert; tag-from-name and rename pass texts of their own, since their
// --force covers more than an incompletely read tag.
constexpr const char* kWriteForceHelp = "Write also tags that could not be read completely";

// Runs a job over the files the options name: with --dry-run its preview, else each file
// written; reports every file.
int RunJob(const TCommonOptions& options, TJobTask task, std::ostream& out, std::ostream& err,
           bool needEveryFolder = false, const char* command = "") {
    // The reporter is made before the paths are expanded because ExpandPaths takes it too: trouble
    // with a path and trouble with a file end up in the same Status().
    TReporter report(out, err, options);
    bool complete = true;
    const std::vector<std::string> files = ExpandPaths(options, report, &complete);
    // The total and the numbers count every file: a folder that could not be read would
    // make both wrong.
    if (needEveryFolder && !complete) {
        // Returns before a job exists, so no file has been touched. The wording fits number alone,
        // the one command that passes needEveryFolder.
        err << "klingmark-cli: " << command << ": nothing numbered, since a folder could not be read\n";
        return report.Status();
    }
    // The task is moved into the job, so from here on it is read back through job.Task(). Preview
    // and Apply give the same kind of result, which lets one ReportJob call serve both.
    const TAlbumJob job(std::move(task), JobOptions(options.Force, options.DryRun));
    ReportJob(report, job.Task(), options.DryRun ? job.Preview(files) : job.Apply(files));
    out.flush();
    return report.Status();
}

// The pattern is parsed before RunJob expands a path, so a bad pattern ends as a usage error with
// no file opened.
int TagFromName(const TCommonOptions& options, const std::string& patternText, std::ostream& out, std::ostream& err) {
    TTagFromNameJob job;
    std::string error;
    if (!ParseNamePattern(patternText, job.Pattern, error)) return UsageError(err, "tag-from-name", error);
    return RunJob(options, std::move(job), out, err);
}

int Rename(const TCommonOptions& options, const std::string& patternText, const std::optional<std::string>& emptyText,
           std::ostream& out, std::ostream& err) {
    TRenameJob job;
    std::string error;
    if (!ParseNamePattern(patternText, job.Pattern, error)) return UsageError(err, "rename", error);
    // A pattern such as "%{artist}/%{title}" parses without error, because tag-from-name uses "/"
    // to match folders; rename has to refuse it here itself.
    if (job.Pattern.Folders > 0)
        return UsageError(err, "rename", "files are renamed within their folders: the pattern must not hold \"/\"");
    // Has no value when --empty was not given, which the job must be able to tell from a given
    // text: without one, a file with an empty field fails.
    job.EmptyText = emptyText;
    return RunJob(options, std::move(job), out, err);
}

int Number(const TCommonOptions& options, int start, bool total, const std::string& sort, std::ostream& out,
           std::ostream& err) {
    TNumberJob job;
    job.Start = start;
    job.Total = total;
    // The option check lets only "name" through, and without --sort the text is empty; then the
    // files keep the order in which ExpandPaths returned them.
    job.ByName = sort == "name";
    // The one command that needs every folder. If folder A with 2 files could not be read and
    // folder B holds 3, B's files would get 1 to 3 of 3 instead of 3 to 5 of 5.
    return RunJob(options, job, out, err, true, "number");
}

int Convert(const TCommonOptions& options, const std::string& to, bool drop, std::ostream& out, std::ostream& err) {
    TConvertJob job;
    // --to is required and checked to be 2.3 or 2.4, so whatever is not "2.4" here is "2.3".
    job.Target = to == "2.4" ? 4 : 3;
    job.Drop = drop;
    return RunJob(options, job, out, err);
}

// CLI11 keeps references to these fields and fills them while parsing, so options must outlive
// this call; the callers pass the one inside TState.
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
    // One state serves all four commands, and some fields have two users: Pattern belongs to
    // tag-from-name and rename. The CLI::App pointers are not owned here; app owns the
    // subcommands, so it must still exist when the returned function runs.
    struct TState {
        TCommonOptions Options;
        std::string Pattern, To, Sort;
        std::optional<std::string> Empty;
        int Start = 1;
        bool Total = false, Drop = false;
        CLI::App *FromName = nullptr, *Rename = nullptr, *Number = nullptr, *Convert = nullptr;
    };
    // On the heap and shared, because the options registered below refer to its members after this
    // function has returned. The returned function and the --empty callback each hold a copy of
    // the pointer.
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
    // A callback instead of a bound string, so that Empty gets a value only when the option
    // appears on the command line.
    s->Rename->add_option_function<std::string>("--empty", [s](const std::string& v) { s->Empty = v; },
                                               "Text for fields that are empty (else such a file fails)");
    AddCommonOptions(s->Rename, s->Options,
                     "Rename also files whose tag could not be read completely, or that an interrupted write "
                     "left behind");
    s->Rename->add_option("FILE", s->Options.Paths, "MP3 files (or folders with --recursive)")->required();
    s->Rename->footer("An existing name is never replaced.\n"
                      "Example: klingmark-cli rename --pattern \"%{track:2} - %{title}\" *.mp3");

    s->Number = app.add_subcommand("number", "Set the track numbers N, N+1, ... in the order of the files");
    // 0 is allowed as a first number; the upper limit applies to the start, not to the numbers
    // that follow from it.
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

    // To be called after app has parsed: parsed() and the bound values are filled only then. The
    // first parsed command in this order runs, and -1 tells the caller to look elsewhere.
    return [s](std::ostream& out, std::ostream& err) -> int {
        if (s->FromName->parsed()) return TagFromName(s->Options, s->Pattern, out, err);
        if (s->Rename->parsed()) return Rename(s->Options, s->Pattern, s->Empty, out, err);
        if (s->Number->parsed()) return Number(s->Options, s->Start, s->Total, s->Sort, out, err);
        if (s->Convert->parsed()) return Convert(s->Options, s->To, s->Drop, out, err);
        return -1;
    };
}

}  // namespace klingmark::cli
