// The undo journal: settings, and the jobs that keep what a change replaces.
#include "Journal.h"
#include "JournalStore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TagRender.h"

namespace klingmark {

using namespace journal;
namespace fs = std::filesystem;

// ---- settings ----

std::string JournalFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') base = state;
    else base = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.local/state";
    return base + "/klingmark/journal";
}

std::string SettingsFilePath() {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string documents = home + "/Documents";
    // As the window's QStandardPaths finds it: XDG_DOCUMENTS_DIR of user-dirs.dirs.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirs = (config && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    {
        if (auto text = ReadAt(AT_FDCWD, dirs, 1 << 20)) {
            size_t from = 0;
            while (from < text->size()) {
                size_t end = text->find('\n', from);
                if (end == std::string::npos) end = text->size();
                std::string line = text->substr(from, end - from);
                from = end + 1;
                if (line.rfind("XDG_DOCUMENTS_DIR=", 0) != 0) continue;
                std::string value = line.substr(18);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
                if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
                if (!value.empty() && value[0] == '/') documents = value;
            }
        }
    }
    return documents + "/klingmark.ini";
}

TJournalSettings ParseJournalSettings(const std::string& text) {
    TJournalSettings settings;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    auto trim = [](std::string s) {
        while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
        return s;
    };
    std::set<std::string> seen;  // the first line of a key counts, as in the window
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (!seen.insert(key).second) continue;
        int64_t n = 0;
        if (key == "journal") {
            if (lower(value) == "true") settings.Enabled = true;
            else if (lower(value) == "false") settings.Enabled = false;
            else if (Number(value, n)) settings.Enabled = n != 0;
        } else if (key == "journalmaxjobs") {
            if (Number(value, n) && n >= 1 && n <= 1000000) settings.MaxJobs = static_cast<int>(n);
        } else if (key == "journalmaxmib") {
            if (Number(value, n) && n >= 1 && n <= (int64_t{1} << 30)) settings.MaxBytes = n << 20;
        }
    }
    return settings;
}

TJournalSettings ReadJournalSettings(const std::string& path) {
    const auto text = ReadAt(AT_FDCWD, path.empty() ? SettingsFilePath() : path, 1 << 20);
    return text ? ParseJournalSettings(*text) : TJournalSettings{};
}

// ---- a job ----

struct TJournalJob::TImpl {
    std::string What;
    TJournalSettings Settings;
    int64_t Undoes = 0;
    int64_t Time = std::time(nullptr);

    TFolders Folders;
    TFd Job;   // the job's file, appended to
    TFd Lock;  // the journal's lock, held shared while the job runs
    int64_t Id = 0;
    bool Broken = false;       // the journal cannot be written: nothing more is tried
    std::string Reason;
    int64_t NextSeq = 1;
    int RecordedFiles = 0, UnrecordedFiles = 0;
    int Changes = 0;  // the "new" records written: the files the job set out to change
    bool Finished = false;
    // Written since the last sync: new blobs and their folders.
    std::vector<TFd> PendingBlobs;
    std::set<std::string> PendingFolders;
    bool JobNew = false;  // the job's file is new: its folder needs a sync too

    struct TPrepared {
        int64_t Seq;
        uint64_t Device, Inode;
        TBuffer Front;   // the front kept, while the job's budget for them lasts (else empty)
        bool HasFront;
        TCutFront Cut;
    };
    std::map<std::string, TPrepared> Prepared;
    // The fronts kept in memory, to compare under each file's lock instead of hashing again.
    int64_t PreparedBytes = 0;
    static constexpr int64_t kPreparedBudget = int64_t{64} << 20;
    // The store's folders opened, and the pieces known to be there.
    std::map<std::string, TFd> BlobFolders;
    std::set<std::string> StoredBlobs;

    void Fail(const std::string& why) {
        if (!Broken) Reason = why;
        Broken = true;
        Job.Reset();
    }

    // Opens the journal and makes the job's file; false (and Broken) when it cannot.
    bool Open() {
        if (Job) return true;
        if (Broken) return false;
        if (!Folders.Open(FolderOf(Settings), true)) {
            Fail(Folders.Error);
            return false;
        }
        Lock = TFd(::openat(Folders.Root.Fd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (Lock) ::flock(Lock.Fd, LOCK_SH);
        const auto ids = JobIds(Folders.Jobs.Fd);
        for (int64_t id = ids.empty() ? 1 : ids.back() + 1;; ++id) {
            const int fd = ::openat(Folders.Jobs.Fd, JobName(id).c_str(),
                                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                Job = TFd(fd);
                Id = id;
                break;
            }
            if (errno != EEXIST) {
                Fail("jobs/" + JobName(id) + ": " + SystemText(errno));
                return false;
            }
        }
        JobNew = true;
        return Append(Line({"job", std::to_string(Id), std::to_string(Time), std::to_string(Undoes),
                            std::to_string(::getpid()), Encode(What)}));
    }

    // Lines held back go out with the next line that is not: one write for a file's records.
    std::string Held;

    bool Append(const std::string& line, bool hold = false) {
        if (!Job) return false;
        Held += line;
        if (hold) return true;
        const bool written = WriteAll(Job.Fd, Held.data(), Held.size());
        Held.clear();
        if (!written) {
            Fail("jobs/" + JobName(Id) + ": " + SystemText(errno));
            return false;
        }
        return true;
    }
    bool Flush() { return Held.empty() || Append(""); }

    // Makes everything written so far durable: new blobs, their folders, the job's lines.
    bool Sync() {
        if (!Flush()) return false;
        for (auto& blob : PendingBlobs)
            if (::fsync(blob.Fd) != 0) {
                Fail("blobs: " + SystemText(errno));
                return false;
            }
        PendingBlobs.clear();
        for (const auto& name : PendingFolders) {
            TFd folder(::openat(Folders.Blobs.Fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder) ::fsync(folder.Fd);
        }
        if (!PendingFolders.empty()) ::fsync(Folders.Blobs.Fd);
        PendingFolders.clear();
        if (!Job || ::fdatasync(Job.Fd) != 0) {
            Fail("jobs/" + JobName(Id) + ": " + SystemText(errno));
            return false;
        }
        if (JobNew) {
            ::fsync(Folders.Jobs.Fd);
            JobNew = false;
        }
        return true;
    }

    // Puts bytes into the store under their hash, unless a whole copy is there.
    bool StoreBlob(const std::string& hash, const uint8_t* bytes, size_t length) {
        if (StoredBlobs.count(hash)) return true;
        std::string error;
        const std::string sub = hash.substr(0, 2);
        auto known = BlobFolders.find(sub);
        if (known == BlobFolders.end()) {
            TFd opened(OpenFolderAt(Folders.Blobs.Fd, sub, true, error));
            if (!opened) {
                Fail("blobs/" + error);
                return false;
            }
            known = BlobFolders.emplace(sub, std::move(opened)).first;
        }
        const TFd& folder = known->second;
        StoredBlobs.insert(hash);
        struct stat st {};
        if (::fstatat(folder.Fd, hash.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == static_cast<off_t>(length))
            return true;
        // Built under a name of its own and renamed into place: a kill never leaves a part
        // under the hash's name.
        const std::string temp = "." + hash + "." + std::to_string(::getpid()) + ".tmp";
        ::unlinkat(folder.Fd, temp.c_str(), 0);
        TFd fd(::openat(folder.Fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd || !WriteAll(fd.Fd, bytes, length) || ::renameat(folder.Fd, temp.c_str(), folder.Fd, hash.c_str()) != 0) {
            const int e = errno;
            ::unlinkat(folder.Fd, temp.c_str(), 0);
            Fail("blobs/" + sub + "/" + hash + ": " + SystemText(e));
            return false;
        }
        PendingBlobs.push_back(std::move(fd));
        PendingFolders.insert(sub);
        return true;
    }

    // The pieces field of a front: small pieces in the line, large ones in the store.
    std::optional<std::string> Pieces(const TBuffer& region, const TCutFront& cut) {
        if (region.empty()) return std::string("-");
        std::string field;
        for (size_t i = 0; i < cut.Spans.size(); ++i) {
            const TSpan& span = cut.Spans[i];
            if (!field.empty()) field += ',';
            const uint8_t* p = region.data() + span.From;
            if (span.Zeros) {
                field += "z" + std::to_string(span.Length);
            } else if (span.Length < kBlobPiece) {
                field += "i" + HexOf(p, span.Length);
            } else {
                const std::string& hash = cut.Digests[i];
                if (!StoreBlob(hash, p, span.Length)) return std::nullopt;
                field += "b" + hash + "." + std::to_string(span.Length);
            }
        }
        return field;
    }

    // Appends the record of a file's old front; its number, or -1.
    int64_t AppendOld(const std::string& path, uint64_t device, uint64_t inode, const TBuffer& region,
                      int64_t fileSize, const TCutFront& cut, bool keepPieces) {
        if (!Open()) return -1;
        const std::string& hash = cut.Hash;
        std::string pieces = ".";
        if (keepPieces) {
            auto kept = Pieces(region, cut);
            if (!kept) return -1;
            pieces = std::move(*kept);
        }
        const int64_t seq = NextSeq++;
        if (!Append(Line({"old", std::to_string(seq), Encode(path), std::to_string(device), std::to_string(inode),
                          std::to_string(region.size()), std::to_string(fileSize), hash, pieces}),
                    true))
            return -1;
        return seq;
    }
};

namespace {

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

const char* ActionName(TEditAction action) {
    switch (action) {
    case TEditAction::WriteTag: return "write";
    case TEditAction::RemoveTag: return "remove";
    case TEditAction::Rename: return "rename";
    case TEditAction::WriteRegion: return "region";
    case TEditAction::None: break;
    }
    return "none";
}

}  // namespace

TJournalJob::TJournalJob(std::string what, const TJournalSettings& settings, int64_t undoes)
    : F(std::make_unique<TImpl>()) {
    F->What = std::move(what);
    F->Settings = settings;
    F->Undoes = undoes;
}

TJournalJob::~TJournalJob() { Finish(); }

std::unique_ptr<TJournalJob> TJournalJob::Open(std::string what, const TJournalSettings& settings) {
    if (!settings.Enabled) return nullptr;
    return std::make_unique<TJournalJob>(std::move(what), settings);
}

void TJournalJob::Prepare(const std::vector<std::string>& files) {
    std::lock_guard lock(FMutex);
    if (F->Finished || F->Broken) return;
    bool any = false;
    for (const auto& file : files) {
        const std::string path = AbsolutePath(file);
        if (F->Prepared.count(path)) continue;
        try {
            TFileStream stream(file, TFileMode::Read);
            const struct stat& st = stream.OpenedStat();
            int64_t length = 0;
            if (!render::LearnOldSize(stream, length)) continue;
            const int64_t size = stream.Size();
            TBuffer region(static_cast<size_t>(std::min(length, size)));
            stream.Seek(0);
            stream.ReadExactly(region.data(), static_cast<int64_t>(region.size()));
            TCutFront cut = CutFront(region);
            const int64_t seq = F->AppendOld(path, st.st_dev, st.st_ino, region, size, cut, true);
            if (seq < 0) return;
            const bool keep = F->PreparedBytes + static_cast<int64_t>(region.size()) <= TImpl::kPreparedBudget;
            if (keep) F->PreparedBytes += static_cast<int64_t>(region.size());
            F->Prepared[path] = {seq, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                 keep ? std::move(region) : TBuffer{}, keep, std::move(cut)};
            any = true;
        } catch (const std::exception&) {
            // A file that cannot be read now is kept on its own when it is written.
        }
    }
    if (any && !F->Sync()) F->Prepared.clear();
}

int64_t TJournalJob::Before(const TFrontChange& change, TEditAction action, const std::string& newName) {
    std::lock_guard lock(FMutex);
    if (F->Finished) return -1;
    try {
        const std::string path = AbsolutePath(change.Path);
        const std::string newPath = action == TEditAction::Rename ? AbsolutePath(newName) : "-";
        int64_t seq = -1;
        bool sync = true;
        TCutFront oldCut;
        auto prepared = F->Prepared.find(path);
        if (prepared != F->Prepared.end() && prepared->second.Device == static_cast<uint64_t>(change.Device) &&
            prepared->second.Inode == static_cast<uint64_t>(change.Inode)) {
            // Kept and synced before the job began: still what the file holds?
            TImpl::TPrepared& kept = prepared->second;
            const bool same = kept.HasFront ? kept.Front == change.OldRegion : CutFront(change.OldRegion).Hash == kept.Cut.Hash;
            if (same) {
                seq = kept.Seq;
                sync = false;
                oldCut = std::move(kept.Cut);
            }
            F->PreparedBytes -= static_cast<int64_t>(kept.Front.size());
            F->Prepared.erase(prepared);
        }
        if (seq < 0) {
            oldCut = CutFront(change.OldRegion);
            seq = F->AppendOld(path, change.Device, change.Inode, change.OldRegion, change.OldFileSize, oldCut,
                               action != TEditAction::Rename);
        }
        TBuffer newFront = change.NewHead;
        newFront.resize(change.NewHead.size() + static_cast<size_t>(change.NewPadding), 0);
        const int64_t newLength = static_cast<int64_t>(newFront.size());
        const std::string newHash = CutFront(newFront, &change.OldRegion, &oldCut).Hash;
        if (seq < 0 || !F->Append(Line({"new", std::to_string(seq), ActionName(action), Encode(newPath),
                                        std::to_string(newLength), std::to_string(change.NewFileSize), newHash}))) {
            ++F->UnrecordedFiles;
            return -1;
        }
        ++F->Changes;
        if (sync && !F->Sync()) {
            ++F->UnrecordedFiles;
            return -1;
        }
        return seq;
    } catch (const std::exception& e) {
        F->Fail(e.what());
        ++F->UnrecordedFiles;
        return -1;
    }
}

void TJournalJob::After(int64_t entry, bool done) {
    std::lock_guard lock(FMutex);
    if (entry < 0 || F->Finished) return;
    if (done) ++F->RecordedFiles;
    // Not synced: the record of the change is what undo needs, and it is durable already.
    F->Append(Line({"done", std::to_string(entry), done ? "1" : "0"}), true);
}

void TJournalJob::NotRecorded(const std::string& reason) {
    std::lock_guard lock(FMutex);
    if (F->Reason.empty()) F->Reason = reason;
    ++F->UnrecordedFiles;
}

int64_t TJournalJob::Id() const {
    std::lock_guard lock(FMutex);
    return F->Id;
}

int TJournalJob::Recorded() const {
    std::lock_guard lock(FMutex);
    return F->RecordedFiles;
}

int TJournalJob::Unrecorded() const {
    std::lock_guard lock(FMutex);
    return F->UnrecordedFiles;
}

std::string TJournalJob::Warning() const {
    std::lock_guard lock(FMutex);
    if (F->UnrecordedFiles == 0) return "";
    const std::string files = F->UnrecordedFiles == 1 ? "1 file" : std::to_string(F->UnrecordedFiles) + " files";
    return "the undo journal could not be written (" + F->Reason + "): the change of " + files +
           " cannot be undone";
}

namespace {

// Drops the oldest jobs beyond the limits (keep: the job just ended, never dropped) and the
// stored pieces no job refers to any more. Only while no other job runs.
void ClearOldJobs(TFolders& folders, const TJournalSettings& settings, int64_t keep, bool sweep) {
    TFd lock(::openat(folders.Root.Fd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.Fd, LOCK_EX | LOCK_NB) != 0) return;
    struct TBlob {
        std::string Sub, Name;
        int64_t Size;
    };
    std::vector<TBlob> blobs;
    int64_t blobBytes = 0;
    {
        const int fd = ::dup(folders.Blobs.Fd);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir && fd >= 0) ::close(fd);
        if (dir) ::rewinddir(dir);
        while (dir) {
            dirent* e = ::readdir(dir);
            if (!e) break;
            const std::string sub = e->d_name;
            if (sub.size() != 2) continue;
            std::string error;
            TFd subFd(::openat(folders.Blobs.Fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!subFd) continue;
            const int fd2 = ::dup(subFd.Fd);
            DIR* inner = fd2 >= 0 ? ::fdopendir(fd2) : nullptr;
            if (!inner) {
                if (fd2 >= 0) ::close(fd2);
                continue;
            }
            while (dirent* b = ::readdir(inner)) {
                const std::string name = b->d_name;
                if (name == "." || name == "..") continue;
                struct stat st {};
                if (::fstatat(subFd.Fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                blobs.push_back({sub, name, st.st_size});
                blobBytes += st.st_size;
            }
            ::closedir(inner);
        }
        if (dir) ::closedir(dir);
    }
    std::vector<std::pair<int64_t, int64_t>> jobs;  // id, bytes
    int64_t total = blobBytes;
    for (int64_t id : JobIds(folders.Jobs.Fd)) {
        struct stat st {};
        if (::fstatat(folders.Jobs.Fd, JobName(id).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        jobs.push_back({id, st.st_size});
        total += st.st_size;
    }
    // What a job's pieces take is known only from its lines: the oldest go first until the
    // count fits, then while the room is exceeded (each dropped job's pieces count as freed
    // when no other job holds them, which the sweep below settles).
    // Within the limits, and no piece left behind by a job that kept none of its files: done.
    if (static_cast<int64_t>(jobs.size()) <= settings.MaxJobs && total <= settings.MaxBytes && !sweep) return;
    std::map<std::string, int64_t> referenced;  // hash -> jobs holding it
    std::map<int64_t, std::set<std::string>> jobBlobs;
    for (const auto& [id, bytes] : jobs) {
        if (auto job = ReadJob(folders.Jobs.Fd, id)) {
            for (const auto& [seq, r] : job->Files)
                for (const auto& p : r.Pieces)
                    if (p.Kind == 'b') jobBlobs[id].insert(p.Hash);
        }
        for (const auto& h : jobBlobs[id]) ++referenced[h];
    }
    std::map<std::string, int64_t> blobSize;
    for (const auto& b : blobs) blobSize[b.Name] = b.Size;
    size_t first = 0;
    auto tooMany = [&] { return static_cast<int64_t>(jobs.size() - first) > settings.MaxJobs; };
    while (first < jobs.size() && jobs[first].first != keep && (tooMany() || total > settings.MaxBytes)) {
        const int64_t id = jobs[first].first;
        total -= jobs[first].second;
        for (const auto& h : jobBlobs[id])
            if (--referenced[h] == 0) total -= blobSize[h];
        ::unlinkat(folders.Jobs.Fd, JobName(id).c_str(), 0);
        ++first;
    }
    // The sweep: pieces of no job, and parts of pieces whose writer is gone.
    const int64_t now = std::time(nullptr);
    for (const auto& b : blobs) {
        const bool temp = b.Name[0] == '.';
        if (!temp && referenced[b.Name] > 0) continue;
        TFd subFd(::openat(folders.Blobs.Fd, b.Sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!subFd) continue;
        struct stat st {};
        if (temp && (::fstatat(subFd.Fd, b.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || now - st.st_mtime < 3600))
            continue;
        ::unlinkat(subFd.Fd, b.Name.c_str(), 0);
    }
}

}  // namespace

void TJournalJob::Finish() {
    std::lock_guard lock(FMutex);
    if (F->Finished) return;
    F->Finished = true;
    if (!F->Job) return;
    F->Flush();
    F->Job.Reset();
    // A job that changed no file is no job to undo; the pieces it stored go with it.
    bool dropped = false;
    if (F->Changes == 0) {
        ::unlinkat(F->Folders.Jobs.Fd, JobName(F->Id).c_str(), 0);
        dropped = !F->StoredBlobs.empty();
    }
    F->Lock.Reset();
    ClearOldJobs(F->Folders, F->Settings, F->Id, dropped);
}

std::vector<TJobInfo> ListJobs(const std::string& folder) {
    TJournalSettings settings;
    settings.Folder = folder;
    TFolders folders;
    std::vector<TJobInfo> jobs;
    if (!folders.Open(FolderOf(settings), false)) return jobs;
    auto ids = JobIds(folders.Jobs.Fd);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (auto job = ReadJob(folders.Jobs.Fd, *it); job && job->Info.Files > 0) jobs.push_back(job->Info);
    return jobs;
}

std::optional<TJobInfo> NewestJobToUndo(const std::string& folder) {
    for (const TJobInfo& job : ListJobs(folder))
        if (!job.Undone()) return job;
    return std::nullopt;
}

}  // namespace klingmark
