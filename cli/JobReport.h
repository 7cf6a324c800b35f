// How the album and editing commands report each file (a line, or a JSON object per line),
// and the English words of a job's outcome for a file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "AlbumJobs.h"
#include "Cli.h"
#include "JsonWriter.h"

namespace klingmark::cli {

// As the JSON library's compact dump, but strings (file names among them) are written so
// that bytes that are not UTF-8 stay told apart.
void AppendJsonValue(std::string& out, const Json& value);

struct TCommonOptions {
    std::vector<std::string> Paths;
    bool Recursive = false;
    bool DryRun = false;
    bool Json = false;
    bool Force = false;
    // Files that changed are named only with --dry-run or --json (set, picture add).
    bool QuietChanges = false;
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
        } else if (!Options.QuietChanges || Options.DryRun) {
            Out << line << "\n";
        }
    }
    void Unchanged(const std::string& file, const std::string& why) {
        if (Options.Json) {
            Json o;
            o["file"] = file;
            o["action"] = "unchanged";
            Print(o);
        } else if (!Options.QuietChanges || Options.DryRun) {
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
        AppendJsonValue(line, o);
        Out << line << "\n";
    }

    std::ostream& Out;
    std::ostream& Err;
    const TCommonOptions& Options;
    bool Bad = false;
};

// The files the arguments name, folders expanded with --recursive. Each folder that cannot be
// listed is named as a failure; complete tells whether every folder was listed.
std::vector<std::string> ExpandPaths(const TCommonOptions& options, TReporter& report, bool* complete = nullptr);

std::string Quoted(const std::string& text);
std::string Joined(const std::vector<std::string>& items, const std::string& separator);
int UsageError(std::ostream& err, const std::string& command, const std::string& message);

// The job options of a command's --force: write tags not read completely, write over a
// pending interrupted write, and let a year the tag cannot hold go.
TJobOptions JobOptions(bool force, bool dryRun);
// Why the job could not do file, in words without the program's and the file's name.
std::string JobProblemText(const TJobFile& file, const TJobTask& task);
// Reports every file of a job that ran (or, with --dry-run, was previewed).
void ReportJob(TReporter& report, const TJobTask& task, const std::vector<TJobFile>& files);

}  // namespace klingmark::cli
