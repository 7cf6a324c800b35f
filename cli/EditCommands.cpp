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
#include "NamePatterns.h"

namespace klingmark::cli {

namespace {

// Option names of the fields, in the order of the editor's grid (the order of TagFields).
constexpr std::array<const char*, kTagFieldCount> kFieldOptions = {
    "title",     "artist",          "album",        "genre",        "track",
    "year",      "comment",         "composer",     "original-artist", "copyright",
    "encoded-by", "languages",      "software-settings", "media-type", "publisher",
    "original-release-year", "original-album-title", "original-lyricist"};

// The reason of a failed write, with the system's words and a temporary file that holds
// what the file is missing.
std::string WriteFailure(ResultCode code, const std::string& error, const std::string& keptTemp) {
    std::string text = ResultText(TResultOf::Write, code);
    if (!error.empty()) text += " (" + error + ")";
    if (!keptTemp.empty())
        text += "; the complete new content of the file is kept in " + Printable(keptTemp);
    return text;
}

// Why a file could not be opened: the system's words, or "no such file".
std::string OpenFailure(ResultCode code, const std::string& error) {
    if (code == TAGERR_NOFILE) return "no such file";
    return error.empty() ? ResultText(TResultOf::Write, code) : error;
}

void Report(std::ostream& err, const std::string& file, const std::string& text) {
    err << "klingmark-cli: " << Printable(file) << ": " << text << "\n";
}

// Why frame index of the tag is no picture frame to work on; empty when it is one.
std::string PictureFrameProblem(TID3v2Tag& tag, int index) {
    if (index < 0 || static_cast<size_t>(index) >= tag.Frames.size())
        return "there is no frame " + std::to_string(index) + " (the tag has " + std::to_string(tag.Frames.size()) +
               " frames)";
    TID3v2Frame& frame = *tag.Frames[static_cast<size_t>(index)];
    if (frame.GetFrameType() != IDv2_PICTURE)
        return "frame " + std::to_string(index) + " (" + frame.IDString + ") is not a picture frame";
    return "";
}

std::string LowerExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A picture file for a new frame: a regular file with something in it.
bool ReadPictureFile(const std::string& path, TMemoryStream& into, std::ostream& err) {
    try {
        TFileStream file(path, TFileMode::Read);
        const int64_t size = file.Size();
        if (size == 0) {
            Report(err, path, "the picture file is empty");
            return false;
        }
        into.Bytes().resize(static_cast<size_t>(size));
        file.ReadExactly(into.Bytes().data(), size);
        return true;
    } catch (const ENotRegularFile&) {
        Report(err, path, "not a regular file");
    } catch (const EStreamError& e) {
        Report(err, path, "cannot be read (" + std::string(e.Errno ? std::strerror(e.Errno) : e.what()) + ")");
    } catch (const std::exception& e) {
        Report(err, path, "cannot be read (" + std::string(e.what()) + ")");
    }
    return false;
}

bool WriteWholeFile(const std::string& path, const TBuffer& bytes, std::ostream& err) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        Report(err, path, std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Report(err, path, std::strerror(n < 0 ? errno : EIO));
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        Report(err, path, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

const char* FieldOptionName(size_t field) { return kFieldOptions.at(field); }

std::string Printable(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        if (const char* named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr) {
            out += named;
            ++i;
            continue;
        }
        // A whole UTF-8 sequence stays as it is; anything else is shown as \xHH.
        size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length > 1 && (i + length > n || !IsWellFormedUtf8(p + i, length))) length = 0;
        // C1 control characters (U+0080..U+009F) act as escapes on some terminals too.
        if (length == 2 && c == 0xC2 && p[i + 1] < 0xA0) length = 0;
        if (length == 1 && (c < 0x20 || c == 0x7F)) length = 0;
        if (length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

std::string EditFailureText(const TEditResult& result) {
    switch (result.Status) {
    case TEditStatus::Done:
    case TEditStatus::Unchanged: return "";
    case TEditStatus::NotOpened: return OpenFailure(result.Code, result.Error);
    case TEditStatus::InterruptedWrite:
        return "an interrupted write left the complete new content of this file in " +
               Printable(result.InterruptedWrite) + "; move it over the file (or delete it) first; --force writes anyway";
    case TEditStatus::IncompleteRead: {
        const std::string reason = IncompleteReadReason(result.ReadResult, result.TagExists, result.UnreadLength);
        if (result.ReadResult == TAGERR_NONE) return reason + "; --force overwrites them";
        return "the tag could not be read completely (" + reason + "); not written, --force writes it anyway";
    }
    case TEditStatus::ChangeRefused: return result.Error;
    case TEditStatus::Failed: return WriteFailure(result.Code, result.Error, result.KeptTemp);
    }
    return result.Error;
}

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
    const TEditResult result = klingmark::EditTagFile(file, EditOptions(force, dryRun), [&](TEdit& edit) {
        if (change(edit.Tag, edit.Error)) edit.Action = TEditAction::WriteTag;
    });
    TEditOutcome outcome;
    outcome.Ok = result.Ok();
    outcome.Written = result.Changed() && !dryRun;
    outcome.Error = EditFailureText(result);
    return outcome;
}

namespace {

// Runs one file's edit and names its failure on err; true when it succeeded.
bool Edit(const std::string& file, bool force, std::ostream& err,
          const std::function<bool(TID3v2Tag& tag, std::string& error)>& change) {
    const TEditOutcome outcome = EditTagFile(file, force, false, change);
    if (!outcome.Ok) Report(err, file, outcome.Error);
    return outcome.Ok;
}

}  // namespace

int SetFields(const std::vector<std::string>& files, const TFieldValues& values, bool force, std::ostream& err) {
    int status = 0;
    for (const auto& file : files) {
        const bool ok = Edit(file, force, err, [&](TID3v2Tag& tag, std::string& error) {
            // A year the tag cannot hold would be deleted without a word; only --force lets it go.
            for (size_t i = 0; i < values.size() && !force; ++i)
                if (values[i] && TagFields[i].Set == &TID3v2Tag::SetYear)
                    error = DroppedYearProblem(*values[i], tag.Version);
            if (!error.empty()) return false;
            for (size_t i = 0; i < values.size(); ++i)
                if (values[i]) (tag.*TagFields[i].Set)(Utf8ToUtf16(*values[i]));
            return true;
        });
        if (!ok) status = 1;
    }
    return status;
}

int RemoveTags(const std::vector<std::string>& files, bool force, std::ostream& err) {
    int status = 0;
    for (const auto& file : files) {
        bool exists = true;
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
        status = 1;
    }
    return status;
}

int AddPicture(const std::string& file, const std::string& image, int pictureType,
               const std::optional<std::string>& description, bool force, std::ostream& err) {
    const std::string ext = LowerExtension(image);
    std::string mime;
    if (ext == ".png") mime = "image/png";
    else if (ext == ".jpg" || ext == ".jpeg") mime = "image/jpeg";
    else {
        Report(err, image, "not a picture file (.png, .jpg or .jpeg)");
        return 2;
    }
    TMemoryStream bytes;
    if (!ReadPictureFile(image, bytes, err)) return 1;
    const bool ok = Edit(file, force, err, [&](TID3v2Tag& tag, std::string&) {
        // As the window does: without a description of its own a picture is described by its MIME text.
        AppendPictureFrame(tag, mime, static_cast<uint8_t>(pictureType), Utf8ToUtf16(description ? *description : mime),
                           bytes);
        return true;
    });
    return ok ? 0 : 1;
}

int ExtractPicture(const std::string& file, int index, const std::string& outFile, std::ostream& out,
                   std::ostream& err) {
    TTagFile tagFile;
    const ResultCode code = tagFile.OpenForRead(file);
    if (!tagFile.IsOpen()) {
        Report(err, file, OpenFailure(code, tagFile.Error));
        return 1;
    }
    if (!tagFile.LockNote.empty()) Report(err, file, tagFile.LockNote);
    if (std::string problem = PictureFrameProblem(tagFile.Tag, index); !problem.empty()) {
        Report(err, file, problem);
        return 1;
    }
    TMemoryStream bytes;
    if (!tagFile.Tag.Frames[static_cast<size_t>(index)]->GetPicture(bytes).Ok) {
        Report(err, file, "frame " + std::to_string(index) + " holds no complete picture");
        return 1;
    }
    tagFile.Close();
    if (outFile == "-") {
        out.write(reinterpret_cast<const char*>(bytes.Bytes().data()), static_cast<std::streamsize>(bytes.Size()));
        out.flush();
        return out ? 0 : 1;
    }
    return WriteWholeFile(outFile, bytes.Bytes(), err) ? 0 : 1;
}

int RemovePicture(const std::string& file, int index, bool force, std::ostream& err) {
    const bool ok = Edit(file, force, err, [&](TID3v2Tag& tag, std::string& error) {
        error = PictureFrameProblem(tag, index);
        if (!error.empty()) return false;
        tag.Frames.erase(tag.Frames.begin() + index);
        return true;
    });
    return ok ? 0 : 1;
}

std::function<int(std::ostream&, std::ostream&)> AddEditCommands(CLI::App& app) {
    struct TState {
        std::vector<std::string> Files;
        TFieldValues Values;
        bool Force = false;
        std::string File, Image, Out;
        int Index = -1;
        int PictureType = 3;
        std::optional<std::string> Description;
        CLI::App *Set = nullptr, *Remove = nullptr, *Add = nullptr, *Extract = nullptr, *Drop = nullptr;
    };
    auto s = std::make_shared<TState>();

    s->Set = app.add_subcommand("set", "Set tag fields of MP3 files (an empty value deletes the field)");
    for (size_t i = 0; i < kFieldOptions.size(); ++i) {
        std::string label = kFieldOptions[i];
        std::replace(label.begin(), label.end(), '-', ' ');
        s->Set->add_option_function<std::string>(std::string("--") + kFieldOptions[i],
                                                 [s, i](const std::string& v) { s->Values[i] = v; },
                                                 "New " + label);
    }
    s->Set->add_flag("--force", s->Force,
                     "Write also tags that could not be read completely; let a --year that is no year delete it");
    s->Set->add_option("FILE", s->Files, "MP3 files")->required();

    s->Remove = app.add_subcommand("remove", "Cut the ID3v2 tag out of MP3 files");
    s->Remove->add_flag("--force", s->Force,
                        "Remove also tags that could not be read completely (never one that runs past the end "
                        "of the file)");
    s->Remove->add_option("FILE", s->Files, "MP3 files")->required();

    CLI::App* picture = app.add_subcommand("picture", "Add, extract or remove attached pictures");
    picture->require_subcommand(1);
    s->Add = picture->add_subcommand("add", "Append a picture from a .png, .jpg or .jpeg file");
    s->Add->add_option("FILE", s->File, "MP3 file")->required();
    s->Add->add_option("IMAGE", s->Image, "Picture file")->required();
    s->Add->add_option("--type", s->PictureType, "Picture type 0-20 (default 3, front cover)")
        ->check(CLI::Range(0, 255));
    s->Add->add_option_function<std::string>("--description",
                                             [s](const std::string& v) { s->Description = v; },
                                             "Description (default: the MIME type)");
    s->Add->add_flag("--force", s->Force, "Write also tags that could not be read completely");
    s->Extract = picture->add_subcommand("extract", "Save the picture of a frame to a file ('-': standard output)");
    s->Extract->add_option("FILE", s->File, "MP3 file")->required();
    s->Extract->add_option("FRAMEINDEX", s->Index, "Index in the frame list, as `show --json` lists it")
        ->required();
    s->Extract->add_option("OUT", s->Out, "Picture file to write")->required();
    s->Drop = picture->add_subcommand("remove", "Remove a picture frame");
    s->Drop->add_option("FILE", s->File, "MP3 file")->required();
    s->Drop->add_option("FRAMEINDEX", s->Index, "Index in the frame list, as `show --json` lists it")
        ->required();
    s->Drop->add_flag("--force", s->Force, "Write also tags that could not be read completely");

    return [s](std::ostream& out, std::ostream& err) -> int {
        if (s->Set->parsed()) {
            if (std::none_of(s->Values.begin(), s->Values.end(), [](const auto& v) { return v.has_value(); })) {
                err << "klingmark-cli: set: no field given\nRun 'klingmark-cli set --help' for usage.\n";
                return 2;
            }
            // A value that is not UTF-8 would reach the tag with its bad bytes as U+FFFD.
            for (size_t i = 0; i < s->Values.size(); ++i) {
                const auto& value = s->Values[i];
                if (value && !IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(value->data()), value->size())) {
                    err << "klingmark-cli: set: the value of --" << kFieldOptions[i] << " (" << Printable(*value)
                        << ") is not valid UTF-8\nRun 'klingmark-cli set --help' for usage.\n";
                    return 2;
                }
            }
            return SetFields(s->Files, s->Values, s->Force, err);
        }
        if (s->Remove->parsed()) return RemoveTags(s->Files, s->Force, err);
        if (s->Add->parsed()) return AddPicture(s->File, s->Image, s->PictureType, s->Description, s->Force, err);
        if (s->Extract->parsed()) return ExtractPicture(s->File, s->Index, s->Out, out, err);
        if (s->Drop->parsed()) return RemovePicture(s->File, s->Index, s->Force, err);
        return -1;
    };
}

}  // namespace klingmark::cli
