// Hostile sizes and counts: each must end with the right result, without allocating what a
// file merely claims. The time and memory they take are measured in the README's figures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {
// Peak resident memory of this process so far, in MiB.
long PeakMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}
}  // namespace

TEST(Limits, TagDeclaredLargerThanItsFile) {
    TempDir dir;
    // 256 MB claimed by a 1 KB file: result 3 at once, nothing of the claim allocated.
    auto file = dir.File("claims.mp3", TagHeader(4, 0, (256u << 20) - 11) + Bytes(1014, 0x41));
    long before = PeakMiB();
    TID3v2Tag tag;
    TMpegInfo mpeg;
    EXPECT_EQ(tag.ReadFromFile(file), TAGERR_TAGPASTEND);
    EXPECT_EQ(ReadFileFacts(file, tag, mpeg).Tag, TAGERR_TAGPASTEND);
    EXPECT_LT(PeakMiB() - before, 64);
}

TEST(Limits, WritingATagThatClaimsMoreThanTheFileDoesNotGrowTheFile) {
    // An unsynchronised 2.3 tag claiming 150 MB in a 300-byte file is not read (3); written
    // anyway, it takes the place of the whole file and no more.
    Bytes frame = Frame(3, "TIT2", B({0, 'o', 'l', 'd'}));
    Bytes file = TagHeader(3, 0x80, 150u << 20) + frame + Bytes(300 - 10 - frame.size(), 0);
    TID3v2Tag tag;
    TMemoryStream stream(file);
    ASSERT_EQ(tag.ReadFromStream(stream), TAGERR_TAGPASTEND);
    tag.SetTitle(u"new");
    ASSERT_EQ(tag.WriteToStream(stream), TAGERR_NONE);
    EXPECT_EQ(stream.Size(), 300);  // the file was all tag, and stays its size
    TID3v2Tag again;
    ASSERT_EQ(again.ReadFromStream(stream), TAGERR_NONE);
    EXPECT_EQ(again.GetTitle(), u"new");
    EXPECT_EQ(again.Size, 300);

    TempDir dir;
    auto path = dir.File("claims.mp3", file);
    ASSERT_EQ(tag.ReadFromFile(path), TAGERR_TAGPASTEND);
    tag.SetTitle(u"new");
    ASSERT_EQ(tag.WriteToFile(path), TAGERR_NONE);
    EXPECT_EQ(ReadAll(path).size(), 300u);
}

TEST(Limits, FrameClaimingTwoGigabytes) {
    long before = PeakMiB();
    for (int version : {3, 4}) {
        // 2^31 - 1 (2.4 can hold at most 2^28 - 1 in its syncsafe size) in a 1 KB tag.
        uint32_t claim = version == 3 ? 0x7FFFFFFFu : 0x0FFFFFFFu;
        Bytes tag = Tag(version, 0, FrameHeader(version, "APIC", claim) + Bytes(1000, 0));
        TID3v2Tag t;
        auto s = Stream(tag);
        EXPECT_EQ(t.ReadFromStream(s), TAGERR_READ) << version;
        EXPECT_TRUE(t.Frames.empty());
    }
    // 2^31 and more does not fit the size the frame holds: another failure, no allocation.
    Bytes tag = Tag(3, 0, FrameHeader(3, "APIC", 0x80000000u) + Bytes(1000, 0));
    TID3v2Tag t;
    auto s = Stream(tag);
    EXPECT_EQ(t.ReadFromStream(s), TAGERR_OTHER);
    EXPECT_LT(PeakMiB() - before, 64);
}

TEST(Limits, HundredThousandZeroSizeFrames) {
    Bytes body;
    Bytes frame = FrameHeader(3, "TXXX", 0);
    body.reserve(frame.size() * 100000);
    for (int i = 0; i < 100000; ++i) body.insert(body.end(), frame.begin(), frame.end());
    TID3v2Tag tag;
    auto s = Stream(Tag(3, 0, body));
    EXPECT_EQ(tag.ReadFromStream(s), TAGERR_NONE);
    EXPECT_EQ(tag.Frames.size(), 100000u);
    EXPECT_EQ(tag.GetTitle(), u"");
    // Written back, every one of them comes through.
    TMemoryStream out;
    EXPECT_EQ(tag.WriteToStream(out), TAGERR_NONE);
    TID3v2Tag again;
    EXPECT_EQ(again.ReadFromStream(out), TAGERR_NONE);
    EXPECT_EQ(again.Frames.size(), 100000u);
}

TEST(Limits, LargeFileWithoutAnyMpegFrame) {
    TempDir dir;
    // 200 MB of zeros, sparse on disk: the analysis reads it once and keeps only a window.
    std::string file = (dir.Path / "silence.mp3").string();
    {
        TFileStream f(file, TFileMode::CreateNew);
        f.Seek(200 << 20);
        f.Truncate();
    }
    long before = PeakMiB();
    TMpegInfo mpeg;
    EXPECT_EQ(mpeg.ReadFromFile(file), MPEGERR_NOFRAME);
    EXPECT_FALSE(mpeg.Valid);
    EXPECT_EQ(mpeg.FileSize, 200 << 20);
    TID3v2Tag tag;
    TMpegInfo shared;
    EXPECT_EQ(ReadFileFacts(file, tag, shared).Mpeg, MPEGERR_NOFRAME);
    // The shared read caches at most the start of the file.
    EXPECT_LT(PeakMiB() - before, 32);
}
