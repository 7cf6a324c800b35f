// The editing commands: `set`, `picture add|extract|remove` and `remove`.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <ostream>
#include <unistd.h>

#include "TagEdit.h"
#include "TagFile.h"

#include "Cli.h"
#include "JobReport.h"

namespace klingmark::cli {

namespace {

// The reason of a failed write, with the system's words and a temporary file that holds
// what the file is missing.
std::string WriteFailure(ResultCode code, const std::string& error, const std::string& keptTemp) {
    // Built in up to three parts, the later two left out when their text is empty: "writing
    // failed", then " (No space left on device)", then where the new content was kept.
    std::string text = ResultText(TResultOf::Write, code);
    if (!error.empty()) text += " (" + error + ")";
    if (!keptTemp.empty())
        text += "; the complete new content of the file is kept in " + Printable(keptTemp);
    return text;
}

// Why a file could not be opened: the system's words, or "no such file".
std::string OpenFailure(ResultCode code, const std::string& error) {
    // The missing file is tested first, so it reads the same whatever the system said. Otherwise
    // the system's words win, and the code's own words stand in when there are none.
    if (code == TAGERR_NOFILE) return "no such file";
    return error.empty() ? ResultText(TResultOf::Write, code) : error;
}

// Only the file name goes through Printable here. A caller that puts another path into text must
// wrap it itself, as WriteFailure does with the temporary file.
void Report(std::ostream& err, const std::string& file, const std::string& text) {
    err << "klingmark-cli: " << Printable(file) << ": " << text << "\n";
}

// Why frame index of the tag is no picture frame to work on; empty when it is one.
std::string PictureFrameProblem(TID3v2Tag& tag, int index) {
    // Valid indexes run from 0 to size - 1: with 3 frames, index 3 gives "there is no frame 3 (the
    // tag has 3 frames)", and an empty tag refuses every index. ExtractPicture and RemovePicture
    // use the index unchecked afterwards, so they must call this first.
    if (index < 0 || static_cast<size_t>(index) >= tag.Frames.size())
        return "there is no frame " + std::to_string(index) + " (the tag has " + std::to_string(tag.Frames.size()) +
               " frames)";
    TID3v2Frame& frame = *tag.Frames[static_cast<size_t>(index)];
    if (frame.GetFrameType() != IDv2_PICTURE)
        return "frame " + std::to_string(index) + " (" + frame.IDString + ") is not a picture frame";
    return "";
}

// A picture file for a new frame: a regular file with something in it.
bool ReadPictureFile(const std::string& path, TMemoryStream& into, std::ostream& err) {
    // Failures are reported here and become false, so no exception from opening, sizing or reading
    // reaches the caller. The handlers are tried in order, hence the particular ones before
    // std::exception, which also takes a failed allocation in resize.
    try {
        TFileStream file(path, TFileMode::Read);
        const int64_t size = file.Size();
        if (size == 0) {
            Report(err, path, "the picture file is empty");
            return false;
        }
        // ReadExactly writes through a raw pointer, so the buffer must have its full size before
        // the call.
        into.Bytes().resize(static_cast<size_t>(size));
        file.ReadExactly(into.Bytes().data(), size);
        return true;
    } catch (const ENotRegularFile&) {
        Report(err, path, "not a regular file");
    } catch (const EStreamError& e) {
        // An Errno of 0 means there is no system error to put into words; then the exception's own
        // text is used.
        Report(err, path, "cannot be read (" + std::string(e.Errno ? std::strerror(e.Errno) : e.what()) + ")");
    } catch (const std::exception& e) {
        Report(err, path, "cannot be read (" + std::string(e.what()) + ")");
    }
    return false;
}

bool WriteWholeFile(const std::string& path, const TBuffer& bytes, std::ostream& err) {
    // O_TRUNC empties an existing file as soon as it is opened. ExtractPicture therefore calls
    // this only when the whole picture is already in memory.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        Report(err, path, std::strerror(errno));
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked. Of 100,000 bytes a first call might take 65,536; done
    // moves there and the next call asks for the remaining 34,464. An empty buffer skips the loop
    // and leaves an empty file.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted by a signal before anything was written: done has not moved, so the same
        // piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as a failure, or the loop could spin without progress. It sets no
        // errno, so EIO is reported in its place. The message is made before close, which may
        // change errno.
        if (n <= 0) {
            Report(err, path, std::strerror(n < 0 ? errno : EIO));
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides too. The
    // descriptor is not closed a second time after a failure.
    if (::close(fd) != 0) {
        Report(err, path, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

std::string EditFailureText(const TEditResult& result) {
    // Done and Unchanged both give the empty text, so an empty result means there is nothing to
    // report. There is no default case, which lets a compiler warn when a new status is not
    // handled here.
    switch (result.Status) {
    case TEditStatus::Done:
    case TEditStatus::Unchanged: return "";
    case TEditStatus::NotOpened: return OpenFailure(result.Code, result.Error);
    case TEditStatus::InterruptedWrite:
        return "an interrupted write left the complete new content of this file in " +
               Printable(result.InterruptedWrite) + "; move it over the file (or delete it) first; --force writes anyway";
    case TEditStatus::IncompleteRead: {
        const std::string reason = IncompleteReadReason(result.ReadResult, result.TagExists, result.UnreadLength);
        // TAGERR_NONE here means the read itself succeeded but left bytes over. The reason then
        // names them, as in "the tag holds 1,234 bytes that are not frames", and "them" refers
        // back to those bytes. Other codes name no bytes, so they need the sentence below.
        if (result.ReadResult == TAGERR_NONE) return reason + "; --force overwrites them";
        return "the tag could not be read completely (" + reason + "); not written, --force writes it anyway";
    }
    // The text that the change callback put into the edit's error, for example the one from
    // PictureFrameProblem.
    case TEditStatus::ChangeRefused: return result.Error;
    case TEditStatus::Failed: return WriteFailure(result.Code, result.Error, result.KeptTemp);
    }
    return result.Error;
}

// One --force lifts two separate refusals: that of a tag not read completely and that of a file
// with an interrupted write beside it. The journal job is looked up on each call, so the options
// must be made while the command's TJournalScope lives.
TEditOptions EditOptions(bool force, bool dryRun) {
    TEditOptions options;
    options.WriteIncomplete = force;
    options.WriteOverInterrupted = force;
    options.DryRun = dryRun;
    options.Journal = CurrentJournalJob();
    return options;
}

TEditOutcome EditTagFile(const std::string& file, bool force, bool dryRun,
                         const std::function<bool(TID3v2Tag& tag, std::string& error)>& change) {
    // The qualified name reaches the engine's function, since this one has the same name. change
    // writes its error straight into the edit. When it returns false, Action keeps its initial
    // value and no write is asked for.
    const TEditResult result = klingmark::EditTagFile(file, EditOptions(force, dryRun), [&](TEdit& edit) {
        if (change(edit.Tag, edit.Error)) edit.Action = TEditAction::WriteTag;
    });
    TEditOutcome outcome;
    outcome.Ok = result.Ok();
    // With dryRun, Written stays false whatever Changed() says, because nothing reached the file.
    outcome.Written = result.Changed() && !dryRun;
    outcome.Error = EditFailureText(result);
    return outcome;
}

int SetFields(const std::vector<std::string>& files, const TFieldValues& values, const TCommonOptions& options,
              std::ostream& out, std::ostream& err) {
    // Runs as an album job, like the commands in BatchCommands.cpp, but with the files exactly as
    // given: there is no ExpandPaths here, so folders are not walked.
    TReporter report(out, err, options);
    TFieldsJob job;
    job.Values = values;
    const TAlbumJob fields(job, JobOptions(options.Force, options.DryRun));
    ReportJob(report, fields.Task(), options.DryRun ? fields.Preview(files) : fields.Apply(files));
    out.flush();
    return report.Status();
}

int RemoveTags(const std::vector<std::string>& files, bool force, std::ostream& err) {
    int status = 0;
    for (const auto& file : files) {
        bool exists = true;
        // Works directly on the engine's edit, because cutting the tag out is an action of its own
        // and not a write of a changed tag. The callback also carries out whether there was a tag;
        // without one it asks for no action.
        const TEditResult result = klingmark::EditTagFile(file, EditOptions(force, false), [&](TEdit& edit) {
            exists = edit.Tag.Exists;
            if (exists) edit.Action = TEditAction::RemoveTag;
        });
        if (result.Ok()) {
            // Nothing to remove is not a failure.
            if (!exists || !result.Changed()) Report(err, file, "no ID3v2 tag, nothing removed");
            continue;
        }
        // A tag past the end of the file is not cut even with --force: no hint to force it.
        const bool neverCut = result.Status == TEditStatus::IncompleteRead && result.ReadResult == TAGERR_TAGPASTEND;
        Report(err, file, neverCut ? kTagPastEndNotRemoved : EditFailureText(result));
        // Stays 1 once set, while the loop goes on: one bad file among ten still leaves the other
        // nine processed.
        status = 1;
    }
    return status;
}

int AddPicture(const std::vector<std::string>& files, const std::string& image, int pictureType,
               const std::optional<std::string>& description, bool replace, const TCommonOptions& options,
               std::ostream& out, std::ostream& err) {
    TPictureJob job;
    // The type comes from the file name alone; the content is not examined here. An unsuitable
    // name counts as a usage error (2), a picture file that cannot be read as a failure (1), and
    // both end the command before any MP3 file is opened.
    job.Mime = PictureMimeByName(image);
    if (job.Mime.empty()) {
        Report(err, image, "not a picture file (.png, .jpg or .jpeg)");
        return 2;
    }
    TMemoryStream bytes;
    if (!ReadPictureFile(image, bytes, err)) return 1;
    // The bytes are moved into one shared, constant buffer, so copying the job copies a pointer
    // and not the image. The stream must not be used for the picture after this.
    job.Image = std::make_shared<const TBuffer>(std::move(bytes.Bytes()));
    // The cast loses nothing, since --type is checked to lie within 0 to 255.
    job.Type = static_cast<uint8_t>(pictureType);
    // As the window does: without a description of its own a picture is described by its MIME text.
    job.Description = description;
    job.Replace = replace;
    TReporter report(out, err, options);
    const TAlbumJob pictures(std::move(job), JobOptions(options.Force, options.DryRun));
    ReportJob(report, pictures.Task(), options.DryRun ? pictures.Preview(files) : pictures.Apply(files));
    out.flush();
    return report.Status();
}

int ExtractPicture(const std::string& file, int index, const std::string& outFile, std::ostream& out,
                   std::ostream& err) {
    TTagFile tagFile;
    const ResultCode code = tagFile.OpenForRead(file);
    // IsOpen decides, not the code: a file that opened but whose read gave another result still
    // goes on, and the frames that were read can be extracted.
    if (!tagFile.IsOpen()) {
        Report(err, file, OpenFailure(code, tagFile.Error));
        return 1;
    }
    // Only a note: it goes to err and leaves the exit status alone.
    if (!tagFile.LockNote.empty()) Report(err, file, tagFile.LockNote);
    if (std::string problem = PictureFrameProblem(tagFile.Tag, index); !problem.empty()) {
        Report(err, file, problem);
        return 1;
    }
    TMemoryStream bytes;
    // The index was checked just above, so the access is valid. An incomplete picture stops the
    // command here, before the output file is opened and an older one of that name emptied.
    if (!tagFile.Tag.Frames[static_cast<size_t>(index)]->GetPicture(bytes).Ok) {
        Report(err, file, "frame " + std::to_string(index) + " holds no complete picture");
        return 1;
    }
    // The picture is in memory by now, so the MP3 file need not stay open while the output is
    // written.
    tagFile.Close();
    // Messages go to err throughout, so out receives nothing but the picture's bytes. The flush
    // comes before the test, so that a failure of the buffered output shows in the exit status.
    if (outFile == "-") {
        out.write(reinterpret_cast<const char*>(bytes.Bytes().data()), static_cast<std::streamsize>(bytes.Size()));
        out.flush();
        return out ? 0 : 1;
    }
    return WriteWholeFile(outFile, bytes.Bytes(), err) ? 0 : 1;
}

int RemovePicture(const std::string& file, int index, bool force, std::ostream& err) {
    // The index is checked inside the edit, against the tag just read under the lock, so it fits
    // the very frames that are then written back.
    const TEditOutcome outcome = EditTagFile(file, force, false, [&](TID3v2Tag& tag, std::string& error) {
        error = PictureFrameProblem(tag, index);
        if (!error.empty()) return false;
        // Later frames move down by one: after frame 2 is removed, the former frame 3 is frame 2.
        // Several pictures are therefore best removed from the highest index down.
        tag.Frames.erase(tag.Frames.begin() + index);
        return true;
    });
    if (!outcome.Ok) Report(err, file, outcome.Error);
    return outcome.Ok ? 0 : 1;
}

std::function<int(std::ostream&, std::ostream&)> AddEditCommands(CLI::App& app) {
    // There are two places for --force: remove and picture remove use Force, while set and picture
    // add use Common.Force, because they hand the whole TCommonOptions to the job and the
    // reporter. Files serves set, remove and picture add; File and Index serve picture extract and
    // picture remove.
    struct TState {
        std::vector<std::string> Files;
        TFieldValues Values;
        bool Force = false, Replace = false;
        TCommonOptions Common;
        std::string File, Image, Out;
        int Index = -1;
        int PictureType = 3;
        std::optional<std::string> Description;
        CLI::App *Set = nullptr, *Remove = nullptr, *Add = nullptr, *Extract = nullptr, *Drop = nullptr;
    };
    // Shared for the same reason as in AddBatchCommands: the options and callbacks refer to it
    // after this function has returned.
    auto s = std::make_shared<TState>();

    s->Set = app.add_subcommand("set", "Set tag fields of MP3 files (an empty value deletes the field)");
    // One option per entry of the field table, so a new field appears here by itself. The index
    // ties the option to its place in Values, and the label is its name with spaces:
    // "original-artist" is described as "New original artist".
    for (size_t i = 0; i < kTagFieldCount; ++i) {
        std::string label = FieldOptionName(i);
        std::replace(label.begin(), label.end(), '-', ' ');
        // The callback gives Values[i] a value only when the option is used. That keeps a field
        // not named, which stays as it is, apart from one given as empty, which is deleted. The
        // index is captured by value because the loop variable is gone when parsing starts.
        s->Set->add_option_function<std::string>(std::string("--") + FieldOptionName(i),
                                                 [s, i](const std::string& v) { s->Values[i] = v; },
                                                 "New " + label);
    }
    s->Set->add_flag("--force", s->Common.Force,
                     "Write also tags that could not be read completely; let a --year that is no year delete it");
    s->Set->add_flag("--dry-run", s->Common.DryRun, "Print what would change (old → new) and change nothing");
    s->Set->add_flag("--json", s->Common.Json, "One JSON object per file per line: file, action, old and new, or error");
    s->Set->add_option("FILE", s->Files, "MP3 files")->required();

    s->Remove = app.add_subcommand("remove", "Cut the ID3v2 tag out of MP3 files");
    s->Remove->add_flag("--force", s->Force,
                        "Remove also tags that could not be read completely (never one that runs past the end "
                        "of the file)");
    s->Remove->add_option("FILE", s->Files, "MP3 files")->required();

    CLI::App* picture = app.add_subcommand("picture", "Add, extract or remove attached pictures");
    // "picture" alone is refused while parsing, so the function returned below needs no branch for
    // it.
    picture->require_subcommand(1);
    s->Add = picture->add_subcommand("add", "Append a picture from a .png, .jpg or .jpeg file to MP3 files");
    // "FILE... IMAGE": one list, the picture file last.
    s->Add->add_option("FILE", s->Files, "MP3 files, then the picture file (IMAGE)")->required()->expected(2, -1);
    s->Add->footer("The MP3 files come first, the picture file last: FILE... IMAGE.\n"
                   "Example: klingmark-cli picture add --replace *.mp3 cover.jpg");
    s->Add->add_option("--type", s->PictureType, "Picture type 0-20 (default 3, front cover)")
        ->check(CLI::Range(0, 255));
    s->Add->add_option_function<std::string>("--description",
                                             [s](const std::string& v) { s->Description = v; },
                                             "Description (default: the MIME type)");
    s->Add->add_flag("--replace", s->Replace, "Remove the pictures of the same type first (else the picture is added)");
    s->Add->add_flag("--force", s->Common.Force, "Write also tags that could not be read completely");
    s->Add->add_flag("--dry-run", s->Common.DryRun, "Print what would change and change nothing");
    s->Add->add_flag("--json", s->Common.Json, "One JSON object per file per line: file, action, old and new, or error");
    s->Extract = picture->add_subcommand("extract", "Save the picture of a frame to a file ('-': standard output)");
    s->Extract->add_option("FILE", s->File, "MP3 file")->required();
    // Counts all frames of the tag from 0, not only the pictures, so a tag's first picture may
    // well have index 5.
    s->Extract->add_option("FRAMEINDEX", s->Index, "Index in the frame list, as `show --json` lists it")
        ->required();
    s->Extract->add_option("OUT", s->Out, "Picture file to write")->required();
    s->Drop = picture->add_subcommand("remove", "Remove a picture frame");
    s->Drop->add_option("FILE", s->File, "MP3 file")->required();
    s->Drop->add_option("FRAMEINDEX", s->Index, "Index in the frame list, as `show --json` lists it")
        ->required();
    s->Drop->add_flag("--force", s->Force, "Write also tags that could not be read completely");

    // Runs after parsing, like the function AddBatchCommands returns, and gives -1 when the
    // command parsed is none of these five.
    return [s](std::ostream& out, std::ostream& err) -> int {
        if (s->Set->parsed()) {
            // CLI11 sees each field option as optional, so a set without one parses; it is refused
            // here as a usage error.
            if (std::none_of(s->Values.begin(), s->Values.end(), [](const auto& v) { return v.has_value(); })) {
                err << "klingmark-cli: set: no field given\nRun 'klingmark-cli set --help' for usage.\n";
                return 2;
            }
            // A value that is not UTF-8 would reach the tag with its bad bytes as U+FFFD.
            for (size_t i = 0; i < s->Values.size(); ++i) {
                // All values are checked before SetFields opens a file, so one bad value leaves
                // every file unchanged. Fields not given are skipped, and the message names the
                // option that holds the bad value.
                const auto& value = s->Values[i];
                if (value && !IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(value->data()), value->size())) {
                    err << "klingmark-cli: set: the value of --" << FieldOptionName(i) << " (" << Printable(*value)
                        << ") is not valid UTF-8\nRun 'klingmark-cli set --help' for usage.\n";
                    return 2;
                }
            }
            s->Common.QuietChanges = true;
            return SetFields(s->Files, s->Values, s->Common, out, err);
        }
        if (s->Remove->parsed()) return RemoveTags(s->Files, s->Force, err);
        if (s->Add->parsed()) {
            // From "a.mp3 b.mp3 cover.jpg" the last becomes the image and the first two stay in
            // Files. The option demands at least two entries, so one MP3 file is left after
            // pop_back. This changes the shared state, so the function is good for one run per
            // parse.
            s->Image = s->Files.back();
            s->Files.pop_back();
            s->Common.QuietChanges = true;
            return AddPicture(s->Files, s->Image, s->PictureType, s->Description, s->Replace, s->Common, out, err);
        }
        if (s->Extract->parsed()) return ExtractPicture(s->File, s->Index, s->Out, out, err);
        if (s->Drop->parsed()) return RemovePicture(s->File, s->Index, s->Force, err);
        return -1;
    };
}

}  // namespace klingmark::cli
