// The undo journal: settings, and the jobs that keep what a change replaces.
#include "Journal.h"
#include "JournalStore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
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

namespace {

// Whether the spare is a plain file of the user's own, that nothing else links to.
bool IsSpare(int jobsFd, int64_t id) {
    struct stat st {};
    return ::fstatat(jobsFd, SpareName(id).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid() && st.st_nlink == 1;
}

}  // namespace

struct TJournalJob::TImpl {
    std::string What;
    TJournalSettings Settings;
    int64_t Undoes = 0;
    int64_t Time = std::time(nullptr);

    TFolders Folders;
    TFd Job;   // the job's file, written in order from its start
    std::string Salt;        // of the job's lines
    int64_t SpareSize = -1;  // the size of the spare the job's file was, or -1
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

    // The files kept by Prepare: under each file's lock, its front is cut again and compared
    // by the entries of its hash (large pieces, as a cover, are looked up in Digests rather
    // than hashed again); by the hash itself where the entries are long.
    struct TPrepared {
        int64_t Seq;
        uint64_t Device, Inode;
        int64_t FileSize;
        std::string Entries;  // "" when longer than kKeptEntries
        std::string Hash;
    };
    static constexpr size_t kKeptEntries = 4096;
    std::map<std::string, TPrepared> Prepared;
    TBuffer ReadRoom;  // what Prepare reads a front into
    // The store's folders opened, and the pieces known to be there.
    std::map<std::string, TFd> BlobFolders;
    std::set<std::string> StoredBlobs;
    std::map<std::string, int64_t> BlobRefs;  // the pieces the job's lines refer to, and their lengths
    // The large pieces hashed so far.
    TDigestCache Digests;
    std::string WorkingFolder;  // once asked for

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
        int64_t spare = 0;
        const auto ids = JobIds(Folders.Jobs.Fd, nullptr, &spare);
        if (spare > 0 && !IsSpare(Folders.Jobs.Fd, spare)) spare = 0;
        for (int64_t id = std::max(ids.empty() ? 0 : ids.back(), spare) + 1;; ++id) {
            const std::string name = JobName(id);
            if (spare > 0) {
                // The spare becomes the job's file, written over from its start; what is left of
                // the dropped job behind the new lines is salted with its own number.
                if (::renameat2(Folders.Jobs.Fd, SpareName(spare).c_str(), Folders.Jobs.Fd, name.c_str(),
                                RENAME_NOREPLACE) == 0) {
                    const int fd = ::openat(Folders.Jobs.Fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                    struct stat st {};
                    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                        Job = TFd(fd);
                        Id = id;
                        SpareSize = st.st_size;
                        break;
                    }
                    if (fd >= 0) ::close(fd);
                    ::unlinkat(Folders.Jobs.Fd, name.c_str(), 0);
                    spare = 0;
                } else if (errno == EEXIST) {
                    continue;
                } else {
                    spare = 0;  // taken by another job, or renaming so is not known here
                }
            }
            const int fd = ::openat(Folders.Jobs.Fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                Job = TFd(fd);
                Id = id;
                break;
            }
            if (errno != EEXIST) {
                Fail("jobs/" + name + ": " + SystemText(errno));
                return false;
            }
        }
        Salt = JobSalt(Id);
        JobNew = true;
        return Append(JobLine({"job", std::to_string(Id), std::to_string(Time), std::to_string(Undoes),
                               std::to_string(::getpid()), Encode(What)}));
    }

    std::string JobLine(const std::vector<std::string>& fields) const { return Line(fields, Salt); }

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
        // The writing of all the new bytes starts at once, so that the syncs below wait for
        // one batch of the disk's work rather than one each (the folders' too).
        if (!PendingBlobs.empty() || JobNew) {
            for (auto& blob : PendingBlobs) ::sync_file_range(blob.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            if (Job) ::sync_file_range(Job.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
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
        if (JobNew && Job) ::fsync(Folders.Jobs.Fd);
        if (!Job || ::fdatasync(Job.Fd) != 0) {
            Fail("jobs/" + JobName(Id) + ": " + SystemText(errno));
            return false;
        }
        JobNew = false;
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
                BlobRefs[hash] = static_cast<int64_t>(span.Length);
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
        if (!Append(JobLine({"old", std::to_string(seq), Encode(path), std::to_string(device), std::to_string(inode),
                          std::to_string(region.size()), std::to_string(fileSize), hash, pieces}),
                    true))
            return -1;
        return seq;
    }
};

namespace {

// Whether an absolute path is in normal form already: no empty, "." or ".." parts.
bool IsNormal(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    for (size_t from = 1; from <= path.size();) {
        size_t next = path.find('/', from);
        if (next == std::string::npos) next = path.size();
        const std::string_view part(path.data() + from, next - from);
        if (part.empty() || part == "." || part == "..") return false;
        from = next + 1;
    }
    return true;
}

// path made absolute against the working folder (asked for once per job and kept in cwd:
// the program never changes its working folder) and in normal form.
std::string AbsolutePath(const std::string& path, std::string& cwd) {
    std::string joined = path;
    if (path.empty() || path[0] != '/') {
        if (cwd.empty()) {
            std::error_code ec;
            cwd = fs::current_path(ec).string();
            if (ec) cwd.clear();
        }
        if (cwd.empty()) return path;
        joined = cwd + "/" + path;
    }
    return IsNormal(joined) ? joined : fs::path(joined).lexically_normal().string();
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
        const std::string path = AbsolutePath(file, F->WorkingFolder);
        if (F->Prepared.count(path)) continue;
        try {
            TFileStream stream(file, TFileMode::Read);
            const struct stat& st = stream.OpenedStat();
            int64_t length = 0;
            if (!render::LearnOldSize(stream, length)) continue;
            const int64_t size = stream.Size();
            TBuffer& region = F->ReadRoom;
            region.resize(static_cast<size_t>(std::min(length, size)));
            stream.Seek(0);
            stream.ReadExactly(region.data(), static_cast<int64_t>(region.size()));
            TCutFront cut = CutFront(region, nullptr, nullptr, &F->Digests, false);
            std::string entries = EntriesOf(region, cut);
            cut.Hash = HashOfEntries(entries);
            if (entries.size() > TImpl::kKeptEntries) entries.clear();
            const int64_t seq = F->AppendOld(path, st.st_dev, st.st_ino, region, size, cut, true);
            if (seq < 0) return;
            F->Prepared[path] = {seq, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), size,
                                 std::move(entries), std::move(cut.Hash)};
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
        const std::string path = AbsolutePath(change.Path, F->WorkingFolder);
        const std::string newPath = action == TEditAction::Rename ? AbsolutePath(newName, F->WorkingFolder) : "-";
        int64_t seq = -1;
        bool sync = true;
        TCutFront oldCut = CutFront(change.OldRegion, nullptr, nullptr, &F->Digests, false);
        const std::string oldEntries = EntriesOf(change.OldRegion, oldCut);
        auto prepared = F->Prepared.find(path);
        if (prepared != F->Prepared.end()) {
            // Kept and synced before the job began: still what the file holds?
            const TImpl::TPrepared& kept = prepared->second;
            if (kept.Device == static_cast<uint64_t>(change.Device) && kept.Inode == static_cast<uint64_t>(change.Inode) &&
                kept.FileSize == change.OldFileSize &&
                (kept.Entries.empty() ? kept.Hash == HashOfEntries(oldEntries) : kept.Entries == oldEntries)) {
                seq = kept.Seq;
                sync = false;
            }
            F->Prepared.erase(prepared);
        }
        if (seq < 0) {
            oldCut.Hash = HashOfEntries(oldEntries);
            seq = F->AppendOld(path, change.Device, change.Inode, change.OldRegion, change.OldFileSize, oldCut,
                               action != TEditAction::Rename);
        }
        const int64_t newLength = static_cast<int64_t>(change.NewHead.size()) + std::max<int64_t>(change.NewPadding, 0);
        const std::string newHash = CutPadded(change.NewHead, static_cast<size_t>(std::max<int64_t>(change.NewPadding, 0)),
                                              &change.OldRegion, &oldCut, &F->Digests)
                                        .Hash;
        if (seq < 0 || !F->Append(F->JobLine({"new", std::to_string(seq), ActionName(action), Encode(newPath),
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
    F->Append(F->JobLine({"done", std::to_string(entry), done ? "1" : "0"}), true);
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

// What the clearing of old jobs needs to know of a job: its file (inode and size) and the
// stored pieces its lines refer to (hash and length).
struct TJobRoom {
    uint64_t Inode = 0;
    int64_t Bytes = 0;
    std::map<std::string, int64_t> Blobs;
};

// The index ("index" in the journal's folder): what each job's file refers to, so that ending
// a job reads one small file rather than every job's lines. Lines "room ID INODE BYTES
// HASH.LENGTH..." tell a job, "gone ID" that it went; a job's last line counts. New lines are
// appended, and the file is written anew once most of its lines are out of date. Only a cache
// of what the jobs' files say: a job missing from it (or whose line does not check) is read
// from its file again, so a lost or damaged index costs time, never a piece.
struct TIndex {
    std::map<int64_t, TJobRoom> Jobs;
    size_t Lines = 0;           // in the file
    bool Torn = false;          // its last line was cut short (by a kill)
    std::string Append;         // lines to append
};

std::string RoomLine(int64_t id, const TJobRoom& room) {
    std::vector<std::string> fields = {"room", std::to_string(id), std::to_string(room.Inode), std::to_string(room.Bytes)};
    for (const auto& [hash, length] : room.Blobs) fields.push_back(hash + "." + std::to_string(length));
    return Line(fields);
}

TIndex ReadIndex(int rootFd) {
    TIndex index;
    const auto text = ReadAt(rootFd, "index", int64_t{256} << 20);
    if (!text) return index;
    size_t from = 0;
    while (from < text->size()) {
        size_t end = text->find('\n', from);
        if (end == std::string::npos) {
            end = text->size();
            index.Torn = true;
        }
        const auto fields = Fields(std::string_view(*text).substr(from, end - from));
        from = end + 1;
        ++index.Lines;
        if (!fields || fields->size() < 2) continue;
        const auto& f = *fields;
        int64_t id = 0;
        if (!Number(f[1], id)) continue;
        if (f[0] == "gone" && f.size() == 2) {
            index.Jobs.erase(id);
            continue;
        }
        if (f[0] != "room" || f.size() < 4) continue;
        TJobRoom room;
        bool good = Number(f[2], room.Inode) && Number(f[3], room.Bytes);
        for (size_t n = 4; good && n < f.size(); ++n) {
            int64_t length = 0;
            good = f[n].size() > 65 && f[n][64] == '.' && Number(f[n].substr(65), length);
            if (good) room.Blobs[f[n].substr(0, 64)] = length;
        }
        if (good) index.Jobs[id] = std::move(room);
    }
    return index;
}

// Appends the index's new lines, or writes it anew (under a name of its own, renamed into
// place) when most of its lines would be out of date. Not synced: see TIndex.
void WriteIndex(int rootFd, const TIndex& index) {
    if (index.Append.empty()) return;
    if (index.Lines < 2 * index.Jobs.size() + 64) {
        TFd fd(::openat(rootFd, "index", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        const std::string text = (index.Torn ? "\n" : "") + index.Append;
        if (fd) WriteAll(fd.Fd, text.data(), text.size());
        return;
    }
    std::string text;
    for (const auto& [id, room] : index.Jobs) text += RoomLine(id, room);
    const std::string temp = ".index." + std::to_string(::getpid()) + ".tmp";
    ::unlinkat(rootFd, temp.c_str(), 0);
    TFd fd(::openat(rootFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || !WriteAll(fd.Fd, text.data(), text.size()) || ::renameat(rootFd, temp.c_str(), rootFd, "index") != 0)
        ::unlinkat(rootFd, temp.c_str(), 0);
}

// What a job's file holds, read from its lines.
TJobRoom RoomOfJob(int jobsFd, int64_t id, uint64_t inode) {
    TJobRoom room;
    room.Inode = inode;
    if (auto job = ReadJob(jobsFd, id)) {
        room.Bytes = job->Bytes;
        for (const auto& [seq, r] : job->Files)
            for (const auto& p : r.Pieces)
                if (p.Kind == 'b') room.Blobs[p.Hash] = p.Length;
    } else {
        struct stat st {};
        if (::fstatat(jobsFd, JobName(id).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) room.Bytes = st.st_size;
    }
    return room;
}

// Removes the stored pieces that no job refers to, and parts of pieces whose writer is gone
// (older than an hour).
void SweepBlobs(TFolders& folders, const std::map<std::string, int64_t>& referenced) {
    const int64_t now = std::time(nullptr);
    const int fd = ::dup(folders.Blobs.Fd);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return;
    }
    ::rewinddir(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string sub = e->d_name;
        if (sub.size() != 2) continue;
        TFd subFd(::openat(folders.Blobs.Fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const int fd2 = subFd ? ::dup(subFd.Fd) : -1;
        DIR* inner = fd2 >= 0 ? ::fdopendir(fd2) : nullptr;
        if (!inner) {
            if (fd2 >= 0) ::close(fd2);
            continue;
        }
        while (dirent* b = ::readdir(inner)) {
            const std::string name = b->d_name;
            if (name == "." || name == "..") continue;
            if (name[0] == '.') {
                struct stat st {};
                if (::fstatat(subFd.Fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || now - st.st_mtime < 3600) continue;
            } else if (referenced.count(name)) {
                continue;
            }
            ::unlinkat(subFd.Fd, name.c_str(), 0);
        }
        ::closedir(inner);
    }
    ::closedir(dir);
}

// Drops the oldest jobs beyond the limits (keep: the job just ended, never dropped; kept: what
// it holds, when known) and the stored pieces no job refers to any more. sweep: also look
// through the whole store for pieces of no job. Only while no other job runs.
void ClearOldJobs(TFolders& folders, const TJournalSettings& settings, int64_t keep, const TJobRoom* kept, bool sweep) {
    TFd lock(::openat(folders.Root.Fd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.Fd, LOCK_EX | LOCK_NB) != 0) return;
    std::map<int64_t, uint64_t> inodes;
    int64_t spare = 0;
    const std::vector<int64_t> ids = JobIds(folders.Jobs.Fd, &inodes, &spare);
    TIndex read = ReadIndex(folders.Root.Fd);
    std::map<int64_t, TJobRoom>& index = read.Jobs;
    // Jobs whose file went (or is another file now) are forgotten; jobs the index does not
    // know are read from their files.
    for (auto it = index.begin(); it != index.end();) {
        const auto file = inodes.find(it->first);
        if (file == inodes.end() || file->second != it->second.Inode) {
            read.Append += Line({"gone", std::to_string(it->first)});
            it = index.erase(it);
        } else {
            ++it;
        }
    }
    size_t unknown = 0;
    for (int64_t id : ids) {
        if (index.count(id)) continue;
        TJobRoom room;
        if (id == keep && kept) {
            room = *kept;
            room.Inode = inodes[id];
            struct stat st {};
            if (::fstatat(folders.Jobs.Fd, JobName(id).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) room.Bytes = st.st_size;
        } else {
            room = RoomOfJob(folders.Jobs.Fd, id, inodes[id]);
            ++unknown;
        }
        read.Append += RoomLine(id, room);
        index[id] = std::move(room);
    }
    // A store left without an index (or with most jobs unknown to it), and every 64th job,
    // are looked through for pieces that a killed job stored but never referred to.
    if (unknown > 1 || keep % 64 == 0) sweep = true;

    std::map<std::string, int64_t> referenced;  // hash -> jobs referring to it
    int64_t total = 0;
    for (const auto& [id, room] : index) {
        total += room.Bytes;
        for (const auto& [hash, length] : room.Blobs)
            if (referenced[hash]++ == 0) total += length;
    }
    // The oldest go first until the count fits, then while the room is exceeded.
    for (auto it = index.begin(); it != index.end() && it->first != keep &&
                                  (static_cast<int64_t>(index.size()) > settings.MaxJobs || total > settings.MaxBytes);) {
        // The first goes to be the spare, unless there is one.
        if (spare > 0 || ::renameat2(folders.Jobs.Fd, JobName(it->first).c_str(), folders.Jobs.Fd,
                                     SpareName(it->first).c_str(), RENAME_NOREPLACE) != 0)
            ::unlinkat(folders.Jobs.Fd, JobName(it->first).c_str(), 0);
        else
            spare = it->first;
        total -= it->second.Bytes;
        for (const auto& [hash, length] : it->second.Blobs) {
            if (--referenced[hash] > 0) continue;
            referenced.erase(hash);
            total -= length;
            if (!sweep) {
                TFd sub(::openat(folders.Blobs.Fd, hash.substr(0, 2).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub) ::unlinkat(sub.Fd, hash.c_str(), 0);
            }
        }
        read.Append += Line({"gone", std::to_string(it->first)});
        it = index.erase(it);
    }
    if (sweep) SweepBlobs(folders, referenced);
    WriteIndex(folders.Root.Fd, read);
}

}  // namespace

void TJournalJob::Finish() {
    std::lock_guard lock(FMutex);
    if (F->Finished) return;
    F->Finished = true;
    if (!F->Job) return;
    F->Flush();
    if (F->SpareSize >= 0) {
        // What the dropped job left behind the lines goes (in the same blocks, none freed when
        // the jobs are alike).
        const off_t end = ::lseek(F->Job.Fd, 0, SEEK_CUR);
        if (end >= 0 && end < F->SpareSize) ::ftruncate(F->Job.Fd, end);
    }
    F->Job.Reset();
    // A job that changed no file is no job to undo; the pieces it stored go with it.
    bool dropped = false;
    if (F->Changes == 0) {
        ::unlinkat(F->Folders.Jobs.Fd, JobName(F->Id).c_str(), 0);
        dropped = !F->StoredBlobs.empty();
    }
    F->Lock.Reset();
    TJobRoom room;
    room.Blobs = std::move(F->BlobRefs);
    ClearOldJobs(F->Folders, F->Settings, F->Id, &room, dropped);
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
    TJournalSettings settings;
    settings.Folder = folder;
    TFolders folders;
    if (!folders.Open(FolderOf(settings), false)) return std::nullopt;
    const auto ids = JobIds(folders.Jobs.Fd);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (auto job = ReadJob(folders.Jobs.Fd, *it); job && job->Info.Files > 0 && !job->Info.Undone()) return job->Info;
    return std::nullopt;
}

}  // namespace klingmark
