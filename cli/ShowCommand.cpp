// `klingmark-cli show`: a file's tag and stream facts, readable or as JSON lines.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "Cli.h"
#include "TagFile.h"

namespace klingmark::cli {

namespace fs = std::filesystem;

namespace {

// Names compare byte-wise, which is the order of the window's scan as well. A folder that
// cannot be listed goes to unreadable.
void Walk(const fs::path& folder, std::vector<std::string>& files, std::vector<std::string>* unreadable) {
    std::vector<fs::path> subfolders, here;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec && unreadable) unreadable->push_back(folder.string() + ": " + ec.message());
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code tec;
        if (it->is_directory(tec)) {
            if (!it->is_symlink(tec)) subfolders.push_back(it->path());
            continue;
        }
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".mp3" && it->is_regular_file(tec)) here.push_back(it->path());
    }
    std::sort(here.begin(), here.end());
    std::sort(subfolders.begin(), subfolders.end());
    for (auto& f : here) files.push_back(f.string());
    for (auto& d : subfolders) Walk(d, files, unreadable);
}

// One JSON line for a file, written piece by piece: a tag with a million frames must not be
// built as one document in memory first.
void WriteJsonLine(std::ostream& out, const std::string& file, TID3v2Tag& tag, ResultCode result,
                   const TMpegInfo& mpeg, ResultCode mpegResult) {
    const auto dump = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
    out << "{\"file\":" << dump(Json(file)) << ",\"tag\":";
    // The header facts as one object, its closing brace replaced by the frame list.
    std::string header = dump(TagHeaderToJson(tag, result));
    header.pop_back();
    out << header << ",\"frames\":[";
    std::string frames;
    for (size_t i = 0; i < tag.Frames.size(); ++i) {
        if (i > 0) frames += ',';
        AppendFrameJson(frames, *tag.Frames[i]);
        if (frames.size() >= (64 << 10)) {
            out << frames;
            frames.clear();
        }
    }
    out << frames << "]},\"fields\":" << dump(FieldsToJson(tag)) << ",\"mpeg\":" << dump(MpegToJson(mpeg, mpegResult))
        << "}\n";
}

}  // namespace

std::vector<std::string> CollectMp3Files(const std::string& folder, std::vector<std::string>* unreadable) {
    std::vector<std::string> files;
    Walk(fs::path(folder), files, unreadable);
    return files;
}

int ShowFiles(const std::vector<std::string>& paths, const ShowOptions& options, std::ostream& out,
              std::ostream& err) {
    int status = 0;
    std::vector<std::string> files;
    for (const auto& p : paths) {
        std::error_code ec;
        if (options.Recursive && fs::is_directory(p, ec)) {
            std::vector<std::string> unreadable;
            auto found = CollectMp3Files(p, &unreadable);
            files.insert(files.end(), found.begin(), found.end());
            for (const auto& folder : unreadable)
                err << "klingmark-cli: " << Printable(folder) << " (folder not read)\n";
            if (!unreadable.empty()) status = 1;
        } else {
            files.push_back(p);
        }
    }
    bool first = true;
    TInterruptedWriteFinder interruptedWrites;
    for (const auto& file : files) {
        // Opened once for both analyses, under the shared lock; a file that cannot be opened
        // is named and skipped.
        std::unique_ptr<TFileStream> stream;
        std::string error, lockNote, interrupted;
        if (OpenForReading(file, stream, error, lockNote, interrupted, &interruptedWrites) != TAGERR_NONE) {
            std::error_code ec;
            if (fs::is_directory(file, ec)) error = "is a folder (use --recursive to list its files)";
            err << "klingmark-cli: " << Printable(file) << ": " << error << "\n";
            status = 1;
            continue;
        }
        if (!lockNote.empty()) err << "klingmark-cli: " << Printable(file) << ": " << lockNote << "\n";
        if (!interrupted.empty()) {
            err << "klingmark-cli: " << Printable(file) << ": an interrupted write left the complete new content "
                << "of this file in " << Printable(interrupted) << "\n";
            status = 1;
        }
        TID3v2Tag tag;
        TMpegInfo mpeg;
        const TFileFactsResult facts = ReadFileFacts(*stream, tag, mpeg);
        stream.reset();
        const ResultCode result = facts.Tag, mpegResult = facts.Mpeg;
        if (options.Json) {
            WriteJsonLine(out, file, tag, result, mpeg, mpegResult);
        } else {
            if (!first) out << "\n";
            out << file << "\n";
            PrintTag(out, tag, result);
            PrintFields(out, tag);
            PrintMpeg(out, mpeg, mpegResult);
        }
        first = false;
    }
    out.flush();
    return status;
}

}  // namespace klingmark::cli
