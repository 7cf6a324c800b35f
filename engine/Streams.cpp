#include "Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace klingmark {

namespace {
// Large enough that copying audio is a handful of system calls per megabyte.
constexpr int64_t kCopyBlock = 1 << 20;
}

int64_t TStream::Remaining() {
    return std::max<int64_t>(0, Size() - Position());
}

void TStream::ReadExactly(void* buffer, int64_t count) {
    if (count <= 0) return;
    int64_t got = Read(buffer, count);
    if (got != count) throw EShortRead("stream ended early");
}

void TStream::WriteExactly(const void* buffer, int64_t count) {
    if (count <= 0) return;
    if (Write(buffer, count) != count) throw EWriteError("write failed");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count <= 0) return 0;
    std::vector<uint8_t> block(static_cast<size_t>(std::min(count, kCopyBlock)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
        source.ReadExactly(block.data(), n);
        WriteExactly(block.data(), n);
        left -= n;
    }
    return count;
}

void TStream::ReadBuffer(std::vector<uint8_t>& target, int64_t count) {
    target.resize(static_cast<size_t>(count));
    ReadExactly(target.data(), count);
}

const uint8_t* TStream::View(int64_t, int64_t, int64_t&) { return nullptr; }

namespace {
// Where a seek lands; a position before the start is an error.
int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
    int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? position : size;
    if (base + offset < 0) throw EStreamError("seek before the start of a stream");
    return base + offset;
}

// Reads count bytes at position of a buffer of size bytes into target, in one copy.
void AssignFrom(const uint8_t* data, int64_t size, int64_t& position, std::vector<uint8_t>& target,
                int64_t count) {
    if (count < 0 || count > size - position) throw EShortRead("stream ended early");
    target.assign(data + position, data + position + count);
    position += count;
}
}  // namespace

// ---- byte view and counting streams ----

int64_t TByteViewStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FPosition = SeekTarget(offset, origin, FPosition, FSize);
}

int64_t TByteViewStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPosition >= FSize) return 0;
    int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TWindowStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FPosition = SeekTarget(offset, origin, FPosition, FSize);
}

int64_t TWindowStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPosition >= FSize) return 0;
    FBase.Seek(FStart + FPosition);
    const int64_t n = FBase.Read(buffer, std::min(count, FSize - FPosition));
    FPosition += n;
    return n;
}

void TByteViewStream::ReadBuffer(std::vector<uint8_t>& target, int64_t count) {
    AssignFrom(FData, FSize, FPosition, target, count);
}

const uint8_t* TByteViewStream::View(int64_t from, int64_t end, int64_t& availableEnd) {
    if (from < 0 || end > FSize || from > end) return nullptr;
    availableEnd = FSize;
    return FData + from;
}

int64_t TCountingStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FPosition = SeekTarget(offset, origin, FPosition, FSize);
}

int64_t TCountingStream::Write(const void*, int64_t count) {
    if (count <= 0) return 0;
    FPosition += count;
    FSize = std::max(FSize, FPosition);
    return count;
}

// ---- memory stream ----

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FPosition = SeekTarget(offset, origin, FPosition, Size());
}

const uint8_t* TMemoryStream::View(int64_t from, int64_t end, int64_t& availableEnd) {
    if (from < 0 || end > Size() || from > end) return nullptr;
    availableEnd = Size();
    return FData.data() + from;
}

void TMemoryStream::ReadBuffer(std::vector<uint8_t>& target, int64_t count) {
    AssignFrom(FData.data(), Size(), FPosition, target, count);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPosition >= Size()) return 0;
    int64_t n = std::min(count, Size() - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    if (FPosition == Size()) {
        FData.insert(FData.end(), p, p + count);  // appending: no clearing of new room
    } else {
        int64_t end = FPosition + count;
        if (end > Size()) FData.resize(static_cast<size_t>(end));
        std::memcpy(FData.data() + FPosition, p, static_cast<size_t>(count));
    }
    FPosition += count;
    return count;
}

void TMemoryStream::Truncate() {
    if (FPosition < Size()) FData.resize(static_cast<size_t>(FPosition));
    FData.shrink_to_fit();
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
    FPosition = 0;
    return std::exchange(FData, {});
}

// ---- cached read stream ----

void TFreeBytes::operator()(uint8_t* bytes) const noexcept { std::free(bytes); }

TAlignedBytes MakeAlignedBytes(int64_t size) {
    // A room of a huge page or more starts on one and asks for huge pages: where the system
    // has them, touching its first megabyte is one page fault instead of 256, and page faults
    // are what costs most about a fresh room (far more than clearing it on virtual machines).
    constexpr size_t kLine = 64, kHugePage = 2 << 20;
    const size_t wanted = static_cast<size_t>(std::max<int64_t>(size, 1));
    const size_t alignment = wanted >= kHugePage ? kHugePage : kLine;
    const size_t rounded = (wanted + alignment - 1) / alignment * alignment;
    auto* bytes = static_cast<uint8_t*>(std::aligned_alloc(alignment, rounded));
    if (!bytes) throw std::bad_alloc();
    if (alignment == kHugePage) ::madvise(bytes, rounded, MADV_HUGEPAGE);  // only advice
    return TAlignedBytes(bytes);
}

TCachedReadStream::TCachedReadStream(TStream& base, int64_t limit)
    : FBase(base), FSize(base.Size()), FLimit(std::min(limit, base.Size())) {}

TCachedReadStream::TCachedReadStream(TStream& base, TRoom& room, int64_t limit)
    : TCachedReadStream(base, limit) {
    FBytes = std::move(room.Bytes);
    FCapacity = FBytes ? room.Capacity : 0;
    FLentRoom = &room;
}

TCachedReadStream::~TCachedReadStream() {
    if (!FLentRoom) return;
    FLentRoom->Bytes = std::move(FBytes);
    FLentRoom->Capacity = FCapacity;
}

bool TCachedReadStream::Fill(int64_t end) {
    if (end <= FLength) return true;
    if (end > FLimit) return false;
    // Each read reaches as far again as the cache holds (and at least what was reserved), so
    // a scan moving forward in small steps makes few calls; the room grows by doubling, so it
    // is copied seldom.
    const int64_t want = std::min(FLimit, std::max({end, FLength + std::max<int64_t>(4 << 10, FLength), FReadAhead}));
    if (want > FCapacity) Grow(std::max(want, FCapacity * 2));
    FBase.Seek(FLength);
    while (FLength < want) {
        int64_t got = FBase.Read(FBytes.get() + FLength, want - FLength);
        if (got <= 0) break;
        FLength += got;
    }
    return end <= FLength;
}

void TCachedReadStream::Reserve(int64_t n) {
    FReadAhead = std::min(FLimit, n);
    Grow(FReadAhead);
}

void TCachedReadStream::Grow(int64_t capacity) {
    // A room lent from file to file is made once, large enough for the tags of nearly every
    // library: each new room takes fresh pages from the system (and gives the old ones back),
    // and pages of it that no tag reaches are never touched.
    capacity = std::max(std::min(FLimit, capacity), FLentRoom ? kLentRoom : 0);
    if (capacity <= FCapacity) return;
    // Not cleared: only bytes that were read are ever handed out.
    TAlignedBytes bigger = MakeAlignedBytes(capacity);
    if (FLength > 0) std::memcpy(bigger.get(), FBytes.get(), static_cast<size_t>(FLength));
    FBytes = std::move(bigger);
    FCapacity = capacity;
}

int64_t TCachedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FPosition = SeekTarget(offset, origin, FPosition, FSize);
}

int64_t TCachedReadStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPosition >= FSize) return 0;
    count = std::min(count, FSize - FPosition);
    if (Fill(FPosition + count)) {
        std::memcpy(buffer, FBytes.get() + FPosition, static_cast<size_t>(count));
        FPosition += count;
        return count;
    }
    FBase.Seek(FPosition);
    int64_t got = FBase.Read(buffer, count);
    FPosition += got;
    return got;
}

void TCachedReadStream::ReadBuffer(std::vector<uint8_t>& target, int64_t count) {
    if (count >= 0 && Fill(FPosition + count)) {
        AssignFrom(FBytes.get(), FLength, FPosition, target, count);
        return;
    }
    TStream::ReadBuffer(target, count);
}

const uint8_t* TCachedReadStream::View(int64_t from, int64_t end, int64_t& availableEnd) {
    if (from < 0 || from > end || !Fill(end)) return nullptr;
    availableEnd = FLength;
    return FBytes.get() + from;
}

// ---- file stream ----

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
    // Non-blocking, so that opening a FIFO or a device never waits for a peer; only regular
    // files are kept open (checked below), where the flag changes nothing.
    int flags = O_CLOEXEC | O_NONBLOCK;
    mode_t perms = 0;
    switch (mode) {
    case TFileMode::Read:
    case TFileMode::ReadNoLink:
        flags |= O_RDONLY | (mode == TFileMode::ReadNoLink ? O_NOFOLLOW : 0);
        FReadOnly = true;
        break;
    case TFileMode::ReadWrite: flags |= O_RDWR; break;
    case TFileMode::CreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        perms = 0600;
        break;
    }
    do {
        FHandle = ::open(fileName.c_str(), flags, perms);
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0) {
        const int error = errno;
        throw EStreamError(fileName + ": " + std::strerror(error), error);
    }
    struct stat& st = FOpenedStat;
    const int statError = ::fstat(FHandle, &st) == 0 ? 0 : errno;
    if (statError != 0 || !S_ISREG(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        if (statError != 0) throw EStreamError(fileName + ": " + std::strerror(statError), statError);
        if (S_ISDIR(st.st_mode)) throw EStreamError(fileName + ": " + std::strerror(EISDIR), EISDIR);
        throw ENotRegularFile(fileName + ": not a regular file");
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Size() {
    // A file opened for reading is read under the shared lock (or by a reader that accepts
    // what it gets): its size at the open is its size, without asking the system again.
    if (FReadOnly) return FOpenedStat.st_size;
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) throw EStreamError(FFileName + ": " + std::strerror(errno));
    return st.st_size;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FPosition = SeekTarget(offset, origin, FPosition, origin == TSeekOrigin::End ? Size() : 0);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::pread(FHandle, p + total, static_cast<size_t>(count - total), FPosition + total);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EStreamError(FFileName + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        total += n;
    }
    FPosition += total;
    return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t total = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::pwrite(FHandle, p + total, static_cast<size_t>(count - total), FPosition + total);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        total += n;
    }
    FPosition += total;
    return total;
}

void TFileStream::Truncate() {
    if (::ftruncate(FHandle, FPosition) != 0) throw EStreamError(FFileName + ": " + std::strerror(errno));
}

void TFileStream::Sync() {
    if (::fsync(FHandle) != 0) throw EWriteError(FFileName + ": " + std::strerror(errno));
}

void TFileStream::Close() {
    if (FHandle < 0) return;
    int rc = ::close(FHandle);
    FHandle = -1;
    if (rc != 0 && errno != EINTR) throw EWriteError(FFileName + ": " + std::strerror(errno));
}

}  // namespace klingmark
