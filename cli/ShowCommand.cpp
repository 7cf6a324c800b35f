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

namespace klingmark::cli {

namespace fs = std::filesystem;

namespace {

// Names compare byte-wise, which is the order of the window's scan as well.
void Walk(const fs::path& folder, std::vector<std::string>& files) {
    std::vector<fs::path> subfolders, here;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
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
    for (auto& d : subfolders) Walk(d, files);
}

}  // namespace

std::vector<std::string> CollectMp3Files(const std::string& folder) {
    std::vector<std::string> files;
    Walk(fs::path(folder), files);
    return files;
}

int ShowFiles(const std::vector<std::string>& paths, const ShowOptions& options, std::ostream& out,
              std::ostream& err) {
    int status = 0;
    std::vector<std::string> files;
    for (const auto& p : paths) {
        std::error_code ec;
        if (options.Recursive && fs::is_directory(p, ec)) {
            auto found = CollectMp3Files(p);
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(p);
        }
    }
    bool first = true;
    for (const auto& file : files) {
        // Opened once for both analyses; a file that cannot be opened is named and skipped.
        std::unique_ptr<TFileStream> stream;
        try {
            stream = std::make_unique<TFileStream>(file, TFileMode::Read);
        } catch (const std::exception& e) {
            std::error_code ec;
            if (fs::is_directory(file, ec))
                err << "klingmark-cli: " << file << ": is a folder (use --recursive to list its files)\n";
            else
                err << "klingmark-cli: " << e.what() << "\n";
            status = 1;
            continue;
        }
        TID3v2Tag tag;
        TMpegInfo mpeg;
        const TFileFactsResult facts = ReadFileFacts(*stream, tag, mpeg);
        stream.reset();
        const ResultCode result = facts.Tag, mpegResult = facts.Mpeg;
        if (options.Json) {
            Json obj;
            obj["file"] = file;
            obj["tag"] = TagToJson(tag, result);
            obj["fields"] = FieldsToJson(tag);
            obj["mpeg"] = MpegToJson(mpeg, mpegResult);
            out << obj.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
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
