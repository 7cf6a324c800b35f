// `klingmark-cli show`: a file's tag and stream facts, readable or as JSON lines.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sched.h>
#include <sstream>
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
// A folder that cannot be listed goes to unreadable. What each folder holds besides goes to
// interruptedWrites, which then need not list it again.
void Walk(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>* unreadable,
          TInterruptedWriteFinder* interruptedWrites) {
    const TFolderEntries entries = ListFolder(
        folder,
        [](const std::string& name) {
            std::string ext = fs::path(name).extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            return ext == ".mp3";
        },
        THiddenEntries::Listed, interruptedWrites != nullptr);
    if (!entries.Readable && unreadable)
        unreadable->push_back(folder + ": " + std::error_code(entries.Error, std::generic_category()).message());
    if (entries.Readable && interruptedWrites) interruptedWrites->Listed(folder, entries.All);
    for (const auto& name : entries.Files) files.push_back(JoinPath(folder, name));
    for (const auto& name : entries.Folders) Walk(JoinPath(folder, name), files, unreadable, interruptedWrites);
}

// One JSON line for a file, written piece by piece: a tag with a million frames must not be
// built as one document in memory first (spill takes what has been written so far).
void WriteJsonLine(std::string& out, const std::string& file, TID3v2Tag& tag, const TFileFactsResult& facts,
                   const TMpegInfo& mpeg, const std::function<void(std::string&)>& spill) {
    out += "{\"file\":";
    AppendJsonFileName(out, file);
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

// What was read of one file, kept until the files before it have been printed: its output,
// or for a tag of very many frames the tag itself, which is written out in pieces when its
// turn comes instead of being held twice.
struct TShown {
    std::string Out, Err;
    bool Failed = false;  // the exit status becomes 1
    bool Shown = false;   // the file was read
    std::unique_ptr<TID3v2Tag> Tag;
    TMpegInfo Mpeg;
    TFileFactsResult Facts{};
};

// The files of a chunk stay open until all of them are read and are then closed together
// (each with its shared lock): one system call for each run of consecutive descriptors
// instead of one per file. Descriptors are given out lowest first, so the files of a chunk
// take a run or two, more so where the reading thread has a descriptor table of its own.
class TChunkFiles {
public:
    TChunkFiles() = default;
    TChunkFiles(const TChunkFiles&) = delete;
    TChunkFiles& operator=(const TChunkFiles&) = delete;
    ~TChunkFiles() { CloseAll(); }

    void Add(int handle) { FHandles.push_back(handle); }

    void CloseAll() {
        // The handles are open, so no two are the same: a range between two of them that
        // holds no gap holds only handles of the list.
        std::sort(FHandles.begin(), FHandles.end());
        for (size_t from = 0; from < FHandles.size();) {
            size_t to = from + 1;
            while (to < FHandles.size() && FHandles[to] == FHandles[to - 1] + 1) ++to;
            if (to - from == 1 ||
                ::close_range(static_cast<unsigned>(FHandles[from]), static_cast<unsigned>(FHandles[to - 1]), 0) != 0)
                for (size_t i = from; i < to; ++i) ::close(FHandles[i]);
            from = to;
        }
        FHandles.clear();
    }

private:
    std::vector<int> FHandles;
};

// Frames up to which a tag's output is made while reading, on the reading thread.
constexpr size_t kFramesFormattedAhead = 10000;

void WriteText(std::string& out, const std::string& file, TID3v2Tag& tag, const TFileFactsResult& facts,
               const TMpegInfo& mpeg) {
    std::ostringstream text;
    text << file << "\n";
    PrintTag(text, tag, facts.Tag);
    PrintFields(text, tag);
    PrintMpeg(text, mpeg, facts.Mpeg);
    out += std::move(text).str();
}

TShown ReadOne(const std::string& file, bool json, TInterruptedWriteFinder& interruptedWrites,
               TChunkFiles& opened) {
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
    shown.Shown = true;
    shown.Tag = std::make_unique<TID3v2Tag>();
    shown.Facts = ReadFileFacts(*stream, *shown.Tag, shown.Mpeg);
    opened.Add(stream->ReleaseHandle());
    stream.reset();
    if (json && shown.Tag->Frames.size() > kFramesFormattedAhead) return shown;
    shown.Out.reserve(4096);  // a line of a usual tag, made without growing
    if (json)
        WriteJsonLine(shown.Out, file, *shown.Tag, shown.Facts, shown.Mpeg, {});
    else
        WriteText(shown.Out, file, *shown.Tag, shown.Facts, shown.Mpeg);
    shown.Tag.reset();
    return shown;
}

// Shows the files in order. Every core takes chunks of files in turn and reads them; the
// thread that completes the chunk next in line prints it and every chunk done behind it. So
// a library is read by every core while the output stays in name order, and the reading
// never runs more than a bounded stretch ahead of the printing.
class TShowQueue {
public:
    TShowQueue(const std::vector<std::string>& files, bool json, TInterruptedWriteFinder& interruptedWrites,
               std::ostream& out, std::ostream& err)
        : FFiles(files), FJson(json), FOut(out), FErr(err), FInterruptedWrites(interruptedWrites),
          FShown(std::min(files.size(), kAheadChunks * kChunk)), FChunkDone((files.size() + kChunk - 1) / kChunk) {}

    int Run() {
        const size_t workers = std::min({UsableCores(), kMaxWorkers, FChunkDone.size()});
        std::vector<std::thread> helpers;
        for (size_t i = 1; i < workers; ++i)
            helpers.emplace_back([this] {
                // A descriptor table of its own: opening and closing files no longer contend
                // with the other readers for the shared one (a thread only ever reads, and
                // closes, what it opened itself; its copies of the standard streams stay).
                ::unshare(CLONE_FILES);
                Work();
            });
        Work();
        for (auto& t : helpers) t.join();
        FOut << FBatch;
        return FStatus;
    }

private:
    static constexpr size_t kMaxWorkers = 4, kChunk = 16, kAheadChunks = 16, kBatch = 64 << 10;

    void Work() {
        for (;;) {
            size_t chunk;
            {
                std::unique_lock lock(FMutex);
                FRoom.wait(lock, [this] { return FNext >= FChunkDone.size() || FNext < FPrinted + kAheadChunks; });
                if (FNext >= FChunkDone.size()) return;
                chunk = FNext++;
            }
            const size_t to = std::min(FFiles.size(), (chunk + 1) * kChunk);
            {
                TChunkFiles opened;
                for (size_t i = chunk * kChunk; i < to; ++i) Slot(i) = ReadGuarded(i, opened);
            }
            std::unique_lock lock(FMutex);
            FChunkDone[chunk] = true;
            if (FPrinting || chunk != FPrinted) continue;
            // This thread prints, with the lock released, until it reaches a chunk not done yet.
            FPrinting = true;
            while (FPrinted < FChunkDone.size() && FChunkDone[FPrinted]) {
                const size_t from = FPrinted * kChunk, end = std::min(FFiles.size(), from + kChunk);
                lock.unlock();
                for (size_t i = from; i < end; ++i) Print(i);
                lock.lock();
                ++FPrinted;
                FRoom.notify_all();
            }
            FPrinting = false;
        }
    }

    // Where file i waits to be printed. The chunks being read or printed are at most
    // kAheadChunks in a row, the first of them the next to be printed, so no two share slots.
    TShown& Slot(size_t i) { return FShown[i % FShown.size()]; }

    void Print(size_t i) {
        TShown shown = std::move(Slot(i));
        Slot(i) = TShown{};
        const auto spill = [this](std::string& text) {
            FOut << text;
            text.clear();
        };
        if (!shown.Err.empty()) {
            spill(FBatch);  // what came before stays before the message
            FOut.flush();
            FErr << shown.Err;
        }
        if (shown.Failed) FStatus = 1;
        if (!shown.Shown) return;
        if (!FJson && FAnyShown) FBatch += '\n';
        FAnyShown = true;
        if (shown.Tag)
            WriteJsonLine(FBatch, FFiles[i], *shown.Tag, shown.Facts, shown.Mpeg, spill);
        else
            FBatch += shown.Out;
        if (FBatch.size() >= kBatch) spill(FBatch);
    }

    TShown ReadGuarded(size_t i, TChunkFiles& opened) {
        try {
            return ReadOne(FFiles[i], FJson, FInterruptedWrites, opened);
        } catch (const std::exception& e) {
            TShown shown;
            shown.Err = "klingmark-cli: " + Printable(FFiles[i]) + ": " + e.what() + "\n";
            shown.Failed = true;
            return shown;
        }
    }

    const std::vector<std::string>& FFiles;
    const bool FJson;
    std::ostream& FOut;
    std::ostream& FErr;
    TInterruptedWriteFinder& FInterruptedWrites;  // shared by all threads
    std::vector<TShown> FShown;    // slots (see Slot), each written by one reader, printed after its chunk is done
    std::vector<char> FChunkDone;  // guarded by FMutex
    std::mutex FMutex;
    std::condition_variable FRoom;
    size_t FNext = 0, FPrinted = 0;
    bool FPrinting = false;
    // Used only by the printing thread of the moment (FPrinting hands it over under FMutex).
    std::string FBatch;
    bool FAnyShown = false;
    int FStatus = 0;
};

}  // namespace

std::vector<std::string> CollectMp3Files(const std::string& folder, std::vector<std::string>* unreadable) {
    std::vector<std::string> files;
    Walk(folder, files, unreadable, nullptr);
    return files;
}

int ShowFiles(const std::vector<std::string>& paths, const ShowOptions& options, std::ostream& out,
              std::ostream& err) {
    int status = 0;
    std::vector<std::string> files;
    TInterruptedWriteFinder interruptedWrites;  // one listing of each folder, the walk's
    for (const auto& p : paths) {
        std::error_code ec;
        if (options.Recursive && fs::is_directory(p, ec)) {
            std::vector<std::string> unreadable;
            Walk(p, files, &unreadable, &interruptedWrites);
            for (const auto& folder : unreadable)
                err << "klingmark-cli: " << Printable(folder) << " (folder not read)\n";
            if (!unreadable.empty()) status = 1;
        } else {
            files.push_back(p);
        }
    }
    if (TShowQueue(files, options.Json, interruptedWrites, out, err).Run() != 0) status = 1;
    out.flush();
    return status;
}

}  // namespace klingmark::cli
