// The undo journal's store: its folders, its lines, and a file's front cut into pieces.
#include "JournalStore.h"

#include <algorithm>
#include <array>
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
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The direct SHA-256 interface is deprecated in OpenSSL 3 in favour of EVP (see TSha256).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace klingmark::journal {

// ---- hashing ----

namespace {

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
        return HexOf(digest, sizeof digest);
    }

private:
    SHA256_CTX FCtx;
};

}  // namespace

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
    std::string hex(length * 2, '\0');
    for (size_t i = 0; i < length; ++i) {
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 15];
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

namespace {

// The CRC-64 of bytes (the polynomial of ECMA-182, reflected, as xz uses it), continuing from
// the CRC-64 of the bytes before them. Eight bytes a step (with eight tables, each a byte
// further on): a job's lines are tens of kilobytes.
uint64_t Crc64(const char* bytes, size_t length, uint64_t from = 0) {
    static const auto tables = [] {
        std::array<std::array<uint64_t, 256>, 8> t{};
        for (uint64_t i = 0; i < 256; ++i) {
            uint64_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xC96C5795D7870F42ull : 0);
            t[0][i] = c;
        }
        for (size_t n = 1; n < 8; ++n)
            for (size_t i = 0; i < 256; ++i) t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFF];
        return t;
    }();
    const auto& t = tables;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    uint64_t crc = ~from;
    for (; length >= 8; length -= 8, p += 8) {
        uint64_t word = 0;
        for (int k = 0; k < 8; ++k) word |= uint64_t{p[k]} << (8 * k);  // little-endian, whatever the machine
        crc ^= word;
        crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^ t[4][(crc >> 24) & 0xFF] ^
              t[3][(crc >> 32) & 0xFF] ^ t[2][(crc >> 40) & 0xFF] ^ t[1][(crc >> 48) & 0xFF] ^ t[0][crc >> 56];
    }
    for (; length > 0; --length, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string Crc64Hex(const char* bytes, size_t length, std::string_view salt) {
    uint8_t big[8];
    const uint64_t crc = Crc64(bytes, length, Crc64(salt.data(), salt.size()));
    for (int i = 0; i < 8; ++i) big[i] = static_cast<uint8_t>(crc >> (56 - 8 * i));
    return HexOf(big, 8);
}

}  // namespace

std::string JobSalt(int64_t id) { return std::to_string(id) + "\n"; }

// A record: its fields, and the check sum that tells a whole line from one a kill cut short
// or a disk damaged. A job's lines end in " !" and the CRC-64 of the job's number (JobSalt)
// followed by the fields: a job's file may be the file of a job dropped before, written over
// from its start, and the dropped job's lines left behind the new ones never check. Other
// lines (the index) end in " ~" and the CRC-64 of the fields. (Lines of jobs written before
// held " ~", or " #" and the first 16 digits of their SHA-256; they are read as well.)
std::string Line(const std::vector<std::string>& fields, std::string_view salt) {
    size_t length = fields.size() + 20;
    for (const auto& f : fields) length += f.size();
    std::string line;
    line.reserve(length);
    for (const auto& f : fields) {
        if (!line.empty()) line += ' ';
        line += f;
    }
    const std::string sum = Crc64Hex(line.data(), line.size(), salt);
    line += salt.empty() ? " ~" : " !";
    line += sum;
    line += '\n';
    return line;
}

// The fields of a line, or nothing when its check sum does not match.
std::optional<std::vector<std::string>> Fields(std::string_view line, std::string_view salt, bool* salted) {
    const size_t mark = line.rfind(' ');
    if (mark == std::string_view::npos || line.size() - mark != 18) return std::nullopt;
    const std::string_view payload = line.substr(0, mark);
    const std::string_view sum = line.substr(mark + 2);
    const char form = line[mark + 1];
    if (form == '!') {
        if (salt.empty() || sum != Crc64Hex(payload.data(), payload.size(), salt)) return std::nullopt;
    } else if (form == '~') {
        if (sum != Crc64Hex(payload.data(), payload.size(), {})) return std::nullopt;
    } else if (form != '#' ||
               sum != Sha256Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()).substr(0, 16)) {
        return std::nullopt;
    }
    if (salted) *salted = form == '!';
    std::vector<std::string> fields;
    fields.reserve(static_cast<size_t>(std::count(payload.begin(), payload.end(), ' ')) + 1);
    size_t from = 0;
    for (;;) {
        const size_t space = payload.find(' ', from);
        fields.emplace_back(payload.substr(from, space - from));
        if (space == std::string_view::npos) break;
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

bool TFolders::Open(const std::string& folder, bool create) {
    // Nearly always the folders are there: they are made only when opening them fails.
    if (OpenMade(folder, false) || !create) return static_cast<bool>(Blobs);
    if (!MakeFolders(folder)) {
        Error = folder + ": " + SystemText(errno);
        return false;
    }
    return OpenMade(folder, true);
}

bool TFolders::OpenMade(const std::string& folder, bool create) {
    Root.Reset();
    Jobs.Reset();
    Blobs.Reset();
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

std::string FolderOf(const TJournalSettings& settings) {
    return settings.Folder.empty() ? JournalFolder() : settings.Folder;
}

// The jobs' numbers in the folder, ascending.
std::vector<int64_t> JobIds(int jobsFd, std::map<int64_t, uint64_t>* inodes, int64_t* spare) {
    std::vector<int64_t> ids;
    if (spare) *spare = 0;
    const int fd = ::dup(jobsFd);
    if (fd < 0) return ids;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return ids;
    }
    ::rewinddir(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        const size_t dot = name.rfind('.');
        int64_t id = 0;
        if (dot == std::string_view::npos || dot == 0 || !Number(std::string(name.substr(0, dot)), id) || id <= 0)
            continue;
        if (name.substr(dot) == ".job") {
            ids.push_back(id);
            if (inodes) (*inodes)[id] = e->d_ino;
        } else if (name.substr(dot) == ".spare" && spare) {
            *spare = std::max(*spare, id);
        }
    }
    ::closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string JobName(int64_t id) { return std::to_string(id) + ".job"; }
std::string SpareName(int64_t id) { return std::to_string(id) + ".spare"; }

// The whole content of a file below at, without following a link; nothing when it cannot be read.
std::optional<std::string> ReadAt(int at, const std::string& name, int64_t limit) {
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
// kill cut short, damaged bytes) is passed over. The lines count from the job's own header
// on, and only those of the header's form: a salted header takes only lines salted with the
// job's number, so that what an earlier job left in the file is never read as this one's.
std::optional<TJobData> ReadJob(int jobsFd, int64_t id) {
    auto text = ReadAt(jobsFd, JobName(id));
    if (!text) return std::nullopt;
    TJobData job;
    job.Info.Id = id;
    job.Bytes = static_cast<int64_t>(text->size());
    const std::string salt = JobSalt(id);
    bool header = false;
    size_t from = 0;
    while (from < text->size()) {
        const size_t end = text->find('\n', from);
        if (end == std::string::npos) break;  // the last line, cut short
        bool salted = false;
        auto fields = Fields(std::string_view(*text).substr(from, end - from), salt, &salted);
        from = end + 1;
        if (!fields || fields->empty()) continue;
        if (header ? salted != job.Salted : (*fields)[0] != "job") continue;
        const auto& f = *fields;
        const std::string& kind = f[0];
        if (kind == "job" && f.size() == 6) {
            int64_t number = 0;
            if (header || !Number(f[1], number) || number != id) continue;
            header = true;
            job.Salted = salted;
            Number(f[2], job.Info.Time);
            Number(f[3], job.Info.Undoes);
            job.Info.What = Decode(f[5]).value_or("?");
        } else if (kind == "old" && f.size() == 9) {
            TFileRecord r;
            auto path = Decode(f[2]);
            auto pieces = ParsePieces(f[8]);
            if (!Number(f[1], r.Seq) || !path || !Number(f[3], r.Device) || !Number(f[4], r.Inode) ||
                !Number(f[5], r.OldLength) || !Number(f[6], r.OldFileSize) || !IsFrontHash(f[7]))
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
            if (!path || !Number(f[4], r.NewLength) || !Number(f[5], r.NewFileSize) || !IsFrontHash(f[6])) continue;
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

uint32_t BigEndian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
uint32_t Syncsafe(const uint8_t* p) { return (p[0] & 0x7Fu) << 21 | (p[1] & 0x7Fu) << 14 | (p[2] & 0x7Fu) << 7 | (p[3] & 0x7Fu); }

// The front cut where a tag's parts meet: header, extended header, each frame, the padding
// (as a run of zeros) and the footer; what cannot be told apart stays one piece. The pieces
// always make up the whole front, whatever its bytes, so this needs no trust in the tag.
std::vector<TSpan> SplitFront(const TBuffer& r, bool* endsAtFrames) {
    std::vector<TSpan> spans;
    const size_t size = r.size();
    if (endsAtFrames) *endsAtFrames = false;
    auto rest = [&](size_t from, size_t to) {
        if (to <= from) {
            if (endsAtFrames) *endsAtFrames = true;
            return;
        }
        // All zeros: the first byte is, and each byte equals the one after it.
        const bool zeros = r[from] == 0 && std::memcmp(r.data() + from, r.data() + from + 1, to - from - 1) == 0;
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
    if (footer) {
        spans.push_back({end, 10, false});
        if (endsAtFrames) *endsAtFrames = false;
    }
    return spans;
}

uint64_t TDigestCache::Key(const uint8_t* bytes, size_t length) {
    // The first and last bytes and the length: a quick look that tells different pieces
    // apart nearly always without reading all of a large one.
    constexpr size_t kEnd = 128;
    const auto* chars = reinterpret_cast<const char*>(bytes);
    const size_t head = std::min(length, kEnd), tail = std::min(length - head, kEnd);
    uint64_t key = std::hash<std::string_view>{}(std::string_view(chars, head));
    key ^= std::hash<std::string_view>{}(std::string_view(chars + length - tail, tail)) * 0x9E3779B97F4A7C15ull;
    return key ^ (uint64_t{length} << 1);
}

const std::string* TDigestCache::Find(const uint8_t* bytes, size_t length) const {
    const auto it = FByKey.find(Key(bytes, length));
    if (it == FByKey.end()) return nullptr;
    for (const TEntry& entry : it->second)
        if (entry.Bytes.size() == length && std::memcmp(entry.Bytes.data(), bytes, length) == 0) return &entry.Digest;
    return nullptr;
}

void TDigestCache::Add(const uint8_t* bytes, size_t length, const std::string& digest) {
    if (FBytes + length > kBudget) return;
    FByKey[Key(bytes, length)].push_back({TBuffer(bytes, bytes + length), digest});
    FBytes += length;
}

namespace {

// The digests of a front's large pieces (see CutFront).
TCutFront CutSpans(const TBuffer& front, std::vector<TSpan> spans, const TBuffer* knownFront, const TCutFront* known,
                   TDigestCache* cache) {
    TCutFront cut;
    cut.Spans = std::move(spans);
    cut.Digests.resize(cut.Spans.size());
    for (size_t i = 0; i < cut.Spans.size(); ++i) {
        const TSpan& span = cut.Spans[i];
        if (span.Zeros || span.Length < kDigestPiece) continue;
        std::string& digest = cut.Digests[i];
        const uint8_t* p = front.data() + span.From;
        if (known) {
            for (size_t j = 0; j < known->Spans.size() && digest.empty(); ++j) {
                const TSpan& k = known->Spans[j];
                if (!known->Digests[j].empty() && k.Length == span.Length &&
                    std::memcmp(knownFront->data() + k.From, p, span.Length) == 0)
                    digest = known->Digests[j];
            }
        }
        if (digest.empty() && cache) {
            if (const std::string* found = cache->Find(p, span.Length)) digest = *found;
        }
        if (digest.empty()) {
            digest = Sha256Hex(p, span.Length);
            if (cache) cache->Add(p, span.Length, digest);
        }
    }
    return cut;
}

}  // namespace

TCutFront CutFront(const TBuffer& front, const TBuffer* knownFront, const TCutFront* known, TDigestCache* cache,
                   bool withHash) {
    TCutFront cut = CutSpans(front, SplitFront(front), knownFront, known, cache);
    if (withHash) cut.Hash = HashOfCut(front, cut);
    return cut;
}

TCutFront CutPadded(const TBuffer& head, size_t padding, const TBuffer* knownFront, const TCutFront* known,
                    TDigestCache* cache) {
    bool endsAtFrames = false;
    std::vector<TSpan> spans = SplitFront(head, &endsAtFrames);
    // A tag of 2.4 with the footer flag: the front's last ten bytes may read as a footer once
    // the zeros follow.
    const bool footerFlag = head.size() >= 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3' && head[3] == 4 &&
                            (head[5] & 0x10);
    if (padding > 0 && (!endsAtFrames || footerFlag)) {
        // The zeros would join what follows the frames, or precede a footer: cut the whole.
        TBuffer front = head;
        front.resize(head.size() + padding, 0);
        return CutFront(front, knownFront, known, cache);
    }
    TCutFront cut = CutSpans(head, std::move(spans), knownFront, known, cache);
    if (padding > 0) {
        cut.Spans.push_back({head.size(), padding, true});
        cut.Digests.emplace_back();
    }
    cut.Hash = HashOfCut(head, cut);  // a run of zeros is named by its length, never read
    return cut;
}

namespace {

// Lowercase hexadecimal digits from from on, as HexOf writes them.
bool IsHex(const std::string& text, size_t from) {
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A front's hash as jobs before this one wrote it: the SHA-256 of "d" DIGEST ";" for every
// piece that is not a run of zeros (DIGEST the piece's SHA-256) and "z" LENGTH ";" for each run.
std::string HashOfCutFirstForm(const TBuffer& front, const TCutFront& cut) {
    std::string entries;
    for (size_t i = 0; i < cut.Spans.size(); ++i) {
        const TSpan& span = cut.Spans[i];
        if (span.Zeros) {
            entries += 'z' + std::to_string(span.Length);
        } else {
            entries += 'd';
            entries += cut.Digests[i].empty() ? Sha256Hex(front.data() + span.From, span.Length) : cut.Digests[i];
        }
        entries += ';';
    }
    return Sha256Hex(reinterpret_cast<const uint8_t*>(entries.data()), entries.size());
}

}  // namespace

// Each piece as its entry: "z" LENGTH ";" for a run of zeros, "d" DIGEST ";" for a piece with
// a digest, "i" LENGTH ":" and the bytes for any other piece. Every entry ends where its own
// text says, so no two fronts give the same entries.
std::string EntriesOf(const TBuffer& front, const TCutFront& cut) {
    size_t length = 0;
    for (size_t i = 0; i < cut.Spans.size(); ++i)
        length += 24 + (cut.Digests[i].empty() && !cut.Spans[i].Zeros ? cut.Spans[i].Length : 64);
    std::string entries;
    entries.reserve(length);
    for (size_t i = 0; i < cut.Spans.size(); ++i) {
        const TSpan& span = cut.Spans[i];
        if (span.Zeros || cut.Digests[i].empty()) {
            char head[24];
            head[0] = span.Zeros ? 'z' : 'i';
            char* end = std::to_chars(head + 1, head + sizeof head - 1, span.Length).ptr;
            *end++ = span.Zeros ? ';' : ':';
            entries.append(head, end);
            if (!span.Zeros) entries.append(reinterpret_cast<const char*>(front.data() + span.From), span.Length);
        } else {
            entries += 'd';
            entries += cut.Digests[i];
            entries += ';';
        }
    }
    return entries;
}

std::string HashOfEntries(const std::string& entries) {
    return kFrontHashMark + Sha256Hex(reinterpret_cast<const uint8_t*>(entries.data()), entries.size());
}

std::string HashOfCut(const TBuffer& front, const TCutFront& cut) { return HashOfEntries(EntriesOf(front, cut)); }

bool IsFrontHash(const std::string& hash) {
    if (hash.size() == 64) return IsHex(hash, 0);
    return hash.size() == 64 + kFrontHashMark.size() && hash.compare(0, kFrontHashMark.size(), kFrontHashMark) == 0 &&
           IsHex(hash, kFrontHashMark.size());
}

std::string HashOf(const TBuffer& front, const std::string& like) {
    if (like.size() == 64) return HashOfCutFirstForm(front, CutFront(front, nullptr, nullptr, nullptr, false));
    return CutFront(front).Hash;
}

// The hash of the first length bytes of stream (as HashOf), "" when it holds fewer.
std::string HashFront(TStream& stream, int64_t length, const std::string& like) {
    if (length < 0 || stream.Size() < length) return "";
    TBuffer front(static_cast<size_t>(length));
    stream.Seek(0);
    stream.ReadExactly(front.data(), length);
    return HashOf(front, like);
}

}  // namespace klingmark::journal

namespace klingmark {

std::string Sha256Hex(const uint8_t* bytes, size_t length) {
    journal::TSha256 sha;
    sha.Add(bytes, length);
    return sha.Hex();
}

}  // namespace klingmark
