// Command-line parsing and dispatch.
#include <CLI/CLI.hpp>
#include <csignal>
#include <ostream>

#include "BatchCommands.h"
#include "Cli.h"

namespace klingmark::cli {

int Run(int argc, char** argv, std::ostream& out, std::ostream& err) {
    // A write past the file size limit (ulimit -f) must fail like any refused write, with the
    // file left as it was and a message, not end the program in the middle of a batch.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"klingmark-cli: view and edit the ID3v2 tags of MP3 files", "klingmark-cli"};
    app.set_version_flag("--version", std::string("klingmark-cli ") + KLINGMARK_VERSION);
    app.require_subcommand(1);
    app.footer("Run 'klingmark-cli COMMAND --help' for a command's options.\n"
               "Exit status: 0 ok, 1 a file failed (named on stderr), 2 usage error.\n"
               "The JSON keys of 'show --json' are described in the manual page: man klingmark-cli");

    ShowOptions showOptions;
    std::vector<std::string> showPaths;
    CLI::App* show = app.add_subcommand("show", "Show the tag and stream facts of MP3 files");
    show->add_flag("--json", showOptions.Json, "One JSON object per file per line");
    show->add_flag("-r,--recursive", showOptions.Recursive,
                   "Arguments are folders: show every .mp3 file below them, in name order");
    show->add_option("FILE", showPaths, "Files (or folders with --recursive)")->required();

    auto runEditCommand = AddEditCommands(app);
    auto runBatchCommand = AddBatchCommands(app);
    auto runUndoCommand = AddUndoCommand(app);
    auto keepsJournal = AddNoJournalOptions(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        out << app.version() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        // Subcommand help requests come through here as well.
        if (e.get_exit_code() == 0) {
            // The help of the innermost subcommand given (`picture add --help`).
            CLI::App* shown = &app;
            for (auto subs = app.get_subcommands(); !subs.empty(); subs = shown->get_subcommands())
                shown = subs.front();
            out << shown->help();
            return 0;
        }
        err << "klingmark-cli: " << e.what() << "\n" << "Run 'klingmark-cli --help' for usage.\n";
        return 2;
    }

    if (show->parsed()) return ShowFiles(showPaths, showOptions, out, err);
    if (int status = runUndoCommand(out, err); status >= 0) return status;
    // A writing command is one job of the undo journal.
    TJournalScope journal(keepsJournal(), argc, argv, err);
    if (int status = runEditCommand(out, err); status >= 0) return status;
    if (int status = runBatchCommand(out, err); status >= 0) return status;
    return 2;
}

}  // namespace klingmark::cli
