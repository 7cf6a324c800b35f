// klingmark-cli: the engine from the command line.
#pragma once

#include <array>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FieldTable.h"
#include "ID3v2Tag.h"
#include "AlbumJobs.h"
#include "Printable.h"
#include "TagEdit.h"

namespace klingmark::cli {

using Json = nlohmann::ordered_json;

// Runs the command line; returns the exit status (0 ok, 1 a file failed, 2 usage error).
int Run(int argc, char** argv, std::ostream& out, std::ostream& err);

// 8-bit text from a file (language, MIME type) as UTF-8 for output: well-formed UTF-8
// stays, anything else is read as ISO-8859-1.
std::string Bytes8ToUtf8(const std::string& bytes);

class TJsonObject;

// A result code in words, as the operation it comes from means it ("no ID3v2 tag", "writing
// failed", ...); a code without words of its own is "error" ("error 5" after a write).
std::string ResultText(TResultOf of, ResultCode code);
// Why a read left part of the tag unread, in words ("the tag holds 1,234 bytes that are not
// frames"); empty when the read was complete (see IsIncompleteRead).
std::string IncompleteReadReason(const TID3v2Tag& tag, ResultCode readResult);
std::string IncompleteReadReason(ResultCode readResult, bool tagExists, int64_t unreadLength);
// "1,234": a count with thousands separators for messages.
std::string GroupedNumber(int64_t value);

// The "tag" object of `show --json` for a tag after ReadFromFile returned result, with its
// frame list ("frames" follows the header's keys), and one frame's object of that list.
// A tag of many frames is handed to spill (when given) in pieces of about 64 KB.
void AppendTagJson(std::string& out, TID3v2Tag& tag, ResultCode result,
                   const std::function<void(std::string&)>& spill = {});
void AppendFrameJson(std::string& out, TID3v2Frame& frame);
// The readable form of the same facts.
void PrintTag(std::ostream& out, TID3v2Tag& tag, ResultCode result);

// The content keys of a frame object: "text" for text frames; "language", "description",
// "text" for comments and lyrics; "pictureOk", "mime", "pictureType", "description",
// "imageLength" for pictures.
void AddFrameContent(TJsonObject& object, TID3v2Frame& frame);
// "front cover (3)": a picture type's name and number.
std::string PictureTypeName(uint8_t type);
// One line of a frame's content for the readable form; empty when there is nothing to show.
std::string FrameSummary(TID3v2Frame& frame);
// The "fields" object: the grid keys in grid order with their texts.
void AppendFieldsJson(std::string& out, const TID3v2Tag& tag);
// The non-empty fields, readable (pictures and other frames are in the frame list).
void PrintFields(std::ostream& out, TID3v2Tag& tag);

// The "mpeg" object of `show --json` for a TMpegInfo after ReadFromFile returned result.
void AppendMpegJson(std::string& out, const TMpegInfo& info, ResultCode result);
// The stream facts as the file list shows them: play time, bit rate, sample rate, channels.
void PrintMpeg(std::ostream& out, const TMpegInfo& info, ResultCode result);
// "Stereo" (stereo and joint stereo), "Dual mono" or "Mono".
std::string ChannelModeText(uint8_t mode);

struct ShowOptions {
    bool Json = false;
    bool Recursive = false;
};
// Shows each file (and, with Recursive, every .mp3 file below each folder); returns the
// exit status.
int ShowFiles(const std::vector<std::string>& paths, const ShowOptions& options, std::ostream& out,
              std::ostream& err);
// The .mp3 files below folder, folders and files in name order, as the window's scan walks.
// Each folder that cannot be listed is added to unreadable ("folder: reason") when given.
std::vector<std::string> CollectMp3Files(const std::string& folder, std::vector<std::string>* unreadable = nullptr);


// Why the engine's edit of a file (EditTagFile in TagEdit.h) failed or was refused, in words
// for a message line; empty when it did not.
std::string EditFailureText(const TEditResult& result);
// The edit options of a command's --force and --dry-run.
TEditOptions EditOptions(bool force, bool dryRun);

// One file's edit through the engine's edit path, in the words of the command line.
struct TEditOutcome {
    bool Ok = true;        // false: the file failed or was refused; Error says why
    bool Written = false;  // the tag was written
    std::string Error;     // the reason, in words, without the program's and the file's name
};
// Opens file, takes its exclusive lock and reads its tag (with dryRun: reads under the shared
// lock and never writes), lets change edit the tag in memory, and writes it while the lock is
// still held. change returns true when the tag must be written, false when there is nothing to
// write; it fails the file by setting error. A tag that was not read completely is refused
// before change runs, unless force is given ("... ; --force overwrites them").
TEditOutcome EditTagFile(const std::string& file, bool force, bool dryRun,
                         const std::function<bool(TID3v2Tag& tag, std::string& error)>& change);

// ---- editing: set, picture add|extract|remove, remove ----
// Every failure names the file and the reason on err; the other files are still processed.
// The results are exit statuses: 0 done, 1 some file failed, 2 a usage error.

struct TCommonOptions;
// Sets the given fields in each file's tag and writes it; a tag that could not be read
// completely is written only with options.Force.
int SetFields(const std::vector<std::string>& files, const TFieldValues& values, const TCommonOptions& options,
              std::ostream& out, std::ostream& err);
// Cuts the tag out of each file; a file without a tag is reported but is no failure. A tag
// that was not read completely is cut only with force, one past the end of the file never.
int RemoveTags(const std::vector<std::string>& files, bool force, std::ostream& err);
// Appends a picture frame holding the image file (MIME type by its extension) to each file,
// after removing the pictures of its type with replace.
int AddPicture(const std::vector<std::string>& files, const std::string& image, int pictureType,
               const std::optional<std::string>& description, bool replace, const TCommonOptions& options,
               std::ostream& out, std::ostream& err);
// Writes the picture of frame index to outFile ("-": to out).
int ExtractPicture(const std::string& file, int index, const std::string& outFile, std::ostream& out,
                   std::ostream& err);
// Removes picture frame index and writes.
int RemovePicture(const std::string& file, int index, bool force, std::ostream& err);
}  // namespace klingmark::cli

namespace CLI {
class App;
}

namespace klingmark {
class TJournalJob;
}

namespace klingmark::cli {
// Registers the editing commands on app; the returned function runs the one that was parsed
// and returns its exit status, or -1 when none of them was.
std::function<int(std::ostream&, std::ostream&)> AddEditCommands(CLI::App& app);


// ---- the undo journal (UndoCommand.cpp) ----

// Registers `undo`; the returned function runs it when it was parsed, else returns -1.
std::function<int(std::ostream&, std::ostream&)> AddUndoCommand(CLI::App& app);
// Gives every writing command (set, remove, picture add|remove, tag-from-name, rename,
// number, convert) its --no-journal; the returned function gives, after parsing, the writing
// command parsed when it keeps a journal, else nullptr.
std::function<CLI::App*()> AddNoJournalOptions(CLI::App& app);
// The journal's job of the command that runs (what EditOptions passes to the edit path), or
// nullptr.
TJournalJob* CurrentJournalJob();
// Opens the journal job of command (a writing command, or nullptr for none) while it lives,
// unless it runs with --dry-run or the settings file turns the journal off, and keeps the
// files it names (with --recursive, the files below the folders it names) before any is
// written. At its end it finishes the job and warns on err
// about changes that could not be kept.
class TJournalScope {
public:
    TJournalScope(CLI::App* command, int argc, char** argv, std::ostream& err);
    ~TJournalScope();
    TJournalScope(const TJournalScope&) = delete;
    TJournalScope& operator=(const TJournalScope&) = delete;

private:
    std::unique_ptr<TJournalJob> FJob;
    std::ostream& FErr;
};

}  // namespace klingmark::cli
