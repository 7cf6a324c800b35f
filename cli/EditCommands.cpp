// The editing commands: `set`, `picture add|extract|remove` and `remove`.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <ostream>
#include <unistd.h>

#include "Cli.h"

namespace klingmark::cli {

namespace {

// Option names of the fields, in the order of the editor's grid (the order of TagFields).
constexpr std::array<const char*, 18> kFieldOptions = {
    "title",     "artist",          "album",        "genre",        "track",
    "year",      "comment",         "composer",     "original-artist", "copyright",
    "encoded-by", "languages",      "software-settings", "media-type", "publisher",
    "original-release-year", "original-album-title", "original-lyricist"};

std::string ReadReason(ResultCode code) {
    switch (code) {
    case TAGERR_NOFILE: return "no such file";
    case TAGERR_OPENREAD: return "the file cannot be read, or its tag runs past the end of the file";
    case TAGERR_READ: return "a frame runs past the end of the tag";
    case TAGERR_COMPRESSION: return "compressed ID3v2.2 tag";
    case TAGERR_OTHER: return "a frame is damaged";
    default: return "read error " + std::to_string(code);
    }
}

std::string WriteReason(ResultCode code) {
    switch (code) {
    case TAGERR_NOFILE: return "no such file";
    case TAGERR_TEMPFILE: return "a temporary file cannot be created";
    case TAGERR_OPENREAD: return "the new content could not be copied into the file";
    case TAGERR_OPENWRITE: return "the file cannot be written";
    case TAGERR_WRITE: return "writing failed";
    case TAGERR_COPY: return "copying the audio data failed";
    case TAGERR_NOTAG: return "no ID3v2 tag";
    case TAGERR_OTHER: return "the tag cannot be written";
    default: return "error " + std::to_string(code);
    }
}

void ReportWriteFailure(std::ostream& err, const std::string& file, ResultCode code, const TID3v2Tag& tag) {
    err << "klingmark-cli: " << file << ": " << WriteReason(code);
    if (!tag.LastError.empty()) err << " (" << tag.LastError << ")";
    if (!tag.LastTempFile.empty()) err << "; the data the file is missing is kept in " << tag.LastTempFile;
    err << "\n";
}

// Reads the file's tag. A tag that was not read completely is not written back (that would
// drop what could not be read) unless force is given. Returns false after naming the reason.
bool ReadForEdit(TID3v2Tag& tag, const std::string& file, bool force, std::ostream& err) {
    ResultCode code = tag.ReadFromFile(file);
    switch (code) {
    case TAGERR_NONE:
    case TAGERR_NOTAG:
    case TAGERR_VERSION:
        return true;
    case TAGERR_NOFILE:
        err << "klingmark-cli: " << file << ": no such file\n";
        return false;
    default:
        if (force) return true;
        err << "klingmark-cli: " << file << ": the tag could not be read completely (" << ReadReason(code)
            << "); not written, use --force to write it anyway\n";
        return false;
    }
}

bool Write(TID3v2Tag& tag, const std::string& file, std::ostream& err) {
    ResultCode code = tag.WriteToFile(file);
    if (code == TAGERR_NONE) return true;
    ReportWriteFailure(err, file, code, tag);
    return false;
}

// The frame at index, when it is a picture frame; names the reason otherwise.
TID3v2Frame* PictureFrame(TID3v2Tag& tag, const std::string& file, int index, std::ostream& err) {
    if (index < 0 || static_cast<size_t>(index) >= tag.Frames.size()) {
        err << "klingmark-cli: " << file << ": there is no frame " << index << " (the tag has "
            << tag.Frames.size() << " frames)\n";
        return nullptr;
    }
    TID3v2Frame* frame = tag.Frames[static_cast<size_t>(index)].get();
    if (frame->GetFrameType() != IDv2_PICTURE) {
        err << "klingmark-cli: " << file << ": frame " << index << " (" << frame->IDString
            << ") is not a picture frame\n";
        return nullptr;
    }
    return frame;
}

std::string LowerExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool ReadWholeFile(const std::string& path, TMemoryStream& into, std::ostream& err) {
    try {
        TFileStream file(path, TFileMode::Read);
        const int64_t size = file.Size();
        into.Bytes().resize(static_cast<size_t>(size));
        file.ReadExactly(into.Bytes().data(), size);
        return true;
    } catch (const std::exception& e) {
        err << "klingmark-cli: " << path << ": cannot be read (" << e.what() << ")\n";
        return false;
    }
}

bool WriteWholeFile(const std::string& path, const TBuffer& bytes, std::ostream& err) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        err << "klingmark-cli: " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err << "klingmark-cli: " << path << ": " << std::strerror(n < 0 ? errno : EIO) << "\n";
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        err << "klingmark-cli: " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

}  // namespace

const char* FieldOptionName(size_t field) { return kFieldOptions.at(field); }

int SetFields(const std::vector<std::string>& files, const TFieldValues& values, bool force, std::ostream& err) {
    int status = 0;
    for (const auto& file : files) {
        TID3v2Tag tag;
        if (!ReadForEdit(tag, file, force, err)) {
            status = 1;
            continue;
        }
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i]) (tag.*TagFields[i].Set)(Utf8ToUtf16(*values[i]));
        if (!Write(tag, file, err)) status = 1;
    }
    return status;
}

int RemoveTags(const std::vector<std::string>& files, std::ostream& err) {
    int status = 0;
    for (const auto& file : files) {
        TID3v2Tag tag;
        ResultCode code = tag.RemoveFromFile(file);
        if (code == TAGERR_NONE) continue;
        if (code == TAGERR_NOTAG) {
            // Nothing to remove is not a failure.
            err << "klingmark-cli: " << file << ": no ID3v2 tag, nothing removed\n";
            continue;
        }
        ReportWriteFailure(err, file, code, tag);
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
        err << "klingmark-cli: " << image << ": not a picture file (.png, .jpg or .jpeg)\n";
        return 2;
    }
    TMemoryStream bytes;
    if (!ReadWholeFile(image, bytes, err)) return 1;
    TID3v2Tag tag;
    if (!ReadForEdit(tag, file, force, err)) return 1;
    auto frame = std::make_unique<TID3v2Frame>(tag.Version == 2 ? "PIC" : "APIC",
                                               static_cast<TID3v2FrameVersions>(tag.Version));
    frame->ForceUnicode = tag.ForceUnicode;
    tag.Frames.push_back(std::move(frame));
    // As the window does: without a description of its own a picture is described by its MIME text.
    tag.Frames.back()->SetPicture(mime, static_cast<uint8_t>(pictureType),
                                  Utf8ToUtf16(description ? *description : mime), bytes);
    return Write(tag, file, err) ? 0 : 1;
}

int ExtractPicture(const std::string& file, int index, const std::string& outFile, std::ostream& out,
                   std::ostream& err) {
    TID3v2Tag tag;
    ResultCode code = tag.ReadFromFile(file);
    if (code == TAGERR_NOFILE) {
        err << "klingmark-cli: " << file << ": no such file\n";
        return 1;
    }
    TID3v2Frame* frame = PictureFrame(tag, file, index, err);
    if (!frame) return 1;
    TMemoryStream bytes;
    if (!frame->GetPicture(bytes).Ok) {
        err << "klingmark-cli: " << file << ": frame " << index << " holds no complete picture\n";
        return 1;
    }
    if (outFile == "-") {
        out.write(reinterpret_cast<const char*>(bytes.Bytes().data()), static_cast<std::streamsize>(bytes.Size()));
        out.flush();
        return out ? 0 : 1;
    }
    return WriteWholeFile(outFile, bytes.Bytes(), err) ? 0 : 1;
}

int RemovePicture(const std::string& file, int index, bool force, std::ostream& err) {
    TID3v2Tag tag;
    if (!ReadForEdit(tag, file, force, err)) return 1;
    if (!PictureFrame(tag, file, index, err)) return 1;
    tag.Frames.erase(tag.Frames.begin() + index);
    return Write(tag, file, err) ? 0 : 1;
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
    s->Set->add_flag("--force", s->Force, "Write also tags that could not be read completely");
    s->Set->add_option("FILE", s->Files, "MP3 files")->required();

    s->Remove = app.add_subcommand("remove", "Cut the ID3v2 tag out of MP3 files");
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
            return SetFields(s->Files, s->Values, s->Force, err);
        }
        if (s->Remove->parsed()) return RemoveTags(s->Files, err);
        if (s->Add->parsed()) return AddPicture(s->File, s->Image, s->PictureType, s->Description, s->Force, err);
        if (s->Extract->parsed()) return ExtractPicture(s->File, s->Index, s->Out, out, err);
        if (s->Drop->parsed()) return RemovePicture(s->File, s->Index, s->Force, err);
        return -1;
    };
}

}  // namespace klingmark::cli
