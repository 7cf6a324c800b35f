// One read for tag and stream facts must give what the two separate reads give, on real files,
// whatever part of the file the cache may hold.
#include <gtest/gtest.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;

namespace {

void ExpectSameTag(TID3v2Tag& a, TID3v2Tag& b, const std::string& what) {
    EXPECT_EQ(a.Exists, b.Exists) << what;
    EXPECT_EQ(a.Size, b.Size) << what;
    EXPECT_EQ(a.PaddingSize, b.PaddingSize) << what;
    EXPECT_EQ(a.PaddingEnabled, b.PaddingEnabled) << what;
    ASSERT_EQ(a.Frames.size(), b.Frames.size()) << what;
    for (size_t i = 0; i < a.Frames.size(); ++i) {
        EXPECT_EQ(a.Frames[i]->Header, b.Frames[i]->Header) << what << " frame " << i;
        EXPECT_EQ(a.Frames[i]->Data, b.Frames[i]->Data) << what << " frame " << i;
    }
}

void ExpectSameMpeg(const TMpegInfo& a, const TMpegInfo& b, const std::string& what) {
    EXPECT_EQ(a.Valid, b.Valid) << what;
    EXPECT_EQ(a.FirstHeaderPosition, b.FirstHeaderPosition) << what;
    EXPECT_EQ(a.FileSize, b.FileSize) << what;
    EXPECT_EQ(a.Bitrate, b.Bitrate) << what;
    EXPECT_EQ(a.Samplerate, b.Samplerate) << what;
    EXPECT_EQ(a.Frames, b.Frames) << what;
    EXPECT_EQ(a.Duration, b.Duration) << what;
    EXPECT_EQ(a.Vbr, b.Vbr) << what;
}

std::vector<std::string> SampleFiles() {
    std::vector<std::string> files;
    for (const char* sub : {"corpus/mutagen", "corpus/taglib", "conformance/files"}) {
        fs::path dir = fs::path(SharedDir()) / sub;
        if (!fs::exists(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    }
    return files;
}

}  // namespace

TEST(FileFacts, OneReadGivesWhatTwoReadsGive) {
    auto files = SampleFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    for (const auto& file : files) {
        TID3v2Tag tag, tagAlone;
        TMpegInfo mpeg, mpegAlone;
        TFileFactsResult r = ReadFileFacts(file, tag, mpeg);
        EXPECT_EQ(r.Tag, tagAlone.ReadFromFile(file)) << file;
        EXPECT_EQ(r.Mpeg, mpegAlone.ReadFromFile(file)) << file;
        ExpectSameTag(tag, tagAlone, file);
        ExpectSameMpeg(mpeg, mpegAlone, file);
    }
}

TEST(FileFacts, CacheLimitDoesNotChangeResults) {
    auto files = SampleFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    // Limits that end inside the header, inside the tag and inside the audio.
    for (int64_t limit : {5, 100, 3000}) {
        for (const auto& file : files) {
            TFileStream f1(file, TFileMode::Read), f2(file, TFileMode::Read);
            TCachedReadStream cached(f1, limit);
            TID3v2Tag tag, tagAlone;
            EXPECT_EQ(tag.ReadFromStream(cached), tagAlone.ReadFromStream(f2)) << file << " limit " << limit;
            ExpectSameTag(tag, tagAlone, file);
            TMpegInfo mpeg, mpegAlone;
            cached.Seek(0);
            f2.Seek(0);
            EXPECT_EQ(mpeg.ReadFromStream(cached), mpegAlone.ReadFromStream(f2)) << file << " limit " << limit;
            ExpectSameMpeg(mpeg, mpegAlone, file);
        }
    }
}

TEST(FileFacts, MissingAndUnopenable) {
    TempDir dir;
    TID3v2Tag tag;
    TMpegInfo mpeg;
    auto r = ReadFileFacts((dir.Path / "gone.mp3").string(), tag, mpeg);
    EXPECT_EQ(r.Tag, TAGERR_NOFILE);
    EXPECT_EQ(r.Mpeg, TAGERR_NOFILE);
    r = ReadFileFacts(dir.Path.string(), tag, mpeg);
    EXPECT_EQ(r.Tag, TAGERR_OPENREAD);
    EXPECT_EQ(r.Mpeg, TAGERR_NOFILE);
}

TEST(CachedReadStream, ReadsViewsAndFallsBackBeyondItsLimit) {
    Bytes content;
    for (int i = 0; i < 100000; ++i) content.push_back(static_cast<uint8_t>(i * 7));
    TMemoryStream base(content);
    TCachedReadStream cached(base, 40000);
    EXPECT_EQ(cached.Size(), 100000);
    int64_t end = 0;
    const uint8_t* v = cached.View(10, 20, end);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], content[10]);
    EXPECT_GE(end, 20);
    EXPECT_EQ(cached.View(39990, 40001, end), nullptr);  // beyond the limit: no view
    // Reads across the limit and beyond it come from the other stream.
    Bytes got(30000);
    cached.Seek(30000);
    ASSERT_EQ(cached.Read(got.data(), 30000), 30000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + 30000));
    TBuffer buffer;
    cached.Seek(99990);
    cached.ReadBuffer(buffer, 10);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 99990));
    EXPECT_THROW(cached.ReadBuffer(buffer, 1), EShortRead);
    EXPECT_EQ(cached.Write("x", 1), 0);
}
