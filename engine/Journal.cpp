// The undo journal: keeping what a change replaces, and giving it back.
#include "Journal.h"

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

// The direct SHA-256 interface is deprecated in OpenSSL 3 in favour of EVP (see TSha256).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "TagRender.h"

namespace klingmark {

namespace {

namespace fs = std::filesystem;

// Pieces of an old front at least this long go to the shared store under their hash; smaller
// ones (text frames, headers) are kept in the job's own lines.
constexpr size_t kBlobPiece = 4096;

// ---- hashing ----

// SHA-256 through OpenSSL's direct interface: the EVP interface loads OpenSSL's providers on
// first use, which costs a command of one file more than a millisecond; this one is the same
// code (with the processor's SHA instructions) without them.
class TSha256 {
public:
    TSha256() { SHA256_Init(&FCtx); }
    void Add(const uint8_t* bytes, size_t length) { SHA256_Update(&FCtx, bytes, length); }
    void AddZeros(int64_t count) {
        static const uint8_t zeros[4096] = {};
        while (count > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(count, sizeof zeros));
            Add(zeros, n);
            count -= static_cast<int64_t>(n);
        }
    }
    std::string Hex() {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256_Final(digest, &FCtx);
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned char b : digest) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex;
    }

private:
    SHA256_CTX FCtx;
};

// ---- the text of the journal's lines ----

// Bytes outside printable ASCII, spaces and "%" as %XX: a field never holds a space or a
// line break, whatever a file's name holds.
std::string Encode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Decode(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return std::nullopt;
        const int a = HexDigit(field[i + 1]), b = HexDigit(field[i + 2]);
        if (a < 0 || b < 0) return std::nullopt;
        out += static_cast<char>(a * 16 + b);
        i += 2;
    }
    return out;
}

std::string HexOf(const uint8_t* bytes, size_t length) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

bool UnHex(const std::string& hex, size_t from, TBuffer& out) {
    if ((hex.size() - from) % 2) return false;
    for (size_t i = from; i < hex.size(); i += 2) {
        const int a = HexDigit(hex[i]), b = HexDigit(hex[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<uint8_t>(a * 16 + b));
    }
    return true;
}

template <class T>
bool Number(const std::string& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// A record: its fields, and the check sum that tells a whole line from one a kill cut short
// or a disk damaged.
std::string Line(const std::vector<std::string>& fields) {
    std::string payload;
    for (const auto& f : fields) payload += (payload.empty() ? "" : " ") + f;
    return payload + " #" + Sha256Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()).substr(0, 16) +
           "\n";
}

// The fields of a line, or nothing when its check sum does not match.
std::optional<std::vector<std::string>> Fields(const std::string& line) {
    const size_t mark = line.rfind(" #");
    if (mark == std::string::npos) return std::nullopt;
    const std::string payload = line.substr(0, mark);
    if (line.substr(mark + 2) !=
        Sha256Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()).substr(0, 16))
        return std::nullopt;
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t space = payload.find(' ', from);
        fields.push_back(payload.substr(from, space - from));
        if (space == std::string::npos) break;
        from = space + 1;
    }
    return fields;
}

// ---- the journal's folder ----

std::string SystemText(int error) { return std::strerror(error); }

bool WriteAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Makes path and the folders above it (the new ones 0700). False with errno.
bool MakeFolders(const std::string& path) {
    std::string sofar;
    size_t from = path[0] == '/' ? 1 : 0;
    if (from) sofar = "/";
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        sofar += path.substr(from, slash - from);
        if (!sofar.empty() && sofar != "/" && ::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
        sofar += '/';
        from = slash + 1;
    }
    return true;
}

// Opens folder name below at (making it 0700 when create), refusing a symbolic link and a
// folder of another user. -1 with the reason in error.
int OpenFolderAt(int at, const std::string& name, bool create, std::string& error) {
    if (create && ::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
        error = name + ": " + SystemText(errno);
        return -1;
    }
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = name + ": " + SystemText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        error = name + ": belongs to another user";
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0700);
    return fd;
}

struct TFd {
    int Fd = -1;
    TFd() = default;
    explicit TFd(int fd) : Fd(fd) {}
    TFd(TFd&& o) noexcept : Fd(std::exchange(o.Fd, -1)) {}
    TFd& operator=(TFd&& o) noexcept {
        if (this != &o) {
            Reset();
            Fd = std::exchange(o.Fd, -1);
        }
        return *this;
    }
    ~TFd() { Reset(); }
    void Reset() {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
    explicit operator bool() const { return Fd >= 0; }
};

// The journal's folders, opened without following links.
struct TFolders {
    TFd Root, Jobs, Blobs;
    std::string Error;

    bool Open(const std::string& folder, bool create) {
        if (create && !MakeFolders(folder)) {
            Error = folder + ": " + SystemText(errno);
            return false;
        }
        const size_t slash = folder.find_last_of('/');
        const std::string parent = slash == 0 ? "/" : slash == std::string::npos ? "." : folder.substr(0, slash);
        TFd up(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up) {
            Error = parent + ": " + SystemText(errno);
            return false;
        }
        std::string error;
        Root = TFd(OpenFolderAt(up.Fd, folder.substr(slash + 1), create, error));
        if (Root) Jobs = TFd(OpenFolderAt(Root.Fd, "jobs", create, error));
        if (Jobs) Blobs = TFd(OpenFolderAt(Root.Fd, "blobs", create, error));
        if (!Blobs) Error = folder + "/" + error;
        return static_cast<bool>(Blobs);
    }
};

std::string FolderOf(const TJournalSettings& settings) {
    return settings.Folder.empty() ? JournalFolder() : settings.Folder;
}

// The jobs' numbers in the folder, ascending.
std::vector<int64_t> JobIds(int jobsFd) {
    std::vector<int64_t> ids;
    const int fd = ::dup(jobsFd);
    if (fd < 0) return ids;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return ids;
    }
    ::rewinddir(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        int64_t id = 0;
        if (name.size() > 4 && name.ends_with(".job") && Number(name.substr(0, name.size() - 4), id) && id > 0)
            ids.push_back(id);
    }
    ::closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string JobName(int64_t id) { return std::to_string(id) + ".job"; }

// The whole content of a file below at, without following a link; nothing when it cannot be read.
std::optional<std::string> ReadAt(int at, const std::string& name, int64_t limit = INT64_MAX) {
    TFd fd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return std::nullopt;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.Fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    return text;
}

// ---- a job's records ----

struct TPiece {
    char Kind = 'i';   // 'i' bytes in the line, 'b' in the store, 'z' zero bytes
    std::string Hash;  // for 'b'
    int64_t Length = 0;
    TBuffer Bytes;     // for 'i'
};

struct TFileRecord {
    int64_t Seq = 0;
    std::string Path;
    uint64_t Device = 0, Inode = 0;
    int64_t OldLength = 0, OldFileSize = 0;
    std::string OldHash;
    bool PiecesKept = false;
    std::vector<TPiece> Pieces;
    bool HasNew = false;
    std::string Action;  // write, remove, region, rename
    std::string NewPath;
    int64_t NewLength = 0, NewFileSize = 0;
    std::string NewHash;
    int Done = -1;  // -1 not told, 0 failed, 1 done
};

struct TJobData {
    TJobInfo Info;
    std::map<int64_t, TFileRecord> Files;
    int64_t Bytes = 0;
};

std::optional<std::vector<TPiece>> ParsePieces(const std::string& field) {
    std::vector<TPiece> pieces;
    if (field == "-") return pieces;
    size_t from = 0;
    while (from <= field.size()) {
        size_t comma = field.find(',', from);
        if (comma == std::string::npos) comma = field.size();
        const std::string item = field.substr(from, comma - from);
        TPiece piece;
        if (item.empty()) return std::nullopt;
        piece.Kind = item[0];
        if (piece.Kind == 'z') {
            if (!Number(item.substr(1), piece.Length) || piece.Length < 0) return std::nullopt;
        } else if (piece.Kind == 'b') {
            const size_t dot = item.find('.');
            if (dot != 65 || !Number(item.substr(dot + 1), piece.Length)) return std::nullopt;
            piece.Hash = item.substr(1, 64);
        } else if (piece.Kind == 'i') {
            if (!UnHex(item, 1, piece.Bytes)) return std::nullopt;
            piece.Length = static_cast<int64_t>(piece.Bytes.size());
        } else {
            return std::nullopt;
        }
        pieces.push_back(std::move(piece));
        from = comma + 1;
    }
    return pieces;
}

// Reads a job's file: whole lines with a right check sum, in order; anything else (a line a
// kill cut short, damaged bytes) is passed over.
std::optional<TJobData> ReadJob(int jobsFd, int64_t id) {
    auto text = ReadAt(jobsFd, JobName(id));
    if (!text) return std::nullopt;
    TJobData job;
    job.Info.Id = id;
    job.Bytes = static_cast<int64_t>(text->size());
    bool header = false;
    size_t from = 0;
    while (from < text->size()) {
        const size_t end = text->find('\n', from);
        if (end == std::string::npos) break;  // the last line, cut short
        auto fields = Fields(text->substr(from, end - from));
        from = end + 1;
        if (!fields || fields->empty()) continue;
        const auto& f = *fields;
        const std::string& kind = f[0];
        if (kind == "job" && f.size() == 6) {
            header = true;
            Number(f[2], job.Info.Time);
            Number(f[3], job.Info.Undoes);
            job.Info.What = Decode(f[5]).value_or("?");
        } else if (kind == "old" && f.size() == 9) {
            TFileRecord r;
            auto path = Decode(f[2]);
            auto pieces = ParsePieces(f[8]);
            if (!Number(f[1], r.Seq) || !path || !Number(f[3], r.Device) || !Number(f[4], r.Inode) ||
                !Number(f[5], r.OldLength) || !Number(f[6], r.OldFileSize) || f[7].size() != 64)
                continue;
            r.Path = *path;
            r.OldHash = f[7];
            r.PiecesKept = f[8] != "." && pieces.has_value();
            if (pieces) r.Pieces = std::move(*pieces);
            job.Files[r.Seq] = std::move(r);
        } else if (kind == "new" && f.size() == 7) {
            int64_t seq = 0;
            if (!Number(f[1], seq)) continue;
            auto it = job.Files.find(seq);
            if (it == job.Files.end()) continue;
            TFileRecord& r = it->second;
            auto path = Decode(f[3]);
            if (!path || !Number(f[4], r.NewLength) || !Number(f[5], r.NewFileSize) || f[6].size() != 64) continue;
            r.HasNew = true;
            r.Action = f[2];
            r.NewPath = *path;
            r.NewHash = f[6];
        } else if (kind == "done" && f.size() == 3) {
            int64_t seq = 0;
            if (!Number(f[1], seq)) continue;
            if (auto it = job.Files.find(seq); it != job.Files.end()) it->second.Done = f[2] == "1" ? 1 : 0;
        } else if (kind == "undone" && f.size() == 2) {
            Number(f[1], job.Info.UndoneBy);
        }
    }
    if (!header) return std::nullopt;
    job.Info.Files = static_cast<int>(
        std::count_if(job.Files.begin(), job.Files.end(), [](const auto& r) { return r.second.HasNew; }));
    return job;
}

// ---- splitting a front into pieces ----

struct TSpan {
    size_t From, Length;
    bool Zeros;
};

uint32_t BigEndian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
uint32_t Syncsafe(const uint8_t* p) { return (p[0] & 0x7Fu) << 21 | (p[1] & 0x7Fu) << 14 | (p[2] & 0x7Fu) << 7 | (p[3] & 0x7Fu); }

// The front cut where a tag's parts meet: header, extended header, each frame, the padding
// (as a run of zeros) and the footer; what cannot be told apart stays one piece. The pieces
// always make up the whole front, whatever its bytes, so this needs no trust in the tag.
std::vector<TSpan> SplitFront(const TBuffer& r) {
    std::vector<TSpan> spans;
    const size_t size = r.size();
    auto rest = [&](size_t from, size_t to) {
        if (to <= from) return;
        const bool zeros = std::all_of(r.begin() + static_cast<std::ptrdiff_t>(from),
                                       r.begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t b) { return b == 0; });
        spans.push_back({from, to - from, zeros});
    };
    if (size < 10 || r[0] != 'I' || r[1] != 'D' || r[2] != '3' || r[3] < 2 || r[3] > 4) {
        rest(0, size);
        return spans;
    }
    const uint8_t version = r[3], flags = r[5];
    spans.push_back({0, 10, false});
    size_t end = size;
    const bool footer = version == 4 && (flags & 0x10) && size >= 20 && r[size - 10] == '3' &&
                        r[size - 9] == 'D' && r[size - 8] == 'I';
    if (footer) end = size - 10;
    size_t pos = 10;
    // A whole tag unsynchronised (2.2, 2.3) or compressed (2.2) cannot be cut at its frames.
    const bool whole = (version < 4 && (flags & 0x80)) || (version == 2 && (flags & 0x40));
    if (!whole && version > 2 && (flags & 0x40) && pos + 4 <= end) {
        const size_t ext = version == 3 ? BigEndian(&r[pos], 4) + 4 : Syncsafe(&r[pos]);
        if (ext >= 4 && pos + ext <= end) {
            spans.push_back({pos, ext, false});
            pos += ext;
        }
    }
    const size_t header = version == 2 ? 6 : 10;
    while (!whole && pos + header <= end && r[pos] != 0) {
        const size_t length = version == 2 ? BigEndian(&r[pos + 3], 3)
                              : version == 3 ? BigEndian(&r[pos + 4], 4)
                                             : Syncsafe(&r[pos + 4]);
        if (length > end - pos - header) break;
        spans.push_back({pos, header + length, false});
        pos += header + length;
    }
    rest(pos, end);
    if (footer) spans.push_back({end, 10, false});
    return spans;
}


// A front cut into its pieces, each with its digest. The front's hash is made of the pieces'
// digests, so that a piece met again (the cover of the old front in the new one) is compared,
// not hashed a second time.
struct TCutFront {
    std::vector<TSpan> Spans;
    std::vector<std::string> Digests;  // the SHA-256 of each piece ("" for a run of zeros)
    std::string Hash;
};

// Pieces this long are looked up among the pieces of a known front before they are hashed.
constexpr size_t kReusedPiece = 1024;

TCutFront CutFront(const TBuffer& front, const TBuffer* knownFront = nullptr, const TCutFront* known = nullptr) {
    TCutFront cut;
    cut.Spans = SplitFront(front);
    std::multimap<size_t, size_t> byLength;
    if (known)
        for (size_t j = 0; j < known->Spans.size(); ++j)
            if (!known->Spans[j].Zeros && known->Spans[j].Length >= kReusedPiece) byLength.emplace(known->Spans[j].Length, j);
    TSha256 whole;
    for (const TSpan& span : cut.Spans) {
        std::string digest, entry;
        if (span.Zeros) {
            entry = "z" + std::to_string(span.Length) + ";";
        } else {
            const uint8_t* p = front.data() + span.From;
            if (span.Length >= kReusedPiece) {
                auto [from, to] = byLength.equal_range(span.Length);
                for (auto it = from; it != to && digest.empty(); ++it)
                    if (std::memcmp(knownFront->data() + known->Spans[it->second].From, p, span.Length) == 0)
                        digest = known->Digests[it->second];
            }
            if (digest.empty()) digest = Sha256Hex(p, span.Length);
            entry = "d" + digest + ";";
        }
        whole.Add(reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
        cut.Digests.push_back(std::move(digest));
    }
    cut.Hash = whole.Hex();
    return cut;
}

std::string HashOf(const TBuffer& front) { return CutFront(front).Hash; }

// The hash of the first length bytes of stream (as HashOf), "" when it holds fewer.
std::string HashFront(TStream& stream, int64_t length) {
    if (length < 0 || stream.Size() < length) return "";
    TBuffer front(static_cast<size_t>(length));
    stream.Seek(0);
    stream.ReadExactly(front.data(), length);
    return HashOf(front);
}

}  // namespace

// ---- settings ----

std::string Sha256Hex(const uint8_t* bytes, size_t length) {
    TSha256 sha;
    sha.Add(bytes, length);
    return sha.Hex();
}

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

// ---- undo ----

bool TUndoReport::Ok() const {
    return Found && std::all_of(Files.begin(), Files.end(), [](const TUndoFile& f) {
               return f.Status != TUndoStatus::ChangedSince && f.Status != TUndoStatus::Failed;
           });
}

namespace {

// The old front of a record, put together from its pieces and checked against its hash.
std::optional<TBuffer> OldFront(TFolders& folders, const TFileRecord& r, std::string& error) {
    TBuffer front;
    front.reserve(static_cast<size_t>(r.OldLength));
    for (const auto& p : r.Pieces) {
        if (p.Kind == 'z') front.insert(front.end(), static_cast<size_t>(p.Length), 0);
        else if (p.Kind == 'i') front.insert(front.end(), p.Bytes.begin(), p.Bytes.end());
        else {
            TFd sub(::openat(folders.Blobs.Fd, p.Hash.substr(0, 2).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            auto bytes = sub ? ReadAt(sub.Fd, p.Hash, p.Length) : std::nullopt;
            if (!bytes || static_cast<int64_t>(bytes->size()) != p.Length ||
                Sha256Hex(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()) != p.Hash) {
                error = "the journal's copy of its old tag is missing or damaged; left alone";
                return std::nullopt;
            }
            front.insert(front.end(), bytes->begin(), bytes->end());
        }
    }
    if (static_cast<int64_t>(front.size()) != r.OldLength || HashOf(front) != r.OldHash) {
        error = "the journal's copy of its old tag is damaged; left alone";
        return std::nullopt;
    }
    return front;
}

constexpr const char* kChangedSince =
    "changed since the job (by another program or a later job); left alone, --force writes the old tag back anyway";

std::string OpenText(const TEditResult& result) {
    if (result.Code == TAGERR_NOFILE) return "no such file (moved or deleted since the job)";
    return result.Error.empty() ? "cannot be opened" : result.Error;
}

TUndoFile UndoFront(TFolders& folders, const TFileRecord& r, const TUndoOptions& options, TJournalJob* journal) {
    TUndoFile out;
    out.File = r.Path;
    std::string error;
    std::optional<TBuffer> old;
    if (!r.PiecesKept || !(old = OldFront(folders, r, error))) {
        out.Status = TUndoStatus::Failed;
        out.Error = error.empty() ? "the journal holds no copy of its old tag; left alone" : error;
        return out;
    }
    TEditOptions edit;
    edit.WriteIncomplete = true;  // the bytes go back as they were: nothing of the tag is read into them
    edit.WriteOverInterrupted = options.Force;
    edit.DryRun = options.DryRun;
    edit.Journal = journal;
    TUndoStatus status = TUndoStatus::Failed;
    const TEditResult result = EditTagFile(r.Path, edit, [&](TEdit& e) {
        TStream& stream = *e.Stream;
        const int64_t size = stream.Size();
        if (size == r.NewFileSize && HashFront(stream, r.NewLength) == r.NewHash) {
            status = TUndoStatus::Restored;
            e.RegionReplaces = r.NewLength;
        } else if (size == r.OldFileSize && HashFront(stream, r.OldLength) == r.OldHash) {
            status = TUndoStatus::AlreadyOld;
            return;
        } else if (options.Force) {
            status = TUndoStatus::Restored;
            e.RegionReplaces = -1;
        } else {
            status = TUndoStatus::ChangedSince;
            e.Error = kChangedSince;
            return;
        }
        e.Action = TEditAction::WriteRegion;
        e.Region = std::move(*old);
    });
    if (result.Ok()) {
        out.Status = status;
    } else if (result.Status == TEditStatus::ChangeRefused && status == TUndoStatus::ChangedSince) {
        out.Status = status;
        out.Error = result.Error;
    } else {
        out.Status = TUndoStatus::Failed;
        out.Error = result.Status == TEditStatus::NotOpened ? OpenText(result)
                    : result.Status == TEditStatus::InterruptedWrite
                        ? "an interrupted write left the complete new content of this file in " +
                              result.InterruptedWrite + "; left alone, --force writes anyway"
                        : result.Error.empty() ? "writing failed" : result.Error;
    }
    return out;
}

TUndoFile UndoRename(const TFileRecord& r, const TUndoOptions& options, TJournalJob* journal) {
    TUndoFile out;
    out.File = r.NewPath;
    out.OldName = r.Path;
    TEditOptions edit;
    edit.WriteIncomplete = true;
    edit.WriteOverInterrupted = options.Force;
    edit.DryRun = options.DryRun;
    edit.Journal = journal;
    TUndoStatus status = TUndoStatus::Failed;
    const TEditResult result = EditTagFile(r.NewPath, edit, [&](TEdit& e) {
        TStream& stream = *e.Stream;
        if (!(stream.Size() == r.NewFileSize && HashFront(stream, r.NewLength) == r.NewHash) && !options.Force) {
            status = TUndoStatus::ChangedSince;
            e.Error = "changed since the job (by another program or a later job); not renamed back, --force "
                      "renames it anyway";
            return;
        }
        status = TUndoStatus::RenamedBack;
        e.Action = TEditAction::Rename;
        e.NewName = r.Path;
    });
    if (result.Ok()) {
        out.Status = status;
        return out;
    }
    if (result.Status == TEditStatus::ChangeRefused && status == TUndoStatus::ChangedSince) {
        out.Status = status;
        out.Error = result.Error;
        return out;
    }
    if (result.Status == TEditStatus::NotOpened && result.Code == TAGERR_NOFILE) {
        // Renamed back already (by an earlier undo that was cut short, or by hand)?
        struct stat st {};
        if (::stat(r.Path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_ino) == r.Inode &&
            static_cast<uint64_t>(st.st_dev) == r.Device) {
            out.Status = TUndoStatus::AlreadyOld;
            return out;
        }
    }
    out.Status = TUndoStatus::Failed;
    if (result.RenameErrno == EEXIST) out.Error = r.Path + " exists; not renamed back";
    else if (result.RenameErrno != 0) out.Error = "cannot be renamed back (" + SystemText(result.RenameErrno) + ")";
    else out.Error = result.Status == TEditStatus::NotOpened ? OpenText(result) : result.Error;
    return out;
}

}  // namespace

TUndoReport UndoJob(const TUndoOptions& options, const TJournalSettings& settings) {
    TUndoReport report;
    TFolders folders;
    if (!folders.Open(FolderOf(settings), false)) {
        report.Error = "the journal is empty: nothing to undo";
        return report;
    }
    std::optional<TJobData> job;
    if (options.Job > 0) {
        job = ReadJob(folders.Jobs.Fd, options.Job);
        if (!job || job->Info.Files == 0) {
            report.Error = "there is no job " + std::to_string(options.Job) + " in the journal (undo --list lists them)";
            return report;
        }
    } else {
        auto ids = JobIds(folders.Jobs.Fd);
        for (auto it = ids.rbegin(); it != ids.rend() && !job; ++it)
            if (auto candidate = ReadJob(folders.Jobs.Fd, *it); candidate && candidate->Info.Files > 0 &&
                                                                 !candidate->Info.Undone())
                job = std::move(candidate);
        if (!job) {
            report.Error = "every job in the journal is undone already: nothing to undo";
            return report;
        }
    }
    report.Found = true;
    report.Job = job->Info;

    std::unique_ptr<TJournalJob> undo;
    if (options.Journal && !options.DryRun && settings.Enabled)
        undo = std::make_unique<TJournalJob>("undo " + std::to_string(job->Info.Id),
                                             settings, job->Info.Id);
    // The newest change first: a file written and then renamed is renamed back, then restored.
    for (auto it = job->Files.rbegin(); it != job->Files.rend(); ++it) {
        const TFileRecord& r = it->second;
        if (!r.HasNew) continue;  // kept before the job, never reached by it
        report.Files.push_back(r.Action == "rename" ? UndoRename(r, options, undo.get())
                                                    : UndoFront(folders, r, options, undo.get()));
    }
    if (undo) {
        undo->Finish();
        report.UndoJob = undo->Id();
        report.JournalWarning = undo->Warning();
    }
    const bool failed = std::any_of(report.Files.begin(), report.Files.end(),
                                    [](const TUndoFile& f) { return f.Status == TUndoStatus::Failed; });
    if (!options.DryRun && !failed) {
        TFd fd(::openat(folders.Jobs.Fd, JobName(job->Info.Id).c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        std::string line = Line({"undone", std::to_string(report.UndoJob > 0 ? report.UndoJob : -1)});
        // A line its job's writer was killed in the middle of ends here, not in this one.
        struct stat st {};
        char last = '\n';
        if (fd && ::fstat(fd.Fd, &st) == 0 && st.st_size > 0 && ::pread(fd.Fd, &last, 1, st.st_size - 1) == 1 &&
            last != '\n')
            line = "\n" + line;
        if (fd && WriteAll(fd.Fd, line.data(), line.size())) {
            ::fdatasync(fd.Fd);
            report.Job.UndoneBy = report.UndoJob > 0 ? report.UndoJob : -1;
        }
    }
    return report;
}

}  // namespace klingmark
