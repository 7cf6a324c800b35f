// `klingmark-cli show`: a file's tag and stream facts, readable or as JSON lines.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sched.h>
#include <mutex>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Cli.h"
#include "FolderWalk.h"
#include "JsonWriter.h"
#include "TagFile.h"

namespace klingmark::cli {

namespace fs = std::filesystem;

namespace {

// Files before subfolders, each in byte order of their names, as the window's scan walks.
// A folder that cannot be listed goes to unreadable.
void Walk(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>* unreadable) {
    const TFolderEntries entries = ListFolder(
        folder,
        [](const std::string& name) {
            std::string ext = fs::path(name).extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            return ext == ".mp3";
        },
        THiddenEntries::Listed);
    if (!entries.Readable && unreadable)
        unreadable->push_back(folder + ": " + std::error_code(entries.Error, std::generic_category()).message());
    for (const auto& name : entries.Files) files.push_back(JoinPath(folder, name));
    for (const auto& name : entries.Folders) Walk(JoinPath(folder, name), files, unreadable);
}

// One JSON line for a file, written piece by piece: a tag with a million frames must not be
// built as one document in memory first (spill takes what has been written so far).
void WriteJsonLine(std::string& out, const std::string& file, TID3v2Tag& tag, const TFileFactsResult& facts,
                   const TMpegInfo& mpeg, const std::function<void(std::string&)>& spill) {
    out += "{\"file\":";
    AppendJsonString(out, file);
    out += ",\"tag\":";
    AppendTagJson(out, tag, facts.Tag, spill);
    out += ",\"fields\":";
    AppendFieldsJson(out, tag);
    out += ",\"mpeg\":";
    AppendMpegJson(out, mpeg, facts.Mpeg);
    out += "}\n";
}

// The cores this process may run on.
size_t UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// What was read of one file, kept until the files before it have been printed.
struct TShown {
    std::string Err;
    bool Failed = false;  // the exit status becomes 1
    std::unique_ptr<TID3v2Tag> Tag;  // set when the file was read
    TMpegInfo Mpeg;
    TFileFactsResult Facts{};
};

TShown ReadOne(const std::string& file, TInterruptedWriteFinder& interruptedWrites) {
    TShown shown;
    // Opened once for both analyses, under the shared lock; a file that cannot be opened is
    // named and skipped.
    std::unique_ptr<TFileStream> stream;
    std::string error, lockNote, interrupted;
    if (OpenForReading(file, stream, error, lockNote, interrupted, &interruptedWrites) != TAGERR_NONE) {
        std::error_code ec;
        if (fs::is_directory(file, ec)) error = "is a folder (use --recursive to list its files)";
        shown.Err = "klingmark-cli: " + Printable(file) + ": " + error + "\n";
        shown.Failed = true;
        return shown;
    }
    if (!lockNote.empty()) shown.Err += "klingmark-cli: " + Printable(file) + ": " + lockNote + "\n";
    if (!interrupted.empty()) {
        shown.Err += "klingmark-cli: " + Printable(file) + ": an interrupted write left the complete new content " +
                     "of this file in " + Printable(interrupted) + "\n";
        shown.Failed = true;
    }
    shown.Tag = std::make_unique<TID3v2Tag>();
    shown.Facts = ReadFileFacts(*stream, *shown.Tag, shown.Mpeg);
    return shown;
}

// Shows the files in order. Reading runs on worker threads, a few files ahead of the
// printing, so a library is read by every core while the output stays in name order and
// the memory held stays small.
class TShowQueue {
public:
    TShowQueue(const std::vector<std::string>& files, bool json)
        : FFiles(files), FJson(json), FShown(files.size()), FChunkReady((files.size() + kChunk - 1) / kChunk) {}

    int Run(std::ostream& out, std::ostream& err) {
        const size_t chunks = FChunkReady.size();
        const size_t workers = std::min({UsableCores(), kMaxWorkers, chunks});
        std::vector<std::thread> threads;
        for (size_t i = 0; workers > 1 && i < workers; ++i) threads.emplace_back([this] { Work(); });
        int status = 0;
        bool first = true;
        std::string batch;
        const auto spill = [&out](std::string& text) {
            out << text;
            text.clear();
        };
        for (size_t i = 0; i < FFiles.size(); ++i) {
            // With one core the printing thread reads each file itself.
            if (threads.empty())
                FShown[i] = ReadGuarded(i);
            else if (i % kChunk == 0)
                WaitForChunk(i / kChunk);
            TShown shown = std::move(FShown[i]);
            FShown[i] = TShown{};
            if (!shown.Err.empty()) {
                spill(batch);  // what came before stays before the message
                out.flush();
                err << shown.Err;
            }
            if (shown.Failed) status = 1;
            if (shown.Tag) {
                // Printed here, while the workers read on; a long line leaves in pieces.
                if (FJson) {
                    WriteJsonLine(batch, FFiles[i], *shown.Tag, shown.Facts, shown.Mpeg, spill);
                } else {
                    if (!first) batch += '\n';
                    std::ostringstream text;
                    text << FFiles[i] << "\n";
                    PrintTag(text, *shown.Tag, shown.Facts.Tag);
                    PrintFields(text, *shown.Tag);
                    PrintMpeg(text, shown.Mpeg, shown.Facts.Mpeg);
                    batch += std::move(text).str();
                }
                first = false;
            }
            if (batch.size() >= kBatch) spill(batch);
        }
        spill(batch);
        for (auto& t : threads) t.join();
        return status;
    }

private:
    // Files are handed out and handed back in chunks, so the threads meet once per chunk.
    static constexpr size_t kMaxWorkers = 4, kChunk = 16, kAheadChunks = 16, kBatch = 64 << 10;

    void Work() {
        for (;;) {
            size_t chunk;
            {
                std::unique_lock lock(FMutex);
                // Never more than a bounded stretch ahead of the printing.
                FRoom.wait(lock, [this] { return FNext >= FChunkReady.size() || FNext < FPrinted + kAheadChunks; });
                if (FNext >= FChunkReady.size()) return;
                chunk = FNext++;
            }
            const size_t to = std::min(FFiles.size(), (chunk + 1) * kChunk);
            for (size_t i = chunk * kChunk; i < to; ++i) FShown[i] = ReadGuarded(i);
            std::lock_guard lock(FMutex);
            FChunkReady[chunk] = true;
            if (chunk == FWaitingFor) FDone.notify_one();
        }
    }

    void WaitForChunk(size_t chunk) {
        std::unique_lock lock(FMutex);
        FPrinted = chunk;
        FRoom.notify_all();
        FWaitingFor = chunk;
        FDone.wait(lock, [&] { return static_cast<bool>(FChunkReady[chunk]); });
    }

    TShown ReadGuarded(size_t i) {
        try {
            return ReadOne(FFiles[i], FInterruptedWrites);
        } catch (const std::exception& e) {
            TShown shown;
            shown.Err = "klingmark-cli: " + Printable(FFiles[i]) + ": " + e.what() + "\n";
            shown.Failed = true;
            return shown;
        }
    }

    const std::vector<std::string>& FFiles;
    const bool FJson;
    TInterruptedWriteFinder FInterruptedWrites;  // one listing of each folder for all workers
    std::vector<TShown> FShown;           // each written by one worker, read after its chunk is ready
    std::vector<char> FChunkReady;        // guarded by FMutex
    std::mutex FMutex;
    std::condition_variable FDone, FRoom;
    size_t FNext = 0, FPrinted = 0, FWaitingFor = SIZE_MAX;
};

}  // namespace

std::vector<std::string> CollectMp3Files(const std::string& folder, std::vector<std::string>* unreadable) {
    std::vector<std::string> files;
    Walk(folder, files, unreadable);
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
    if (TShowQueue(files, options.Json).Run(out, err) != 0) status = 1;
    out.flush();
    return status;
}

}  // namespace klingmark::cli
