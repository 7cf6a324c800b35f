// The undo journal's store, shared by keeping (Journal.cpp) and giving back (JournalUndo.cpp):
// how its folders are opened without following links, how its lines are written and read
// back, and how a file's front is cut into pieces and hashed. Not part of the engine's
// interface (see Journal.h).
#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Journal.h"

namespace klingmark::journal {

// Pieces of an old front at least this long go to the shared store under their hash; smaller
// ones (text frames, headers) are kept in the job's own lines.
constexpr size_t kBlobPiece = 4096;
// Pieces at least this long are named by their SHA-256 in a front's hash (see HashOfCut), and
// looked up among the pieces of a known front and the job's digests before they are hashed: a
// cover met in every file of an album, and again in each file's new front, is hashed once.
constexpr size_t kDigestPiece = 1024;
static_assert(kBlobPiece >= kDigestPiece, "a stored piece is named by its digest");

// ---- the text of the journal's lines ----

// Bytes outside printable ASCII, spaces and "%" as %XX, and back (nothing when malformed).
std::string Encode(const std::string& text);
std::optional<std::string> Decode(const std::string& field);
std::string HexOf(const uint8_t* bytes, size_t length);
bool UnHex(const std::string& hex, size_t from, TBuffer& out);
template <class T>
bool Number(const std::string& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// A record: its fields and the check sum that tells a whole line from one a kill cut short.
// A job's lines are salted with JobSalt of its number; other lines have no salt.
std::string Line(const std::vector<std::string>& fields, std::string_view salt = {});
std::string JobSalt(int64_t id);
// The fields of a line, or nothing when its check sum does not match (a salted line checks
// only against its salt). salted: whether it is a salted line.
std::optional<std::vector<std::string>> Fields(std::string_view line, std::string_view salt = {},
                                               bool* salted = nullptr);

// ---- the journal's folder ----

std::string SystemText(int error);
// Writes all of data; false with errno.
bool WriteAll(int fd, const void* data, size_t length);
// Makes path and the folders above it (the new ones 0700). False with errno.
bool MakeFolders(const std::string& path);
// Opens folder name below at (making it 0700 when create), refusing a symbolic link and a
// folder of another user. -1 with the reason in error.
int OpenFolderAt(int at, const std::string& name, bool create, std::string& error);

// A descriptor, closed with its owner.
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
    bool Open(const std::string& folder, bool create);

private:
    bool OpenMade(const std::string& folder, bool create);
};

std::string FolderOf(const TJournalSettings& settings);
// The jobs' numbers in the folder, ascending (inodes: each job file's inode number too), and
// a job's file name. A dropped job's file may be kept as the spare ("ID.spare"), which the next
// job writes over instead of making a file (so that dropping and making a job frees and
// allocates no blocks: on a disk mounted with discard, freeing blocks waits for the disk);
// spare: the highest number of a spare, or 0. A new job's number is above both.
std::vector<int64_t> JobIds(int jobsFd, std::map<int64_t, uint64_t>* inodes = nullptr, int64_t* spare = nullptr);
std::string JobName(int64_t id);
std::string SpareName(int64_t id);
// The whole content of a file below at, without following a link; nothing when it cannot be read.
std::optional<std::string> ReadAt(int at, const std::string& name, int64_t limit = INT64_MAX);

// ---- a job's records ----

struct TPiece {
    char Kind = 'i';   // 'i' bytes in the line, 'b' in the store, 'z' zero bytes
    std::string Hash;  // for 'b'
    int64_t Length = 0;
    TBuffer Bytes;     // for 'i'
};

// What a job's lines tell of one change of a file: its "old" line (kept before the file was
// touched), its "new" line (what the change wrote) and its "done" line.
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
    bool Salted = false;  // its lines are salted with its number (see Line)
};

// Reads a job's file: whole lines with a right check sum, in order; anything else (a line a
// kill cut short, damaged bytes) is passed over.
std::optional<TJobData> ReadJob(int jobsFd, int64_t id);

// ---- a front cut into pieces ----

struct TSpan {
    size_t From, Length;
    bool Zeros;
};

// The front cut where a tag's parts meet (see JournalStore.cpp).
// endsAtFrames: whether the pieces end with the tag's header or last frame at the end of r
// (nothing after the frames, no footer), so that zeros after r would be one piece of their own.
std::vector<TSpan> SplitFront(const TBuffer& r, bool* endsAtFrames = nullptr);

// A front cut into its pieces, the large ones with their digests. The front's hash names a
// large piece by its digest, so that a piece met again (the cover of the old front in the new
// one) is compared, not hashed a second time.
struct TCutFront {
    std::vector<TSpan> Spans;
    std::vector<std::string> Digests;  // the SHA-256 of each piece of kDigestPiece or more, else ""
    std::string Hash;
};

// The digests of the large pieces a job has hashed, found again by comparing bytes: a cover
// that an album's files share is hashed once per job instead of once per file, and a file's
// front cut again under its lock (to see that it is still what was kept) hashes only its small
// pieces. Holds copies of the pieces, up to a budget; beyond it, pieces are hashed as they come.
class TDigestCache {
public:
    // The digest of a piece equal to bytes, or nullptr.
    const std::string* Find(const uint8_t* bytes, size_t length) const;
    void Add(const uint8_t* bytes, size_t length, const std::string& digest);

private:
    struct TEntry {
        TBuffer Bytes;
        std::string Digest;
    };
    // By length and a quick hash of the piece's ends; equal keys are told apart by their bytes.
    std::unordered_map<uint64_t, std::vector<TEntry>> FByKey;
    size_t FBytes = 0;
    static constexpr size_t kBudget = size_t{64} << 20;
    static uint64_t Key(const uint8_t* bytes, size_t length);
};

// knownFront/known: a front cut before (the old front, when the new one is cut), whose
// pieces are compared before hashing; cache: the job's digests, looked up and added to.
// withHash false: Hash is left empty (HashOfCut makes it).
TCutFront CutFront(const TBuffer& front, const TBuffer* knownFront = nullptr, const TCutFront* known = nullptr,
                   TDigestCache* cache = nullptr, bool withHash = true);
// The cut of head followed by padding zero bytes, as CutFront of that front gives it (with
// its hash), without copying the front where the zeros are a piece of their own.
TCutFront CutPadded(const TBuffer& head, size_t padding, const TBuffer* knownFront = nullptr,
                    const TCutFront* known = nullptr, TDigestCache* cache = nullptr);
// A front's hash: kFrontHashMark and the SHA-256 of its pieces' entries in order ("z" LENGTH
// ";" for a run of zeros, "d" DIGEST ";" for a large piece, "i" LENGTH ":" BYTES for any
// other), so that only a large piece needs a hash of its own.
inline const std::string kFrontHashMark = "2:";
std::string HashOfCut(const TBuffer& front, const TCutFront& cut);
// The entries a front's hash is made of (equal entries: equal fronts), and their hash.
std::string EntriesOf(const TBuffer& front, const TCutFront& cut);
std::string HashOfEntries(const std::string& entries);
// Whether a record's hash field is a front's hash: as HashOfCut makes it, or 64 hexadecimal
// digits as jobs of earlier versions wrote it.
bool IsFrontHash(const std::string& hash);
// The hash of a front, in the form of like (a hash of an earlier version's job, or any other
// for HashOfCut's), and of the first length bytes of stream ("" when it holds fewer).
std::string HashOf(const TBuffer& front, const std::string& like = "");
std::string HashFront(TStream& stream, int64_t length, const std::string& like = "");

}  // namespace klingmark::journal
