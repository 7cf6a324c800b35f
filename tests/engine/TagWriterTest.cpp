// Writing the tag back and cutting it out: sizes, padding, the in-place rule, the header as
// written, result codes, temporary files, and what is left after a failure at every point.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "FaultStreams.h"
#include "TestUtil.h"
#include "WriterFixtures.h"

// ---- the engine's file-system calls, failing on demand (see TSysFaults) ----

namespace {
// Looks up the next definition of the name after this program in the dynamic search order, which
// is the system's own function. Calling that function by its plain name from a wrapper below would
// land in the wrapper again and recurse. The cast is unchecked, so F must match the real signature
// exactly.
template <class F>
F RealCall(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
// Defined with C linkage in the test program, so calls to open that go through the dynamic linker
// arrive here first. The real address is kept in a function-local static: it is looked up once,
// and the initialisation is thread-safe, which matters for the test that writes from two threads.
int open(const char* path, int flags, ...) {
    static auto real = RealCall<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    // The variadic mode is fetched only with O_CREAT, because reading an argument the caller did
    // not pass is undefined. Otherwise 0 is handed on.
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    // The fault is decided before the real call, so an injected failure has no side effect: no
    // file is created or truncated by a call that reports -1. The other wrappers keep this order
    // too.
    if (kmtest::TSysFaults::Hit()) {
        // A failing creation looks like a full disk, a failing open of an existing file like a
        // device error.
        errno = (flags & O_CREAT) ? ENOSPC : EIO;
        return -1;
    }
    return real(path, flags, mode);
}
// An injected failure is total: -1 and no byte read. A short count can only come from the real
// call.
ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    static auto real = RealCall<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (kmtest::TSysFaults::Hit()) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n, offset);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    static auto real = RealCall<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (kmtest::TSysFaults::Hit()) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, n, offset);
}
// The noexcept repeats the C library's own declaration, since a redeclaration with a different
// exception specification does not compile. Wrappers without it follow headers that do not promise
// it.
int ftruncate(int fd, off_t length) noexcept {
    static auto real = RealCall<int (*)(int, off_t)>("ftruncate");
    if (kmtest::TSysFaults::Hit()) {
        errno = EIO;
        return -1;
    }
    return real(fd, length);
}
int fsync(int fd) {
    static auto real = RealCall<int (*)(int)>("fsync");
    if (kmtest::TSysFaults::Hit()) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
int fallocate(int fd, int mode, off_t offset, off_t length) {
    static auto real = RealCall<int (*)(int, int, off_t, off_t)>("fallocate");
    if (kmtest::TSysFaults::Hit()) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, mode, offset, length);
}
int fchown(int fd, uid_t owner, gid_t group) noexcept {
    static auto real = RealCall<int (*)(int, uid_t, gid_t)>("fchown");
    if (kmtest::TSysFaults::Hit()) {
        // EPERM is what an unprivileged process gets when it tries to give a file to another
        // owner.
        errno = EPERM;
        return -1;
    }
    return real(fd, owner, group);
}
int fchmod(int fd, mode_t mode) noexcept {
    static auto real = RealCall<int (*)(int, mode_t)>("fchmod");
    if (kmtest::TSysFaults::Hit()) {
        errno = EPERM;
        return -1;
    }
    return real(fd, mode);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
    static auto real = RealCall<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (kmtest::TSysFaults::Hit()) {
        errno = EIO;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}
int openat(int dir, const char* path, int flags, ...) {
    static auto real = RealCall<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    // JournalCalls is tested first and the && stops there when it is off, so Hit() is not even
    // asked and the call goes straight to the system. The wrappers for write, fdatasync, renameat
    // and mkdirat are gated in the same way.
    if (kmtest::TSysFaults::JournalCalls && kmtest::TSysFaults::Hit()) {
        errno = (flags & O_CREAT) ? ENOSPC : EIO;
        return -1;
    }
    return real(dir, path, flags, mode);
}
ssize_t write(int fd, const void* buf, size_t n) {
    static auto real = RealCall<ssize_t (*)(int, const void*, size_t)>("write");
    if (kmtest::TSysFaults::JournalCalls && kmtest::TSysFaults::Hit()) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, n);
}
int fdatasync(int fd) {
    static auto real = RealCall<int (*)(int)>("fdatasync");
    if (kmtest::TSysFaults::JournalCalls && kmtest::TSysFaults::Hit()) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    static auto real = RealCall<int (*)(int, const char*, int, const char*)>("renameat");
    if (kmtest::TSysFaults::JournalCalls && kmtest::TSysFaults::Hit()) {
        errno = EIO;
        return -1;
    }
    return real(fromDir, from, toDir, to);
}
int mkdirat(int dir, const char* path, mode_t mode) noexcept {
    static auto real = RealCall<int (*)(int, const char*, mode_t)>("mkdirat");
    if (kmtest::TSysFaults::JournalCalls && kmtest::TSysFaults::Hit()) {
        errno = ENOSPC;
        return -1;
    }
    return real(dir, path, mode);
}
// Unlike renameat, this one asks Hit() whether or not JournalCalls is set.
int rename(const char* from, const char* to) noexcept {
    static auto real = RealCall<int (*)(const char*, const char*)>("rename");
    if (kmtest::TSysFaults::Hit()) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}
}

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;

namespace {

// Assigns Data directly, so a test controls the exact bytes of the frame, such as an FF E0 pair.
// The version is cast to the enum without a check; the callers here pass 3 or 4.
std::unique_ptr<TID3v2Frame> RawFrame(int version, const std::string& id, const Bytes& data) {
    auto f = std::make_unique<TID3v2Frame>(id, static_cast<TID3v2FrameVersions>(version));
    f->Data = data;
    f->SetDataSize(-1);
    return f;
}

// A version-2.3 tag object with one PRIV frame whose tag is tagLength bytes long.
std::unique_ptr<TID3v2Tag> TagOfLength(int64_t tagLength, bool padding = true) {
    auto tag = std::make_unique<TID3v2Tag>();
    tag->PaddingEnabled = padding;
    // The 20 bytes taken off are the 10-byte tag header and the 10-byte frame header: a tagLength
    // of 100 gives 80 data bytes. A length below 20 would go negative and become a huge size_t.
    tag->Frames.push_back(RawFrame(3, "PRIV", Bytes(static_cast<size_t>(tagLength - 20), 'p')));
    return tag;
}

// Bytes 6 to 9 hold the size with 7 bits per byte and without the 10-byte header, hence the + 10.
// For example 00 00 07 5E is 7 * 128 + 94 = 990, so the result is 1000. The "ID3" mark is not
// checked, so the caller must know that a tag is there; fewer than 10 bytes give 0.
int64_t HeaderSize(const Bytes& b) {
    return b.size() >= 10 ? SyncsafeToInt(b.data() + 6) + 10 : 0;
}

struct Written {
    ResultCode Code;
    Bytes Out;
};

// Runs the write on a memory stream and returns the stream's content whatever the code was, so
// failures can be compared as well. The tag is taken by reference because callers look at its
// Size, PaddingSize and Frames afterwards.
Written WriteBytes(TID3v2Tag& tag, const Bytes& file) {
    TMemoryStream s(file);
    ResultCode code = tag.WriteToStream(s);
    return {code, s.Bytes()};
}

}  // namespace

// ---- padding and names ----

TEST(TagWriter, ComputePadding) {
    // The result is the distance to the next multiple of 2048, and an exact multiple gets a whole
    // block instead of 0. The last case lies beyond 32 bits: 2^33 is itself a multiple, so 5 bytes
    // past it leave 2048 - 5 = 2043.
    const std::pair<int64_t, int32_t> cases[] = {
        {0, 2048}, {1, 2047}, {2047, 1}, {2048, 2048}, {4095, 1}, {4096, 2048}, {(int64_t{1} << 33) + 5, 2043}};
    for (auto [n, padding] : cases) EXPECT_EQ(ComputePadding(n), padding) << n;
}

TEST(TagWriter, TempNameSkipsEveryExistingName) {
    ScopedTmpDir tmp;
    EXPECT_EQ(GetTempTagFileName(), (tmp.Path / "TagTemp.t00").string());
    std::ofstream(tmp.Path / "TagTemp.t00") << "x";
    // A check that follows links would see nothing behind this one and take the name for free, so
    // the link itself has to count as existing.
    fs::create_symlink(tmp.Path / "nowhere", tmp.Path / "TagTemp.t01");  // dangling
    fs::create_directory(tmp.Path / "TagTemp.t02");
    EXPECT_EQ(GetTempTagFileName(), (tmp.Path / "TagTemp.t03").string());
    // Fills t03 to tFF, which uses up all two-digit hexadecimal names. The next number is 256, so
    // the name grows to t100 instead of wrapping round to t00.
    for (int i = 3; i < 256; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "TagTemp.t%02X", i);
        std::ofstream(tmp.Path / name) << "x";
    }
    EXPECT_EQ(GetTempTagFileName(), (tmp.Path / "TagTemp.t100").string());
}

TEST(TagWriter, TempFolderIsTrimmed) {
    ScopedTmpDir tmp;
    ::setenv("TMPDIR", (" \t" + tmp.Path.string() + "/ \n").c_str(), 1);
    // Blanks, tab and newline go from both ends, and the slash already at the end must not be
    // doubled in the joined name.
    EXPECT_EQ(GetTempTagFileName(), (tmp.Path / "TagTemp.t00").string());
}

// Names planted by someone else in the shared folder are skipped, never opened or followed.
TEST(TagWriter, PlantedTempNamesAreNeverOpened) {
    ScopedTmpDir tmp;
    // The victim lies outside the temporary folder, so only a write through the planted link could
    // change it.
    const fs::path victim = tmp.Root() / "victim";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, tmp.Path / "TagTemp.t00");
    std::ofstream(tmp.Path / "TagTemp.t01") << "someone else's";

    auto tag = TagOfLength(100);
    const Bytes file = Audio(5000);
    auto w = WriteBytes(*tag, file);  // no tag in the file: a rewrite, two temporary files
    ASSERT_EQ(w.Code, TAGERR_NONE);
    // The new tag and its padding come first, so the last 5000 bytes must be the old file
    // unchanged.
    EXPECT_EQ(Bytes(w.Out.end() - 5000, w.Out.end()), file);
    EXPECT_EQ(ReadAll(victim.string()), S("keep me"));
    EXPECT_TRUE(fs::is_symlink(tmp.Path / "TagTemp.t00"));
    EXPECT_EQ(ReadAll((tmp.Path / "TagTemp.t01").string()), S("someone else's"));
    EXPECT_EQ(TempFilesIn(tmp.Path).size(), 2u);  // only the planted ones
}

// ---- sizes, padding and the in-place rule ----

struct SizeCase {
    const char* Name;
    Bytes File;
    // Header and frames without padding; the padding is expected on top of it.
    int64_t TagLength;
    bool PaddingEnabled;
    // When set, the total length must stay that of the old file.
    bool InPlace;
    int32_t Padding;  // expected PaddingSize
};

// Each case goes through the memory stream first and then through a real file, and both must end
// with identical bytes and the same padding.
TEST(TagWriter, SizesAndPaddingOfEachBranch) {
    ScopedTmpDir tmp;
    // 10 + 990 makes a tag of exactly 1000 bytes. A new tag of 969 leaves 31 spare bytes and fits;
    // one of 970 leaves 30 and forces a rewrite, where 970 + 500 = 1470 gives 578 bytes of
    // padding.
    const Bytes oldTag1000 = TagHeader(3, 0, 990) + Bytes(990, 0);
    // In the first case 100 + 3000 = 3100, so 996 bytes of padding bring the whole file to 4096.
    // In the last one the 50 bytes of the old tag and the 60 behind it all count as audio, which
    // with the new 100 makes 210.
    const SizeCase cases[] = {
        // No tag in the file: rewritten, padded up to a multiple of 2048.
        {"no tag", Audio(3000), 100, true, false, ComputePadding(3100)},
        // Tag + audio exactly 4096: a whole block of padding, never 0.
        {"exact multiple", Audio(4096 - 100), 100, true, false, 2048},
        // 31 bytes to spare: in place; 30: rewritten.
        {"31 spare", oldTag1000 + Audio(500), 969, true, true, 31},
        {"30 spare", oldTag1000 + Audio(500), 970, true, false, ComputePadding(970 + 500)},
        // A tag read without padding: rewritten without padding, even when it would fit.
        {"padding disabled", oldTag1000 + Audio(500), 100, false, false, 0},
        // The ID3v1 trailer counts a second time in the padding computation.
        {"v1 trailer", Audio(1000) + V1Trailer(), 100, true, false, ComputePadding(100 + 1128 + 128)},
        // Nothing but a tag: the new tag and its padding, nothing after them.
        {"only a tag", TagHeader(3, 0, 40) + Bytes(40, 0), 100, true, false, ComputePadding(100)},
        // An unsupported version is no tag: the old bytes become audio.
        {"version 5", TagHeader(5, 0, 40) + Bytes(40, 0) + Audio(60), 100, true, false, ComputePadding(210)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto tag = TagOfLength(c.TagLength, c.PaddingEnabled);
        auto w = WriteBytes(*tag, c.File);
        ASSERT_EQ(w.Code, TAGERR_NONE);
        EXPECT_EQ(tag->PaddingSize, c.Padding);
        // Size covers the header, the frames and the padding together.
        EXPECT_EQ(tag->Size, c.TagLength + c.Padding);
        EXPECT_EQ(HeaderSize(w.Out), tag->Size);
        // The padding is zero bytes, and after it comes everything behind the old tag.
        EXPECT_EQ(Bytes(w.Out.begin() + c.TagLength, w.Out.begin() + tag->Size), Bytes(c.Padding, 0));
        // Byte 3 is the major version, and only 2 to 4 counts as a tag; otherwise nothing is cut
        // and the whole old file must follow the new tag. "ID3" is not looked for, so the audio
        // used in the cases must not have 2, 3 or 4 at that index.
        const int64_t oldSize = c.File.size() >= 10 && c.File[3] >= 2 && c.File[3] <= 4 ? HeaderSize(c.File) : 0;
        EXPECT_EQ(Bytes(w.Out.begin() + tag->Size, w.Out.end()), Bytes(c.File.begin() + oldSize, c.File.end()));
        if (c.InPlace) { EXPECT_EQ(w.Out.size(), c.File.size()); }
        EXPECT_TRUE(TempFilesIn(tmp.Path).empty());
        // The file writer places the very same bytes.
        const std::string path = (tmp.Root() / "song.mp3").string();
        Put(path, c.File);
        // A fresh tag object, because the first write has already set Size and PaddingSize in the
        // other one.
        auto fileTag = TagOfLength(c.TagLength, c.PaddingEnabled);
        ASSERT_EQ(fileTag->WriteToFile(path), TAGERR_NONE);
        EXPECT_EQ(ReadAll(path), w.Out);
        EXPECT_EQ(fileTag->PaddingSize, c.Padding);
    }
}

TEST(TagWriter, SecondWriteOfTheSameObjectGoesInPlace) {
    ScopedTmpDir tmp;
    TID3v2Tag tag;
    tag.ClearTag();
    tag.SetTitle(u"First");
    TMemoryStream s(Audio(3000));
    ASSERT_EQ(tag.WriteToStream(s), TAGERR_NONE);
    const int32_t first = tag.Size;
    // The audio is 3000 bytes and the tag a few dozen, so padding up to 4096 leaves around a
    // thousand bytes, far more than the longer title below needs.
    ASSERT_GT(tag.PaddingSize, 30);
    tag.SetTitle(u"Second, a little longer");
    ASSERT_EQ(tag.WriteToStream(s), TAGERR_NONE);
    EXPECT_EQ(tag.Size, first);
    // Writing again into the same stream must replace the first tag. A second tag put in front, or
    // a rewrite with new padding, would show in the length.
    EXPECT_EQ(s.Size(), first + 3000);
    TID3v2Tag back;
    ASSERT_EQ(back.ReadFromStream(s), TAGERR_NONE);
    EXPECT_EQ(back.GetTitle(), u"Second, a little longer");
}

TEST(TagWriter, EmptyTagGetsATitleOfOneSpace) {
    ScopedTmpDir tmp;
    TID3v2Tag tag;
    tag.ClearTag();
    auto w = WriteBytes(tag, Audio(100));
    ASSERT_EQ(w.Code, TAGERR_NONE);
    // The title frame is added to the caller's object, not only to the bytes written.
    ASSERT_EQ(tag.Frames.size(), 1u);
    EXPECT_EQ(tag.Frames[0]->IDString, "TIT2");
    TID3v2Tag back;
    TMemoryStream s(w.Out);
    ASSERT_EQ(back.ReadFromStream(s), TAGERR_NONE);
    ASSERT_EQ(back.Frames.size(), 1u);
    EXPECT_EQ(back.Frames[0]->IDString, "TIT2");
    EXPECT_NE(back.Frames[0]->Data.size(), 0u);
}

// The header carries the version and revision read, flag 0x80 or nothing: no extended
// header, footer or experimental flag survives, and the frames follow at byte 10.
TEST(TagWriter, HeaderAsWritten) {
    ScopedTmpDir tmp;
    // An extended header of version 2.4: a syncsafe size of 6 that includes itself, one flag byte,
    // no flags set.
    const Bytes ext = B({0, 0, 0, 6, 1, 0});
    const Bytes body = ext + Frame(4, "TIT2", B({3, 'a', 'b'})) + Bytes(30, 0);
    // The flags are extended header, experimental and footer, and the revision is 7. The 10 footer
    // bytes starting with "3DI" lie behind the body and are not part of the size in the header.
    const Bytes file = TagHeader(4, 0x40 | 0x20 | 0x10, static_cast<uint32_t>(body.size()), 7) + body +
                       S("3DI") + B({4, 7, 0x50}) + Bytes(4, 0) + Audio(200);
    TID3v2Tag tag;
    TMemoryStream in(file);
    ASSERT_EQ(tag.ReadFromStream(in), TAGERR_NONE);
    ASSERT_TRUE(tag.FlagExtendedHeader && tag.FlagFooter);
    // With padding off the new tag ends right after its frames.
    tag.PaddingEnabled = false;
    auto w = WriteBytes(tag, file);
    ASSERT_EQ(w.Code, TAGERR_NONE);
    EXPECT_EQ(Bytes(w.Out.begin(), w.Out.begin() + 6), B({'I', 'D', '3', 4, 7, 0}));
    EXPECT_EQ(Bytes(w.Out.begin() + 10, w.Out.begin() + 14), S("TIT2"));
    // Only the audio may follow the tag, so the old footer has to be cut away together with the
    // old tag.
    EXPECT_EQ(Bytes(w.Out.begin() + tag.Size, w.Out.end()), Audio(200));
}

TEST(TagWriter, Unsynchronisation) {
    ScopedTmpDir tmp;
    // ID3v2.3: the frames as one block; a last frame ending in FF gets a 00 before the padding.
    {
        TID3v2Tag tag;
        tag.ClearTag();
        tag.FlagUnsynchronisation = true;
        tag.Frames.push_back(RawFrame(3, "PRIV", B({'a', 0xFF, 0xE0, 'b', 0xFF})));
        auto w = WriteBytes(tag, Audio(50));
        ASSERT_EQ(w.Code, TAGERR_NONE);
        EXPECT_EQ(w.Out[5], 0x80);
        // A 00 goes between FF and E0, and another after the final FF, so 5 data bytes become 7.
        // The frame header still says 5, because in 2.3 the bytes are inserted after the frames
        // have been put together.
        const Bytes expected = FrameHeader(3, "PRIV", 5) + B({'a', 0xFF, 0x00, 0xE0, 'b', 0xFF, 0x00});
        EXPECT_EQ(Bytes(w.Out.begin() + 10, w.Out.begin() + 10 + expected.size()), expected);
        // The 10-byte frame header and 7 data bytes make 17, so the tag without padding is 27
        // bytes. The inserted bytes count towards the size.
        EXPECT_EQ(tag.Size - tag.PaddingSize, 10 + static_cast<int32_t>(expected.size()));
        TID3v2Tag back;
        TMemoryStream s(w.Out);
        ASSERT_EQ(back.ReadFromStream(s), TAGERR_NONE);
        ASSERT_EQ(back.Frames.size(), 1u);
        EXPECT_EQ(back.Frames[0]->Data, B({'a', 0xFF, 0xE0, 'b', 0xFF}));
    }
    // ID3v2.4: each frame on its own, flagged only when a byte was inserted.
    {
        TID3v2Tag tag;
        tag.ClearTag();
        tag.Version = 4;
        tag.FlagUnsynchronisation = true;
        tag.Frames.push_back(RawFrame(4, "PRIV", B({0xFF, 0xE0})));
        tag.Frames.push_back(RawFrame(4, "PRIV", B({'x'})));
        auto w = WriteBytes(tag, Audio(50));
        ASSERT_EQ(w.Code, TAGERR_NONE);
        EXPECT_EQ(w.Out[5], 0x80);
        // Here the first frame's size is 3, the length after the insertion, and its second flag
        // byte has 0x02. The frame holding only 'x' needs no insertion and keeps its flags at
        // zero, although the tag header carries 0x80 for both.
        const Bytes expected = FrameHeader(4, "PRIV", 3, 0, 0x02) + B({0xFF, 0x00, 0xE0}) + FrameHeader(4, "PRIV", 1) + S("x");
        EXPECT_EQ(Bytes(w.Out.begin() + 10, w.Out.begin() + 10 + expected.size()), expected);
    }
}

// ---- removal ----

TEST(TagWriter, RemoveFromStream) {
    ScopedTmpDir tmp;
    const Bytes tag = Tag(3, 0, Frame(3, "TIT2", B({0, 'a'})) + Bytes(20, 0));
    const struct {
        const char* Name;
        Bytes File;
        ResultCode Code;
        Bytes After;
    } cases[] = {
        {"no tag", Audio(300), TAGERR_NOTAG, Audio(300)},
        {"tag and audio", tag + Audio(300) + V1Trailer(), TAGERR_NONE, Audio(300) + V1Trailer()},
        {"only a tag", tag, TAGERR_NONE, {}},
        {"version 5", TagHeader(5, 0, 0) + Audio(30), TAGERR_NOTAG, TagHeader(5, 0, 0) + Audio(30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TID3v2Tag object;
        // A value that matches none of the files, so any assignment to Size during the removal
        // would show.
        object.Size = 1234;
        TMemoryStream s(c.File);
        EXPECT_EQ(object.RemoveFromStream(s), c.Code);
        // Without a supported tag the stream must stay byte for byte the same; a file that is only
        // a tag must end up empty.
        EXPECT_EQ(s.Bytes(), c.After);
        EXPECT_EQ(object.Size, 1234);  // the object is not touched
        EXPECT_TRUE(TempFilesIn(tmp.Path).empty());
    }
}

TEST(TagWriter, NoTemporaryFolderGivesCode2) {
    ScopedTmpDir tmp;
    ::setenv("TMPDIR", (tmp.Path / "missing").c_str(), 1);
    // The old tag is too small for the new 100 bytes, so the write cannot go in place and needs
    // the temporary folder. The removal needs it as well, and both must give up before changing
    // the stream.
    const Bytes file = Tag(3, 0, Frame(3, "TIT2", B({0, 'a'}))) + Audio(100);
    auto tag = TagOfLength(100);
    auto w = WriteBytes(*tag, file);
    EXPECT_EQ(w.Code, TAGERR_TEMPFILE);
    EXPECT_EQ(w.Out, file);
    TMemoryStream s(file);
    EXPECT_EQ(tag->RemoveFromStream(s), TAGERR_TEMPFILE);
    EXPECT_EQ(s.Bytes(), file);
}

// ---- failures at every step of the stream operations ----

namespace {

// Runs op on a stream failing at its N-th operation, for every N the operation makes.
// After each failure nothing may be lost: the stream is unchanged or complete, or the
// temporary file the failure names holds what the stream is missing.
void SweepStream(const Bytes& file, const std::function<ResultCode(TID3v2Tag&, TStream&, TWriteReport&)>& op,
                 const std::function<std::unique_ptr<TID3v2Tag>()>& makeTag, const Bytes& missingIfNamed,
                 const fs::path& tmpFolder) {
    // Without a failure number this stream only counts its operations and shows the result of an
    // undisturbed run. A failed ASSERT in this helper leaves the helper alone, not the test that
    // called it.
    TFaultStream reference(file);
    auto refTag = makeTag();
    TWriteReport refReport;
    ASSERT_EQ(op(*refTag, reference, refReport), TAGERR_NONE);
    const Bytes expected = reference.Bytes();
    // Guards against a sweep that passes because there was hardly anything to fail.
    ASSERT_GE(reference.Calls, 3);
    for (int n = 1; n <= reference.Calls; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        TFaultStream s(file, n);
        // Each round needs a new tag, since a write changes the object, for example its Size and
        // PaddingSize.
        auto tag = makeTag();
        TWriteReport report;
        ResultCode code = op(*tag, s, report);
        // Makes sure that the chosen operation was really reached; otherwise the round would prove
        // nothing.
        ASSERT_TRUE(s.Failed);
        // Every failing stream operation must be reported, unlike in the file sweep, where a
        // failed call may still end in success.
        EXPECT_NE(code, TAGERR_NONE) << report.Error;
        SCOPED_TRACE("code " + std::to_string(code) + ": " + report.Error);
        if (!report.KeptTemp.empty()) {
            EXPECT_EQ(ReadAll(report.KeptTemp), missingIfNamed);
            EXPECT_EQ(TempFilesIn(tmpFolder), std::vector<std::string>{report.KeptTemp});
            // The kept file is checked and then deleted here, so that the check for an empty
            // folder below holds for both branches.
            fs::remove(report.KeptTemp);
        } else {
            EXPECT_TRUE(s.Bytes() == file || s.Bytes() == expected);
        }
        EXPECT_TRUE(TempFilesIn(tmpFolder).empty());
    }
}

// Only 12 zero bytes follow the frame, so the 500-byte tag of the rewrite sweep cannot fit. The
// 3000 in the next one leave ample room for a short title in place.
const Bytes kSmallTag = Tag(3, 0, Frame(3, "TIT2", B({0, 'o', 'l', 'd'})) + Bytes(12, 0));
const Bytes kRoomyTag = Tag(3, 0, Frame(3, "TIT2", B({0, 'o', 'l', 'd'})) + Bytes(3000, 0));

}  // namespace

TEST(TagWriter, StreamFailuresLoseNothing) {
    ScopedTmpDir tmp;
    auto write = [](TID3v2Tag& t, TStream& s, TWriteReport& r) { return t.WriteToStream(s, r); };
    // The removal does not depend on the tag object's content; it takes one so that both
    // operations fit the same sweep.
    auto remove = [](TID3v2Tag& t, TStream& s, TWriteReport& r) { return t.RemoveFromStream(s, r); };
    auto newTag = [] {
        auto t = std::make_unique<TID3v2Tag>();
        t->ClearTag();
        t->SetTitle(u"new title");
        return t;
    };
    const Bytes audio = Audio(70000) + V1Trailer();
    {
        SCOPED_TRACE("rewrite");
        SweepStream(kSmallTag + audio, write, [] { return TagOfLength(500); }, audio, tmp.Path);
    }
    {
        SCOPED_TRACE("in place");
        SweepStream(kRoomyTag + audio, write, newTag, audio, tmp.Path);
    }
    {
        SCOPED_TRACE("removal");
        SweepStream(kSmallTag + audio, remove, newTag, audio, tmp.Path);
    }
}

// ---- the file operations ----

namespace {

}  // namespace

TEST(TagWriterFile, ReadOnlyFileGives4AndNoTemporaryFile) {
    FileFixture f;
    const Bytes original = RealisticFile(10);
    Put(f.File, original);
    fs::permissions(f.File, fs::perms::owner_read | fs::perms::group_read);
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(f.File), TAGERR_NONE);
    // Makes the tag too large for the 10 bytes of padding, so the write would need a rewrite. The
    // refusal must still leave no temporary file behind.
    Grow(tag);
    EXPECT_EQ(tag.WriteToFile(f.File), TAGERR_OPENWRITE);
    EXPECT_EQ(tag.RemoveFromFile(f.File), TAGERR_OPENWRITE);
    EXPECT_EQ(ReadAll(f.File), original);
    EXPECT_TRUE(f.Leftovers().empty());
}

TEST(TagWriterFile, VanishedFileGives1) {
    FileFixture f;
    TID3v2Tag tag;
    tag.ClearTag();
    tag.SetTitle(u"x");
    EXPECT_EQ(tag.WriteToFile(f.File), TAGERR_NOFILE);
    EXPECT_EQ(tag.RemoveFromFile(f.File), TAGERR_NOFILE);
    // A link whose target is missing counts as a missing file.
    fs::create_symlink(f.Folder / "gone.mp3", f.Folder / "dangling.mp3");
    EXPECT_EQ(tag.WriteToFile((f.Folder / "dangling.mp3").string()), TAGERR_NOFILE);
    EXPECT_TRUE(f.Leftovers().empty());
}

TEST(TagWriterFile, RewriteKeepsLinkPermissionsAndOwner) {
    FileFixture f;
    const Bytes original = RealisticFile(10);
    Put(f.File, original);
    ::chmod(f.File.c_str(), 0640);
    // Only root may give a file away. For other users the owner checks below compare their own
    // ids.
    if (IsRoot()) { ASSERT_EQ(::chown(f.File.c_str(), 1234, 5678), 0); }
    // Not every file system takes user attributes, so the attribute is checked later only if it
    // could be set here.
    const bool xattrs = ::setxattr(f.File.c_str(), "user.klingmark", "kept", 4, 0) == 0;
    const std::string link = (f.Folder / "link.mp3").string();
    fs::create_symlink("song.mp3", link);
    // A name planted beside the file is skipped as well.
    const fs::path victim = f.Tmp.Root() / "victim";
    Put(victim.string(), S("keep me"));
    fs::create_symlink(victim, f.Folder / "TagTemp.t00");
    struct stat before {};
    ::stat(f.File.c_str(), &before);

    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(link), TAGERR_NONE);
    Grow(tag);
    // The write goes through the link and has to replace the file it points to. A rename onto the
    // link's own name would turn the link into a regular file.
    ASSERT_EQ(tag.WriteToFile(link), TAGERR_NONE);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "song.mp3");
    struct stat after {};
    ::stat(f.File.c_str(), &after);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place
    if (xattrs) {
        char value[16] = {};
        // The attribute is stored without a terminating zero, so its length is 4; the zero-filled
        // buffer ends the string for the comparison after it.
        EXPECT_EQ(::getxattr(f.File.c_str(), "user.klingmark", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    TID3v2Tag back;
    ASSERT_EQ(back.ReadFromFile(f.File), TAGERR_NONE);
    EXPECT_EQ(back.GetComment(), std::u16string(3000, u'c'));
    const Bytes now = ReadAll(f.File);
    // The two tags differ in length, so each file is compared from the end of its own tag.
    EXPECT_EQ(Bytes(now.begin() + back.Size, now.end()),
              Bytes(original.begin() + HeaderSize(original), original.end()));
    EXPECT_EQ(ReadAll(victim.string()), S("keep me"));
    EXPECT_EQ(f.Leftovers(), std::vector<std::string>{(f.Folder / "TagTemp.t00").string()});
}

// A write that fits touches only the tag's bytes of the same file.
TEST(TagWriterFile, InPlaceWriteTouchesOnlyTheTag) {
    FileFixture f;
    const Bytes original = RealisticFile(4000);
    Put(f.File, original);
    struct stat before {};
    ::stat(f.File.c_str(), &before);
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(f.File), TAGERR_NONE);
    Retitle(tag);
    ASSERT_EQ(tag.WriteToFile(f.File), TAGERR_NONE);
    struct stat after {};
    ::stat(f.File.c_str(), &after);
    // The same inode shows that no new file was renamed over the old one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    const Bytes now = ReadAll(f.File);
    // Must hold before the comparison below, which reads as many bytes from the original as from
    // the new file.
    ASSERT_EQ(now.size(), original.size());
    const int64_t oldSize = HeaderSize(original);
    EXPECT_EQ(tag.Size, oldSize);
    EXPECT_TRUE(std::equal(now.begin() + oldSize, now.end(), original.begin() + oldSize));
    EXPECT_TRUE(f.Leftovers().empty());
}

// Several hard links: a rename would split them, so the file is copied back and every
// name shows the new content.
TEST(TagWriterFile, HardLinkedFileIsCopiedBack) {
    FileFixture f;
    const Bytes original = RealisticFile(10);
    Put(f.File, original);
    const std::string other = (f.Folder / "other.mp3").string();
    fs::create_hard_link(f.File, other);
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(f.File), TAGERR_NONE);
    Grow(tag);
    ASSERT_EQ(tag.WriteToFile(f.File), TAGERR_NONE);
    // After a rename the count would be 1 and the other name would still show the old content.
    EXPECT_EQ(fs::hard_link_count(f.File), 2u);
    EXPECT_EQ(ReadAll(other), ReadAll(f.File));
    // Removing through the second name and reading through the first checks the link in the other
    // direction.
    ASSERT_EQ(tag.RemoveFromFile(other), TAGERR_NONE);
    EXPECT_EQ(ReadAll(f.File), Bytes(original.begin() + HeaderSize(original), original.end()));
    EXPECT_TRUE(f.Leftovers().empty());
}

// A folder that takes no new file (immutable; only root can make one): copied back.
TEST(TagWriterFile, UnwritableFolderIsCopiedBack) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to make a folder immutable";
    FileFixture f;
    const Bytes original = RealisticFile(10);
    Put(f.File, original);
    // An immutable folder takes no new, renamed or deleted entries, but the files already in it
    // can still be written. The path stands in single quotes for the shell, so it must not contain
    // one itself.
    const std::string cmd = "chattr +i '" + f.Folder.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "chattr +i not available here";
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(f.File), TAGERR_NONE);
    Grow(tag);
    ResultCode code = tag.WriteToFile(f.File);
    ResultCode removed = tag.RemoveFromFile(f.File);
    // Both codes are stored and asserted only after the flag is cleared; an assertion returning
    // before this line would leave a folder that cannot be deleted.
    std::system(("chattr -i '" + f.Folder.string() + "'").c_str());
    ASSERT_EQ(code, TAGERR_NONE);
    ASSERT_EQ(removed, TAGERR_NONE);
    EXPECT_EQ(ReadAll(f.File), Bytes(original.begin() + HeaderSize(original), original.end()));
    EXPECT_TRUE(f.Leftovers().empty());
}

// A full disk (a tiny tmpfs; only root can mount one): reported, the file unchanged.
TEST(TagWriterFile, FullDiskLosesNothing) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    FileFixture f;
    if (::mount("tmpfs", f.Folder.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    // Unmounts on every way out, including a failed ASSERT. It is declared after the fixture and
    // therefore destroyed first, so the folder is no longer a mount point when the fixture is torn
    // down.
    struct Unmount {
        std::string Path;
        ~Unmount() { ::umount(Path.c_str()); }
    } unmount{f.Folder.string()};
    // About 40 KB in a 64 KB file system: the original fits, a second copy beside it does not.
    const Bytes original = Tag(3, 0, Frame(3, "TIT2", B({0, 'a'}))) + Audio(40000);
    Put(f.File, original);
    ASSERT_EQ(ReadAll(f.File), original);
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(f.File), TAGERR_NONE);
    Grow(tag);
    TWriteReport report;
    ResultCode code = tag.WriteToFile(f.File, report);
    EXPECT_TRUE(code == TAGERR_WRITE || code == TAGERR_COPY) << code;
    // Looks for the system's text for ENOSPC, "No space left on device", so it depends on English
    // messages.
    EXPECT_NE(report.Error.find("space"), std::string::npos) << report.Error;
    EXPECT_EQ(ReadAll(f.File), original);
    EXPECT_TRUE(f.Leftovers().empty());
}

// Every file-system call of a write or removal fails once in turn: afterwards the file is
// unchanged or completely written, or the temporary file the failure names holds the
// complete new content; no other temporary file is left.
TEST(TagWriterFile, FailureAtEveryCallLosesNothing) {
    for (const auto& c : kWritePaths) {
        SCOPED_TRACE(c.Name);
        FileFixture f;
        // A negative Padding stands for a file without padding whose tag is also written with
        // padding disabled.
        const Bytes original = RealisticFile(std::max(c.Padding, 0));
        const std::string link = (f.Folder / "link.mp3").string();
        // Restores the starting state before each run. The link goes first, because creating a
        // hard link fails if the name exists, and it is made after the content is in place so that
        // both names share it.
        auto prepare = [&] {
            fs::remove(link);
            Put(f.File, original);
            if (c.HardLink) fs::create_hard_link(f.File, link);
            auto tag = std::make_unique<TID3v2Tag>();
            // EXPECT and not ASSERT, because the lambda returns a value and a failed ASSERT does a
            // plain return.
            EXPECT_EQ(tag->ReadFromFile(f.File), TAGERR_NONE);
            if (c.Padding < 0) tag->PaddingEnabled = false;
            if (c.Edit) c.Edit(*tag);
            return tag;
        };
        TWriteReport report;
        // An entry without Edit is a removal. The one report serves all runs, so the KeptTemp
        // check counts on each operation starting its report afresh.
        auto run = [&](TID3v2Tag& tag) {
            return c.Edit ? tag.WriteToFile(f.File, report) : tag.RemoveFromFile(f.File, report);
        };

        auto refTag = prepare();
        // The sweep numbers its calls from 1, so 0 fails none of them and this run only counts.
        TSysFaults::Arm(0);
        ResultCode refCode = run(*refTag);
        TSysFaults::Disarm();
        ASSERT_EQ(refCode, TAGERR_NONE);
        const int calls = TSysFaults::Calls;
        const Bytes expected = ReadAll(f.File);
        // If old and new content were equal, the check for "unchanged or complete" could not tell
        // them apart.
        ASSERT_NE(expected, original);
        ASSERT_GE(calls, 4);

        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            auto tag = prepare();
            ResultCode code;
            {
                // The faults are armed in this block only, so the ReadAll after it and the next
                // prepare() use working calls.
                TArmedSysFaults armed(n);
                code = run(*tag);
            }
            const Bytes now = ReadAll(f.File);
            // Success is allowed if the writer can do without the failed call, but then the
            // content must be complete.
            if (code == TAGERR_NONE) { EXPECT_EQ(now, expected); }
            if (!report.KeptTemp.empty()) {
                EXPECT_NE(code, TAGERR_NONE);
                EXPECT_EQ(ReadAll(report.KeptTemp), expected);
                EXPECT_FALSE(report.Error.empty());
                fs::remove(report.KeptTemp);
            } else {
                // With no temporary file named, the song itself must be whole: a mixture of old
                // and new content is a loss.
                EXPECT_TRUE(now == original || now == expected);
            }
            // Whichever content the file ended with, the second name must show the same.
            if (c.HardLink) { EXPECT_EQ(ReadAll(link), now); }
            EXPECT_TRUE(f.Leftovers().empty());
        }
    }
}

// Two writers (two programs, here two threads) rewriting at the same time claim temporary
// names from the same folder; a name the other one took and released again must not make
// a write fail.
TEST(TagWriter, WritersRacingForTemporaryNamesBothSucceed) {
    ScopedTmpDir tmp;
    // Both threads may count a failure, hence the atomic; it is read after the joins.
    std::atomic<int> failures{0};
    auto writer = [&failures] {
        for (int i = 0; i < 300; ++i) {
            // Each pass has its own stream and tag, so the temporary folder is what the two
            // writers compete for.
            TMemoryStream stream(Bytes(500, 0x55));  // no tag: every write is a rewrite
            TID3v2Tag tag;
            tag.SetTitle(u"race");
            if (tag.WriteToStream(stream) != TAGERR_NONE) ++failures;
        }
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Both writers must also have released each name they claimed.
    EXPECT_TRUE(fs::is_empty(tmp.Path));
}
