// Reading a whole tag: header, extended header, unsynchronisation, frames and padding.
#include <gtest/gtest.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {

struct Read {
    ResultCode code;
    std::unique_ptr<TID3v2Tag> tag;
};

Read ReadBytes(const Bytes& b) {
    auto tag = std::make_unique<TID3v2Tag>();
    auto s = Stream(b);
    ResultCode code = tag->ReadFromStream(s);
    return {code, std::move(tag)};
}

const Bytes kTitle = Frame(3, "TIT2", B({0, 'H', 'i'}));

}  // namespace

TEST(TagReader, Syncsafe) {
    uint8_t b[4] = {0, 0, 1, 0x80};
    EXPECT_EQ(SyncsafeToInt(b), 128u);
    uint8_t out[4];
    IntToSyncsafe(0x0FFFFFFF, out);
    EXPECT_EQ(Bytes(out, out + 4), B({0x7F, 0x7F, 0x7F, 0x7F}));
    IntToSyncsafe(0x10000000 + 300, out);
    EXPECT_EQ(Bytes(out, out + 4), B({0, 0, 2, 0x2C}));
}

TEST(TagReader, ConstructorAndClearTag) {
    TID3v2Tag tag;
    EXPECT_FALSE(tag.PaddingEnabled);
    EXPECT_TRUE(tag.ForceUnicode);
    EXPECT_EQ(tag.Version, 3);
    tag.ForceUnicode = false;
    tag.ClearTag();
    EXPECT_TRUE(tag.PaddingEnabled);
    EXPECT_FALSE(tag.ForceUnicode);  // unchanged by ClearTag
}

TEST(TagReader, HeaderFailures) {
    auto shortFile = ReadBytes(S("ID3"));
    EXPECT_EQ(shortFile.code, TAGERR_READ);
    EXPECT_FALSE(shortFile.tag->Exists);

    auto v5 = ReadBytes(TagHeader(5, 0, 0));
    EXPECT_EQ(v5.code, TAGERR_VERSION);
    EXPECT_FALSE(v5.tag->Exists);
    EXPECT_EQ(v5.tag->Version, 3);

    auto compressed = ReadBytes(Tag(2, 0x40, Frame(2, "TT2", B({0, 'a'}))));
    EXPECT_EQ(compressed.code, TAGERR_COMPRESSION);
    EXPECT_TRUE(compressed.tag->Exists);
    EXPECT_EQ(compressed.tag->Version, 2);
    EXPECT_TRUE(compressed.tag->Frames.empty());

    auto none = ReadBytes(S("id3") + Bytes(20, 0));
    EXPECT_EQ(none.code, TAGERR_NOTAG);
    EXPECT_TRUE(none.tag->Frames.empty());
    EXPECT_TRUE(none.tag->PaddingEnabled);
    EXPECT_EQ(none.tag->Version, 3);

    // The extended header's size field missing: a short read.
    EXPECT_EQ(ReadBytes(TagHeader(3, 0x40, 100) + B({0, 0})).code, TAGERR_READ);
}

TEST(TagReader, FramesAndPadding) {
    auto exact = ReadBytes(Tag(3, 0, kTitle + kTitle));
    EXPECT_EQ(exact.code, TAGERR_NONE);
    EXPECT_EQ(exact.tag->Frames.size(), 2u);
    EXPECT_EQ(exact.tag->PaddingSize, 0);
    EXPECT_FALSE(exact.tag->PaddingEnabled);
    EXPECT_EQ(exact.tag->Size, 10 + 2 * int(kTitle.size()));

    auto padded = ReadBytes(Tag(3, 0, kTitle + Bytes(2000, 0)) + Bytes(500, 0xFF));
    EXPECT_EQ(padded.code, TAGERR_NONE);
    EXPECT_EQ(padded.tag->Frames.size(), 1u);
    EXPECT_TRUE(padded.tag->PaddingEnabled);
    EXPECT_EQ(padded.tag->PaddingSize, 2000);

    // A lower-case letter or a space starts the padding; nothing after it is examined.
    auto lower = ReadBytes(Tag(3, 0, kTitle + S("TiT2") + kTitle));
    EXPECT_EQ(lower.tag->Frames.size(), 1u);
    EXPECT_EQ(lower.tag->PaddingSize, int(4 + kTitle.size()));
    EXPECT_EQ(ReadBytes(Tag(3, 0, kTitle + S("TI 2") + kTitle)).tag->Frames.size(), 1u);

    // Fewer bytes than an identifier left: padding.
    auto tail = ReadBytes(Tag(3, 0, kTitle + S("TI")));
    EXPECT_EQ(tail.tag->PaddingSize, 2);
    EXPECT_TRUE(tail.tag->PaddingEnabled);

    // A zero-size frame does not end the frames; an unknown identifier is listed.
    auto zero = ReadBytes(Tag(3, 0, Frame(3, "ZZZ9", {}) + kTitle));
    ASSERT_EQ(zero.tag->Frames.size(), 2u);
    EXPECT_TRUE(zero.tag->Frames[0]->Data.empty());
    EXPECT_EQ(zero.tag->Frames[0]->GetFrameType(), IDv2_UNKNOWN);
    EXPECT_EQ(zero.tag->Frames[0]->ForceUnicode, true);
}

TEST(TagReader, FrameFailuresKeepEarlierFrames) {
    auto past = ReadBytes(Tag(3, 0, kTitle + FrameHeader(3, "TALB", 50) + Bytes(10, 'x')) + Bytes(100, 0));
    EXPECT_EQ(past.code, TAGERR_READ);
    EXPECT_EQ(past.tag->Frames.size(), 1u);
    EXPECT_FALSE(past.tag->PaddingEnabled);

    auto huge = ReadBytes(Tag(3, 0, kTitle + FrameHeader(3, "TALB", 0x90000000u) + Bytes(10, 'x')));
    EXPECT_EQ(huge.code, TAGERR_OTHER);
    EXPECT_EQ(huge.tag->Frames.size(), 1u);

    auto small = ReadBytes(Tag(4, 0, Frame(4, "TIT2", B({0, 'a'})) + FrameHeader(4, "TALB", 3, 0, 0x41) + Bytes(3, 1)));
    EXPECT_EQ(small.code, TAGERR_OTHER);
    EXPECT_EQ(small.tag->Frames.size(), 1u);
}

TEST(TagReader, WholeTagUnsynchronisation) {
    // 2.3: FF 00 E0 in the area reads as FF E0.
    Bytes stored = FrameHeader(3, "TIT2", 4) + B({0, 'a', 0xFF, 0x00, 0xE0});
    auto v3 = ReadBytes(Tag(3, 0x80, stored));
    ASSERT_EQ(v3.code, TAGERR_NONE);
    ASSERT_EQ(v3.tag->Frames.size(), 1u);
    EXPECT_EQ(v3.tag->Frames[0]->Data, B({0, 'a', 0xFF, 0xE0}));
    EXPECT_TRUE(v3.tag->FlagUnsynchronisation);

    // 2.4: the tag flag is not applied to the area.
    auto v4 = ReadBytes(Tag(4, 0x80, FrameHeader(4, "TIT2", 4) + B({0, 0xFF, 0x00, 0x41})));
    ASSERT_EQ(v4.tag->Frames.size(), 1u);
    EXPECT_EQ(v4.tag->Frames[0]->Data, B({0, 0xFF, 0x00, 0x41}));
}

TEST(TagReader, DecodeUnsynchronisedBodyTable) {
    struct Case { Bytes in, out; };
    for (const auto& c : {Case{B({0xFF, 0, 0}), B({0xFF, 0})}, Case{B({0xFF, 0, 0xFF, 0}), B({0xFF, 0xFF})},
                          Case{B({1, 0xFF}), B({1, 0xFF})}}) {
        Bytes file = Tag(3, 0x80, c.in);
        TID3v2Tag tag;
        auto s = Stream(file);
        ASSERT_EQ(tag.ReadHeader(s), TAGERR_NONE);
        TMemoryStream target;
        tag.DecodeUnsynchronisedBody(s, target);
        EXPECT_EQ(target.Bytes(), c.out);
    }
}

TEST(TagReader, ExtendedHeader) {
    Bytes title4 = Frame(4, "TIT2", B({0, 'x'}));
    // 2.4: the size counts the whole extended header: frames start at 16.
    auto v4 = ReadBytes(Tag(4, 0x40, B({0, 0, 0, 6, 1, 0}) + title4));
    EXPECT_EQ(v4.code, TAGERR_NONE);
    EXPECT_EQ(v4.tag->Frames.size(), 1u);
    EXPECT_TRUE(v4.tag->FlagExtendedHeader);
    // 2.3: the size counts the bytes after the size field: frames start at 20.
    auto v3 = ReadBytes(Tag(3, 0x40, B({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}) + kTitle));
    EXPECT_EQ(v3.tag->Frames.size(), 1u);
    // A size that would end beyond the tag: no frame area at all, nothing outside is read.
    Bytes outside = Tag(3, 0x40, B({0x7F, 0xFF, 0xFF, 0xFF}) + kTitle) + kTitle;
    auto bad = ReadBytes(outside);
    EXPECT_EQ(bad.code, TAGERR_NONE);
    EXPECT_TRUE(bad.tag->Frames.empty());
    auto bad4 = ReadBytes(Tag(4, 0x40, B({0, 0, 1, 0}) + title4) + title4);
    EXPECT_EQ(bad4.code, TAGERR_NONE);
    EXPECT_TRUE(bad4.tag->Frames.empty());
}

TEST(TagReader, FooterAddsTenBytesAndIsNotRead) {
    Bytes title4 = Frame(4, "TIT2", B({0, 'x'}));
    Bytes file = Tag(4, 0x10, title4) + S("3DI") + B({4, 0, 0x10, 0, 0, 0, 0});
    auto r = ReadBytes(file);
    EXPECT_EQ(r.code, TAGERR_NONE);
    EXPECT_EQ(r.tag->Size, int(10 + title4.size() + 10));
    EXPECT_EQ(r.tag->Frames.size(), 1u);
    EXPECT_FALSE(r.tag->PaddingEnabled);
}

TEST(TagReader, FileLevelResults) {
    TempDir dir;
    EXPECT_EQ(TID3v2Tag().ReadFromFile((dir.Path / "missing.mp3").string()), TAGERR_NOFILE);
    // Declared size past the end of the file: 3, no frames, and nothing of 256 MB allocated.
    auto cut = dir.File("cut.mp3", TagHeader(3, 0, (256 << 20) - 1) + kTitle);
    TID3v2Tag tag;
    EXPECT_EQ(tag.ReadFromFile(cut), TAGERR_TAGPASTEND);
    EXPECT_TRUE(tag.Frames.empty());
    // ... and so does an unsynchronised one, in 2.2 and 2.3: what follows a short file's
    // frames is audio, not frames or padding.
    for (int version : {2, 3}) {
        auto cutUnsync = dir.File("cut-unsync.mp3", TagHeader(version, 0x80, 1000) +
                                                        (version == 2 ? Frame(2, "TT2", B({0, 'a'})) : kTitle));
        EXPECT_EQ(tag.ReadFromFile(cutUnsync), TAGERR_TAGPASTEND);
        EXPECT_TRUE(tag.Frames.empty());
    }
    // A file that is nothing but a tag.
    auto only = dir.File("only.mp3", Tag(3, 0, kTitle));
    EXPECT_EQ(tag.ReadFromFile(only), TAGERR_NONE);
    EXPECT_EQ(tag.Frames.size(), 1u);
    // Reading again never mixes frames.
    EXPECT_EQ(tag.ReadFromFile(only), TAGERR_NONE);
    EXPECT_EQ(tag.Frames.size(), 1u);
    EXPECT_EQ(tag.ReadFromFile(dir.Path.string()), TAGERR_OPENREAD);
}

TEST(TagReader, FrameLookups) {
    auto v3 = ReadBytes(Tag(3, 0, Frame(3, "TYER", B({0, '1'}))));
    EXPECT_EQ(v3.tag->FindFrameIndex(IDv2_YEAR), 0);
    auto v4 = ReadBytes(Tag(4, 0, Frame(4, "TIT2", B({0})) + Frame(4, "TDRC", B({0, '1'}))));
    EXPECT_EQ(v4.tag->FindFrameIndex(IDv2_YEAR), 1);
    auto v2 = ReadBytes(Tag(2, 0, Frame(2, "TT2", B({0, 'a'}))));
    EXPECT_EQ(v2.tag->GetFrameIDString(IDv2_FILEOWNER), "---");
    EXPECT_EQ(v2.tag->FindFrameIndex(IDv2_FILEOWNER), -1);
    EXPECT_EQ(v2.tag->FindFrameIndex(IDv2_TITEL), 0);
    TID3v2Tag odd;
    odd.Version = 7;
    EXPECT_EQ(odd.GetFrameIDString(IDv2_TITEL), "");
}

TEST(TagReader, EveryCorpusFileReads) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const char* sub : {"corpus/mutagen", "corpus/taglib"}) {
        fs::path dir = fs::path(SharedDir()) / sub;
        if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
        for (const auto& entry : fs::directory_iterator(dir)) {
            TID3v2Tag tag;
            ResultCode code = tag.ReadFromFile(entry.path().string());
            EXPECT_TRUE(code == TAGERR_NONE || code == TAGERR_NOTAG || code == TAGERR_READ ||
                        code == TAGERR_OPENREAD || code == TAGERR_OTHER)
                << entry.path() << " " << code;
            ++files;
        }
    }
    EXPECT_GT(files, 40);
}

// Bytes of the frame area that were not read as frames are reported, so that no writer
// overwrites them unawares; zero padding is no such data.
TEST(TagReader, UnreadData) {
    const Bytes title = Frame(3, "TIT2", B({0, 'T'}));
    const Bytes artist = Frame(3, "TPE1", B({0, 'A'}));
    const Bytes ext6 = B({0, 0, 0, 6, 0, 0, 0, 0, 0, 0});
    const struct {
        const char* Name;
        Bytes File;
        ResultCode Result;
        bool Unread;
        int64_t Length;
    } cases[] = {
        {"zero padding", Tag(3, 0, title + Bytes(100, 0)), TAGERR_NONE, false, 100},
        {"no padding", Tag(3, 0, title), TAGERR_NONE, false, 0},
        {"an identifier with a space, frames behind it", Tag(3, 0, title + Frame(3, "COM ", B({0, 'x'})) + artist),
         TAGERR_NONE, true, 24},
        {"a lower-case identifier", Tag(3, 0, title + Frame(3, "tit2", B({0, 'x'}))), TAGERR_NONE, true, 12},
        {"a tail too short for an identifier", Tag(3, 0, title + B({'A', 'B'})), TAGERR_NONE, true, 2},
        {"a zero tail too short for an identifier", Tag(3, 0, title + B({0, 0})), TAGERR_NONE, false, 2},
        // The extended-header flag without an extended header: the frames' bytes are read as
        // its size, which runs past the tag, so nothing is read as frames.
        {"extended-header flag without one", Tag(3, 0x40, title + artist), TAGERR_NONE, true, 24},
        {"2.4 extended header size below 4", Tag(4, 0x40, B({0, 0, 0, 1}) + Bytes(20, 0)), TAGERR_NONE, true, 24},
        {"a real extended header, zero padding", Tag(3, 0x40, ext6 + title + Bytes(10, 0)), TAGERR_NONE, false, 10},
        {"2.4 extended header of size 0, zeros only", Tag(4, 0x40, Bytes(24, 0)), TAGERR_NONE, false, 24},
        // Whole-tag unsynchronisation: FF 00 in the padding is FF once decoded.
        {"unsynchronised padding", Tag(3, 0x80, title + B({0, 0xFF, 0x00, 0})), TAGERR_NONE, true, 3},
        {"a damaged frame is no unread data", Tag(3, 0, FrameHeader(3, "TIT2", 100) + B({0, 'a'})), TAGERR_READ,
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TID3v2Tag tag;
        auto s = Stream(c.File + Bytes(50, 0x55));
        EXPECT_EQ(tag.ReadFromStream(s), c.Result);
        EXPECT_EQ(tag.UnreadData, c.Unread);
        EXPECT_EQ(tag.UnreadLength, c.Length);
    }
    // One stray byte anywhere in a long padding, also in the blocks looked at whole.
    for (size_t at = 0; at < 300; ++at) {
        Bytes padding(300, 0);
        padding[at] = 0x01;
        TID3v2Tag tag;
        auto s = Stream(Tag(3, 0, title + padding) + Bytes(50, 0x55));
        ASSERT_EQ(tag.ReadFromStream(s), TAGERR_NONE);
        EXPECT_TRUE(tag.UnreadData) << at;
        EXPECT_EQ(tag.UnreadLength, 300) << at;
    }
}

// A read without images passes over a large cover instead of reading it, and sees the same
// frames (the picture's facts included) as a whole read.
TEST(TagReader, SkippedImagesAreNotRead) {
    // A stream that counts the bytes read from it and holds nothing in memory for viewing,
    // as a file does.
    class TCountingReads : public TStream {
    public:
        explicit TCountingReads(const Bytes& b) : Bytes_(b) {}
        int64_t Size() override { return Bytes_.Size(); }
        int64_t Position() override { return Bytes_.Position(); }
        int64_t Seek(int64_t offset, TSeekOrigin origin) override { return Bytes_.Seek(offset, origin); }
        int64_t Read(void* buffer, int64_t count) override {
            const int64_t n = Bytes_.Read(buffer, count);
            Read_ += n;
            return n;
        }
        int64_t Write(const void*, int64_t) override { return 0; }
        void Truncate() override {}
        TMemoryStream Bytes_;
        int64_t Read_ = 0;
    };
    const Bytes image = B({0xFF, 0xD8, 0xFF}) + Bytes(600000, 0x5A);
    const Bytes apic = B({0}) + S("image/jpeg") + B({0, 3}) + S("Cover") + B({0}) + image;
    const Bytes file = Tag(3, 0, kTitle + Frame(3, "APIC", apic) + Frame(3, "TALB", B({0, 'A'})) + Bytes(100, 0)) +
                       Bytes(4000, 0xAA);
    for (const TImageBytes images : {TImageBytes::Held, TImageBytes::Skipped}) {
        SCOPED_TRACE(images == TImageBytes::Held ? "held" : "skipped");
        TCountingReads stream(file);
        TID3v2Tag tag;
        ASSERT_EQ(tag.ReadFromStream(stream, images), TAGERR_NONE);
        ASSERT_EQ(tag.Frames.size(), 3u);
        EXPECT_EQ(tag.Frames[2]->IDString, "TALB");
        EXPECT_EQ(tag.PaddingSize, 100);
        const TPictureInfo info = tag.Frames[1]->GetPictureInfo();
        EXPECT_TRUE(info.Ok);
        EXPECT_EQ(info.PictureType, 3);
        EXPECT_EQ(info.ImageLength, static_cast<int64_t>(image.size()));
        if (images == TImageBytes::Held) EXPECT_GT(stream.Read_, static_cast<int64_t>(image.size()));
        else EXPECT_LT(stream.Read_, 16384);  // the picture's head, not its 600 KB
    }
}
