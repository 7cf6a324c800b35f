// The undo journal on the command line: the job of a writing command, its --no-journal, and
// `undo`.
#include <CLI/CLI.hpp>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>

#include "Cli.h"
#include "JobReport.h"
#include "JsonWriter.h"
#include "Journal.h"

namespace klingmark::cli {

namespace {

// The job of the command that runs: one command per run of the program (and per Run() of
// the tests), so one place holds it.
TJournalJob* CurrentJob = nullptr;

// The commands that change files; each gets --no-journal.
const std::vector<std::vector<std::string>> kWritingCommands = {
    {"set"}, {"remove"}, {"picture", "add"}, {"picture", "remove"}, {"tag-from-name"},
    {"rename"}, {"number"}, {"convert"}};

// Takes seconds since the epoch. Time 0 with utc gives "1970-01-01T00:00:00Z", 20 characters, well
// inside the 32-byte buffer; the local form carries no zone mark, so only the UTC form can be
// compared between machines.
std::string TimeText(int64_t time, bool utc) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm {};
    if (utc) ::gmtime_r(&t, &tm);
    else ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string FilesText(int n) { return n == 1 ? "1 file" : std::to_string(n) + " files"; }

void PrintJson(std::ostream& out, const Json& o) {
    std::string line;
    AppendJsonValue(line, o);
    out << line << "\n";
}

// Prints the jobs in the order ListJobs() hands them over. An empty journal prints nothing and
// still returns 0. The text form passes the command through Printable, while the JSON form stores
// it unchanged.
int ListJobsCommand(bool json, std::ostream& out) {
    for (const TJobInfo& job : ListJobs()) {
        if (json) {
            Json o;
            o["id"] = job.Id;
            o["time"] = TimeText(job.Time, true);
            o["what"] = job.What;
            o["files"] = job.Files;
            o["undone"] = job.Undone();
            // An id of 0 stands for no such job, so the key is left out instead of being written
            // as 0.
            if (job.UndoneBy > 0) o["undoneBy"] = job.UndoneBy;
            if (job.Undoes > 0) o["undoes"] = job.Undoes;
            PrintJson(out, o);
        } else {
            // Three cases: a job not undone adds nothing, UndoneBy 14 adds "  undone by 14", and a
            // job that is undone while UndoneBy is 0 adds a bare "  undone".
            std::string state = !job.Undone() ? "" : job.UndoneBy > 0 ? "  undone by " + std::to_string(job.UndoneBy) : "  undone";
            out << job.Id << "  " << TimeText(job.Time, false) << "  " << FilesText(job.Files) << state << "  "
                << Printable(job.What) << "\n";
        }
    }
    out.flush();
    return 0;
}

// A dry run changes the wording only for the two statuses that stand for a change to the file; the
// other three read the same either way.
const char* StatusWord(TUndoStatus status, bool dryRun) {
    switch (status) {
    case TUndoStatus::Restored: return dryRun ? "would restore" : "restored";
    case TUndoStatus::RenamedBack: return dryRun ? "would rename back" : "renamed back";
    case TUndoStatus::AlreadyOld: return "unchanged";
    case TUndoStatus::ChangedSince: return "skipped";
    case TUndoStatus::Failed: return "failed";
    }
    return "failed";
}

// Results go to out and problems to err, so the JSON lines on out stay free of messages. Returns 1
// when no job was found or when report.Ok() is false, else 0.
int UndoCommand(const TUndoOptions& options, bool json, std::ostream& out, std::ostream& err) {
    const TUndoReport report = UndoJob(options, ReadJournalSettings());
    if (!report.Found) {
        err << "klingmark-cli: undo: " << report.Error << "\n";
        return 1;
    }
    for (const TUndoFile& file : report.Files) {
        // Both modes report a problem on err. With --json the file also gets its object on out, so
        // that output covers every file of the report; the text output names only the files
        // without a problem.
        const bool problem = file.Status == TUndoStatus::ChangedSince || file.Status == TUndoStatus::Failed;
        if (problem) err << "klingmark-cli: " << Printable(file.File) << ": " << file.Error << "\n";
        if (json) {
            Json o;
            o["file"] = file.File;
            o["action"] = StatusWord(file.Status, options.DryRun);
            if (!file.OldName.empty()) o["oldName"] = file.OldName;
            if (problem) o["error"] = file.Error;
            PrintJson(out, o);
        } else if (!problem) {
            out << Printable(file.File) << ": " << StatusWord(file.Status, options.DryRun);
            if (file.Status == TUndoStatus::RenamedBack) out << " to " << Printable(file.OldName);
            if (file.Status == TUndoStatus::AlreadyOld) out << " (as before the job)";
            out << "\n";
        }
    }
    // UndoJob is above 0 when the undo itself has a job id. If job 12 was undone as job 15, the
    // line ends with the command for --job 15; without an id there is no hint.
    if (!json)
        out << (options.DryRun ? "would undo job " : "undid job ") << report.Job.Id << " ("
            << Printable(report.Job.What) << ", " << FilesText(report.Job.Files) << ")"
            << (report.UndoJob > 0 ? "; undo it with: klingmark-cli undo --job " + std::to_string(report.UndoJob) : "")
            << "\n";
    if (!report.JournalWarning.empty()) err << "klingmark-cli: warning: " << report.JournalWarning << "\n";
    out.flush();
    return report.Ok() ? 0 : 1;
}

// The command line as the journal names the job: the arguments after the program's name,
// quoted where they hold spaces, and cut after a few hundred bytes.
std::string JobName(int argc, char** argv) {
    // An empty argument is quoted as well, or it would vanish from the name. The length is tested
    // after each argument, so one very long argument is cut too; a name of exactly 300 bytes is
    // kept and the loop goes on.
    std::string what;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.find_first_of(" \t\"'") != std::string::npos || arg.empty()) arg = "\"" + arg + "\"";
        what += (what.empty() ? "" : " ") + arg;
        if (what.size() > 300) {
            what = what.substr(0, 300) + " ...";
            break;
        }
    }
    return what;
}

}  // namespace

// Null unless a TJournalScope holds an open job, for example during a dry run or with
// --no-journal, so callers must expect null. The pointer is borrowed and is valid only until that
// scope ends.
TJournalJob* CurrentJournalJob() { return CurrentJob; }

std::function<int(std::ostream&, std::ostream&)> AddUndoCommand(CLI::App& app) {
    struct TState {
        TUndoOptions Options;
        bool List = false, Json = false;
        CLI::App* Undo = nullptr;
    };
    // The parser writes into this state after this function has returned. The returned callback
    // holds a shared pointer to it, so the callback must be kept until parsing and running are
    // done.
    auto s = std::make_shared<TState>();
    s->Undo = app.add_subcommand("undo", "Undo the newest job of the undo journal (or --job ID), byte for byte");
    s->Undo->add_flag("--list", s->List, "List the jobs of the journal, newest first: id, time, files, undone, what ran");
    s->Undo->add_flag("--json", s->Json, "One JSON object per job (--list) or per file per line");
    s->Undo->add_option("--job", s->Options.Job, "The job to undo (its id in undo --list)")->check(CLI::PositiveNumber);
    s->Undo->add_flag("--dry-run", s->Options.DryRun, "Print what would be undone and change nothing");
    s->Undo->add_flag("--force", s->Options.Force,
                      "Write the old tags back also over files changed since the job, and rename those back");
    // The flag has the opposite sense of the field it sets, so it needs a callback instead of
    // being bound to the bool directly.
    s->Undo->add_flag("--no-journal", [s](int64_t) { s->Options.Journal = false; },
                      "Do not keep the undo in the journal (it cannot be undone then)");
    s->Undo->footer("An undo is a job of its own: undoing it redoes the job it undid.\n"
                    "Example: klingmark-cli undo --list; klingmark-cli undo --job 12 --dry-run");
    return [s](std::ostream& out, std::ostream& err) -> int {
        // -1 tells the caller that `undo` was not the command given; the exit codes of the command
        // itself are 0 and 1.
        if (!s->Undo->parsed()) return -1;
        if (s->List) return ListJobsCommand(s->Json, out);
        return UndoCommand(s->Options, s->Json, out, err);
    };
}

// Must run after the writing commands have been added to app, because get_subcommand throws for a
// name it does not find. All the flags share one bool, which the returned callback keeps alive.
// That callback is meant for after parsing: it gives the writing command that ran, or null when
// there was none or --no-journal was set.
std::function<CLI::App*()> AddNoJournalOptions(CLI::App& app) {
    auto noJournal = std::make_shared<bool>(false);
    std::vector<CLI::App*> commands;
    for (const auto& path : kWritingCommands) {
        CLI::App* command = &app;
        // Walks down one level per name: {"picture", "add"} goes from app to `picture` and then to
        // its `add`.
        for (const auto& name : path) command = command->get_subcommand(name);
        command->add_flag("--no-journal", *noJournal, "Change the files without keeping the old tags for undo");
        commands.push_back(command);
    }
    return [noJournal, commands]() -> CLI::App* {
        if (*noJournal) return nullptr;
        for (CLI::App* command : commands)
            if (command->parsed()) return command;
        return nullptr;
    };
}

// Every early return before Open leaves FJob null, and the destructor then does nothing. err is
// kept by reference for the final warning and must outlive the scope.
TJournalScope::TJournalScope(CLI::App* command, int argc, char** argv, std::ostream& err) : FErr(err) {
    if (!command) return;
    if (CLI::Option* dryRun = command->get_option_no_throw("--dry-run"); dryRun && dryRun->count() > 0) return;
    FJob = TJournalJob::Open(JobName(argc, argv));
    if (!FJob) return;
    CurrentJob = FJob.get();
    // The files named, and with --recursive the files below the folders named, as the
    // command walks them, are kept before the first is written: one sync for all of them
    // instead of one for each file.
    CLI::Option* named = command->get_option_no_throw("FILE");
    if (!named) return;
    CLI::Option* recursive = command->get_option_no_throw("--recursive");
    std::vector<std::string> paths = named->results();
    // `picture add FILE... IMAGE`: the picture file is read, never written.
    if (command->get_name() == "add" && !paths.empty()) paths.pop_back();
    std::vector<std::string> files;
    // Only an existing folder under --recursive is expanded. Everything else, a missing path
    // included, is passed on as named; the error_code overload keeps is_directory from throwing on
    // it.
    for (const auto& path : paths) {
        std::error_code ec;
        if (recursive && recursive->count() > 0 && std::filesystem::is_directory(path, ec)) {
            auto found = CollectMp3Files(path);
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(path);
        }
    }
    FJob->Prepare(files);
}

// CurrentJob is cleared before Finish, so nothing can reach the job through CurrentJournalJob()
// while it closes. The warning is asked for last, so one that arises in Finish is printed as well.
TJournalScope::~TJournalScope() {
    if (!FJob) return;
    CurrentJob = nullptr;
    FJob->Finish();
    if (const std::string warning = FJob->Warning(); !warning.empty())
        FErr << "klingmark-cli: warning: " << warning << "\n";
}

}  // namespace klingmark::cli
