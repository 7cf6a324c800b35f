// One read for tag and stream facts must give what the two separate reads give, on real files,
// whatever part of the file the cache may hold.
#include <gtest/gtest.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;

namespace {

// Compares the facts parsed from the picture's content, not its bytes, so it also fits a listed
// frame whose Data ends before the image does. ImageLength must then count the bytes left unread.
void ExpectSamePicture(const TID3v2Frame& a, const TID3v2Frame& b, const std::string& what) {
    const TPictureInfo pa = a.GetPictureInfo(), pb = b.GetPictureInfo();
    EXPECT_EQ(pa.Ok, pb.Ok) << what;
    EXPECT_EQ(pa.Mime, pb.Mime) << what;
    EXPECT_EQ(pa.PictureType, pb.PictureType) << what;
    EXPECT_EQ(pa.Description, pb.Description) << what;
    EXPECT_EQ(pa.ImageLength, pb.ImageLength) << what;
}

// The order of the arguments matters: a may be a listing that holds pictures in part, b must be
// the complete read it is measured against. The frame count needs an ASSERT because the loop
// indexes both lists with the same i; a failure leaves only this helper, not the calling test.
void ExpectSameTag(TID3v2Tag& a, TID3v2Tag& b, const std::string& what) {
    EXPECT_EQ(a.Exists, b.Exists) << what;
    EXPECT_EQ(a.Size, b.Size) << what;
    EXPECT_EQ(a.PaddingSize, b.PaddingSize) << what;
    EXPECT_EQ(a.PaddingEnabled, b.PaddingEnabled) << what;
    ASSERT_EQ(a.Frames.size(), b.Frames.size()) << what;
    for (size_t i = 0; i < a.Frames.size(); ++i) {
        const TID3v2Frame& fa = *a.Frames[i];
        const TID3v2Frame& fb = *b.Frames[i];
        EXPECT_EQ(fa.Header, fb.Header) << what << " frame " << i;
        EXPECT_EQ(fa.DataLength(), fb.DataLength()) << what << " frame " << i;
        // A listing holds a picture without its image: the start of the content, and the
        // same facts.
        EXPECT_EQ(fa.Unheld > 0 ? Bytes(fb.Data.begin(), fb.Data.begin() + fa.Data.size()) : fb.Data, fa.Data)
            << what << " frame " << i;
        if (fa.Unheld > 0) ExpectSamePicture(fa, fb, what);
    }
}

// Called whatever the read returned, so files without MPEG audio count too: a failed read has to
// leave the same values on both sides.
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

// Missing folders are passed over, because directory_iterator would throw on them, so the list can
// be empty and the tests then skip. Entries are neither filtered nor sorted, and subfolders are
// not entered.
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
            // The tag reader leaves each stream wherever it stopped, and the MPEG search has to
            // begin at the same place in both. Going back to 0 also asks the cached stream for
            // bytes it has already passed.
            cached.Seek(0);
            f2.Seek(0);
            EXPECT_EQ(mpeg.ReadFromStream(cached), mpegAlone.ReadFromStream(f2)) << file << " limit " << limit;
            ExpectSameMpeg(mpeg, mpegAlone, file);
        }
    }
}

// An APIC frame of version 2.3 or 2.4 with an image of n bytes and the given description.
Bytes PictureFrame(int version, size_t imageLength, const std::string& description) {
    Bytes image(imageLength);
    for (size_t i = 0; i < imageLength; ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    // The content is the encoding byte 0, the MIME type with its closing 0, picture type 3, the
    // description with its closing 0, then the image. With a description of 5 bytes the image
    // starts at offset 1 + 9 + 2 + 5 + 1 = 18.
    return Frame(version, "APIC", B({0}) + S("image/png") + B({0, 3}) + S(description) + B({0}) + image);
}

TEST(FileFacts, ListingSkipsImagesButNotTheirFacts) {
    struct Case {
        const char* name;
        size_t imageLength;
        size_t descriptionLength;
        bool held;  // whether the listing holds the whole picture
    };
    // The last two cases differ only in the description. With 6000 bytes of it the image starts at
    // offset 6013, and a listing that stopped before the closing 0 could not tell how long the
    // image is, so the whole picture is expected to be held.
    const Case cases[] = {
        {"small picture", 1000, 5, true},
        {"large picture", 300000, 5, false},
        {"description longer than what a listing holds at first", 300000, 6000, true},
    };
    for (const Case& c : cases) {
        for (int version : {3, 4}) {
            TempDir dir;
            // A text frame stands on each side of the picture: reading the album correctly shows
            // that the reader found the next frame after an image it did not keep. The 64 zeros
            // are padding inside the tag.
            const Bytes body = Frame(version, "TIT2", B({0}) + S("Title")) +
                               PictureFrame(version, c.imageLength, std::string(c.descriptionLength, 'd')) +
                               Frame(version, "TALB", B({0}) + S("Album")) + Bytes(64, 0);
            const std::string path = dir.File("a.mp3", Tag(version, 0, body) + Bytes(4000, 0));
            TID3v2Tag listed, whole;
            TMpegInfo mpeg;
            ASSERT_EQ(ReadFileFacts(path, listed, mpeg).Tag, TAGERR_NONE) << c.name;
            ASSERT_EQ(whole.ReadFromFile(path), TAGERR_NONE) << c.name;
            ExpectSameTag(listed, whole, c.name);
            ASSERT_EQ(listed.Frames.size(), 3u) << c.name;
            EXPECT_EQ(listed.GetTitle(), u"Title") << c.name;
            EXPECT_EQ(listed.Frames[2]->GetText(), u"Album") << c.name;
            const TID3v2Frame& picture = *listed.Frames[1];
            EXPECT_EQ(picture.Unheld == 0, c.held) << c.name;
            EXPECT_EQ(picture.GetPictureInfo().ImageLength, static_cast<int64_t>(c.imageLength)) << c.name;
            if (c.held) continue;
            // What was not read can be neither handed out nor written: never a cut image.
            TMemoryStream image, written;
            EXPECT_THROW(picture.GetPicture(image), EStreamError) << c.name;
            EXPECT_NE(listed.WriteToStream(written), TAGERR_NONE) << c.name;
            EXPECT_EQ(ReadAll(path), Tag(version, 0, body) + Bytes(4000, 0)) << c.name;
        }
    }
}

// For a folder the two results differ: Tag says that it could not be opened, while Mpeg still
// reports no file. Code that has to tell a missing file from an unopenable one must look at Tag.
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
    // View takes absolute positions, the second one exclusive, and does not depend on Seek. It
    // returns a pointer to the first byte and sets end to a position at or beyond the one asked
    // for. A range that passes the limit by a single byte gets nullptr, not a shorter view.
    const uint8_t* v = cached.View(10, 20, end);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], content[10]);
    EXPECT_GE(end, 20);
    EXPECT_EQ(cached.View(39990, 40001, end), nullptr);  // beyond the limit: no view
    // Reads across the limit and beyond it come from the other stream.
    Bytes got(30000);
    cached.Seek(30000);
    // Only the first 10000 of these bytes lie below the limit of 40000, yet one call has to
    // deliver all 30000.
    ASSERT_EQ(cached.Read(got.data(), 30000), 30000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + 30000));
    TBuffer buffer;
    cached.Seek(99990);
    cached.ReadBuffer(buffer, 10);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 99990));
    // The read before ended at 100000, the end of the stream, so even one more byte is too many;
    // ReadBuffer throws instead of returning fewer.
    EXPECT_THROW(cached.ReadBuffer(buffer, 1), EShortRead);
    EXPECT_EQ(cached.Write("x", 1), 0);
}

TEST(CachedReadStream, ReadsThatJumpAheadAndBackGiveTheRightBytes) {
    Bytes content;
    // Adding i / 256 shifts the pattern from one block of 256 bytes to the next (byte 0 is 0, byte
    // 256 is 1). With i * 31 alone all blocks would be equal, and data from a wrong block would
    // pass.
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<uint8_t>(i * 31 + i / 256));
    TMemoryStream base(content);
    TCachedReadStream cached(base);
    // The head, a jump far ahead, a step on from there, back into the head, and ahead again.
    for (int64_t at : {0, 100, 150000, 150100, 160000, 50, 120000, 199990}) {
        Bytes got(10);
        cached.Seek(at);
        ASSERT_EQ(cached.Read(got.data(), 10), 10) << at;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + at)) << at;
        int64_t end = 0;
        const uint8_t* v = cached.View(at, at + 10, end);
        ASSERT_NE(v, nullptr) << at;
        EXPECT_TRUE(std::equal(v, v + 10, content.begin() + at)) << at;
        EXPECT_GE(end, at + 10);
    }
}
