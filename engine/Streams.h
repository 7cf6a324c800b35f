// Byte streams of the engine: one small interface with a file stream and a memory stream.
// Operations that can fail throw EStreamError subclasses; the public operations of the
// engine turn them into result codes, so nothing escapes the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>

namespace klingmark {

// The stream ended before the bytes that were asked for.
class EShortRead : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The target refused (part of) a write.
class EWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Anything else: seek, truncate, open. Errno holds the system's error number where there is one.
class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& message, int error = 0)
        : std::runtime_error(message), Errno(error) {}
    int Errno;
};

// The name is a FIFO, a device, a socket or anything else that is not a regular file: such
// a file is never read or written (a FIFO would block, a device never ends).
class ENotRegularFile : public EStreamError {
public:
    explicit ENotRegularFile(const std::string& message) : EStreamError(message) {}
};

enum class TSeekOrigin { Begin, Current, End };

class TStream {
public:
    virtual ~TStream() = default;

    virtual int64_t Size() = 0;
    virtual int64_t Position() = 0;
    // Returns the new position; throws EStreamError when the position cannot be set.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin) = 0;
    // Reads up to count bytes, returns how many were read (0 at the end); throws on I/O errors.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes, returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Cuts the stream at the current position.
    virtual void Truncate() = 0;

    // Bytes from the current position to the end (never negative).
    int64_t Remaining();
    void ReadExactly(void* buffer, int64_t count);   // EShortRead on a shortfall
    void WriteExactly(const void* buffer, int64_t count);  // EWriteError on a shortfall
    // Copies count bytes from source's current position to this stream's; a short source
    // throws EShortRead, a refused write EWriteError. Returns count.
    int64_t CopyFrom(TStream& source, int64_t count);
    // target := the next count bytes (EShortRead on a shortfall). Memory streams hand their
    // bytes over in one copy, without clearing the target's room first.
    virtual void ReadBuffer(std::vector<uint8_t>& target, int64_t count);
    // Streams whose bytes lie in memory hand out a pointer to [from, end) without copying,
    // and in availableEnd how far the bytes behind that pointer reach (at least end). Others
    // return nullptr. The pointer stays valid until the next call on the stream.
    virtual const uint8_t* View(int64_t from, int64_t end, int64_t& availableEnd);
};

// Reads from bytes owned by someone else; for parsing a buffer without copying it.
class TByteViewStream : public TStream {
public:
    TByteViewStream(const uint8_t* data, int64_t size) : FData(data), FSize(size) {}

    int64_t Size() override { return FSize; }
    int64_t Position() override { return FPosition; }
    int64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    void Truncate() override { throw EStreamError("read-only stream"); }
    void ReadBuffer(std::vector<uint8_t>& target, int64_t count) override;
    const uint8_t* View(int64_t from, int64_t end, int64_t& availableEnd) override;

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};

// Reads the bytes [start, end) of another stream as a stream of their own, reading only what
// is asked for: for parsing a part of a file without reading all of it first.
class TWindowStream : public TStream {
public:
    TWindowStream(TStream& base, int64_t start, int64_t end) : FBase(base), FStart(start), FSize(end - start) {}

    int64_t Size() override { return FSize; }
    int64_t Position() override { return FPosition; }
    int64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    void Truncate() override { throw EStreamError("read-only stream"); }

private:
    TStream& FBase;
    int64_t FStart, FSize;
    int64_t FPosition = 0;
};

// Takes writes and only counts them: for learning how many bytes something would write.
class TCountingStream : public TStream {
public:
    int64_t Size() override { return FSize; }
    int64_t Position() override { return FPosition; }
    int64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin) override;
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override;
    void Truncate() override { FSize = FPosition; }

private:
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : FData(std::move(bytes)) {}

    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    int64_t Position() override { return FPosition; }
    int64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    void Truncate() override;
    void ReadBuffer(std::vector<uint8_t>& target, int64_t count) override;
    const uint8_t* View(int64_t from, int64_t end, int64_t& availableEnd) override;

    // Reserves room for at least n bytes without changing the size.
    void Reserve(int64_t n) { FData.reserve(static_cast<size_t>(n)); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    std::vector<uint8_t>& Bytes() { return FData; }
    // Gives the bytes away; the stream is empty afterwards.
    std::vector<uint8_t> TakeBytes();

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

enum class TFileMode {
    Read,        // existing file, read only
    ReadNoLink,  // as Read, but a symbolic link is not followed (fails with ELOOP)
    ReadWrite,   // existing file, read and write
    CreateNew,   // new file (O_CREAT|O_EXCL|O_NOFOLLOW), read and write, mode 0600
};

class TFileStream : public TStream {
public:
    // Throws EStreamError when the file cannot be opened (its text names the reason), and
    // ENotRegularFile when the name is not a regular file; a folder is EStreamError (EISDIR).
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Size() override;
    int64_t Position() override { return FPosition; }
    int64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    void Truncate() override;

    // Flushes the file's data to the disk; throws EWriteError on failure.
    void Sync();
    // Closes the descriptor; throws EWriteError when closing reports a failed write.
    void Close();
    // Gives the descriptor to the caller, who closes it (a reader of many files closes
    // them a batch at a time); the stream is closed from then on.
    int ReleaseHandle() { return std::exchange(FHandle, -1); }
    int Handle() const { return FHandle; }
    const std::string& FileName() const { return FFileName; }
    // What fstat(2) said of the file when it was opened.
    const struct stat& OpenedStat() const { return FOpenedStat; }

private:
    std::string FFileName;
    int FHandle = -1;
    struct stat FOpenedStat {};
    bool FReadOnly = false;
    int64_t FPosition = 0;
};

// Room that file bytes are read into, aligned to a cache line as the pages they come from
// are: the kernel copies into it faster than into an ordinary allocation's 16-byte alignment.
struct TFreeBytes {
    void operator()(uint8_t* bytes) const noexcept;
};
using TAlignedBytes = std::unique_ptr<uint8_t[], TFreeBytes>;
// Throws std::bad_alloc.
TAlignedBytes MakeAlignedBytes(int64_t size);

// Caches the start of a stream (up to a limit) for readers that come back to it: the tag
// reader and the stream analysis read the same first bytes of a file. Reads beyond the limit
// go to the other stream. Read only.
class TCachedReadStream : public TStream {
public:
    static constexpr int64_t kDefaultLimit = 8 << 20;
    // The least room a lent room is made with (see Grow): a huge page.
    static constexpr int64_t kLentRoom = 2 << 20;
    // Room for the cache that outlives one stream: a reader of many files lends it to each
    // stream in turn, so the room is made (and its pages touched) once.
    struct TRoom {
        TAlignedBytes Bytes;
        int64_t Capacity = 0;
    };
    explicit TCachedReadStream(TStream& base, int64_t limit = kDefaultLimit);
    TCachedReadStream(TStream& base, TRoom& room, int64_t limit = kDefaultLimit);
    ~TCachedReadStream() override;

    int64_t Size() override { return FSize; }
    int64_t Position() override { return FPosition; }
    int64_t Seek(int64_t offset, TSeekOrigin origin = TSeekOrigin::Begin) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    void Truncate() override { throw EStreamError("read-only stream"); }
    void ReadBuffer(std::vector<uint8_t>& target, int64_t count) override;
    const uint8_t* View(int64_t from, int64_t end, int64_t& availableEnd) override;
    // Makes room for the first n bytes at once (within the limit), for a caller that knows
    // how far it will read; the next read that misses the cache reads them all, so the
    // whole span costs one system call.
    void Reserve(int64_t n);

private:
    // Caches the start of the stream up to at least end (within the limit and the size);
    // returns whether [0, end) is cached.
    bool Fill(int64_t end);
    void Grow(int64_t capacity);

    TStream& FBase;
    int64_t FSize;
    int64_t FLimit;
    int64_t FPosition = 0;
    TAlignedBytes FBytes;
    int64_t FCapacity = 0;
    int64_t FLength = 0;
    int64_t FReadAhead = 0;
    TRoom* FLentRoom = nullptr;  // given back when the stream goes
};

}  // namespace klingmark
