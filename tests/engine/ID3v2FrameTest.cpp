// The raw frame: construction, flags, sizes, reading and writing back.
#include <gtest/gtest.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {

// Reads one frame whose identifier the tag reader has consumed already.
std::unique_ptr<TID3v2Frame> Load(int version, const Bytes& frameBytes) {
    int idLen = version == 2 ? 3 : 4;
    auto frame = std::make_unique<TID3v2Frame>(std::string(frameBytes.begin(), frameBytes.begin() + idLen),
                                               static_cast<TID3v2FrameVersions>(version));
    TMemoryStream s(frameBytes);
    // The constructor has been given the identifier, so loading starts behind it, at the size
    // field; the stream still holds the whole frame.
    s.Seek(idLen);
    frame->LoadFromStream(s);
    return frame;
}

Bytes Saved(TID3v2Frame& frame, bool unsynchronised = false) {
    TMemoryStream out;
    if (unsynchronised)
        frame.SaveUnsynchronisedToStream(out);
    else
        frame.SaveToStream(out);
    return out.Bytes();
}

}  // namespace

// An identifier in lower case or of the wrong length for the version is not refused but replaced
// by X's, three for 2.2 and four for 2.3. The header is 10 bytes long in 2.3; in 2.2 it is 6,
// three for the identifier and three for the size, with no flags.
TEST(ID3v2Frame, ConstructorReplacesInvalidIdentifiers) {
    TID3v2Frame lower("tit2", FV_3);
    EXPECT_EQ(lower.IDString, "XXXX");
    EXPECT_EQ(Bytes(lower.Header.begin(), lower.Header.begin() + 4), S("XXXX"));
    EXPECT_EQ(lower.Header.size(), 10u);
    TID3v2Frame tooLong("TIT2", FV_2);
    EXPECT_EQ(tooLong.IDString, "XXX");
    EXPECT_EQ(tooLong.Header.size(), 6u);
    TID3v2Frame ok("TT2", FV_2);
    EXPECT_EQ(ok.IDString, "TT2");
    EXPECT_TRUE(ok.Decodable);
    EXPECT_FALSE(ok.ForceUnicode);
}

TEST(ID3v2Frame, GetFrameTypeTakesTheFirstRowForTheVersion) {
    struct Case { const char* id; TID3v2FrameVersions v; TFrameIDs want; };
    for (auto c : {Case{"TT2", FV_2, IDv2_TITEL}, Case{"TDRC", FV_3, IDv2_UNKNOWN},
                   Case{"TDRC", FV_4, IDv2_YEAR}, Case{"TYER", FV_3, IDv2_YEAR},
                   Case{"TSIZ", FV_3, IDv2_SIZE}, Case{"TSIZ", FV_4, IDv2_UNKNOWN},
                   Case{"ZZZZ", FV_4, IDv2_UNKNOWN}, Case{"PIC", FV_2, IDv2_PICTURE},
                   Case{"TIPL", FV_4, IDv2_INVOLVEDPEOPLE}, Case{"CRM", FV_2, IDv2_ENCRYPTEDMETAFRAME}}) {
        TID3v2Frame f(c.id, c.v);
        EXPECT_EQ(f.GetFrameType(), c.want) << c.id << " v" << int(c.v);
    }
    // Every identifier of the table: the kind of the first row that names it.
    for (TID3v2FrameVersions v : {FV_2, FV_3, FV_4}) {
        for (const auto& row : ID3v2KnownFrames) {
            TID3v2Frame f(row.Identifiers[v], v);
            // The search is for f.IDString, not the row's own identifier, because the constructor
            // turns a placeholder such as "----" into "XXXX", which row 0 names. The loop has no
            // bound of its own: it relies on the frame's identifier being in the table.
            int first = 0;
            while (f.IDString != ID3v2KnownFrames[first].Identifiers[v]) ++first;
            EXPECT_EQ(f.GetFrameType(), static_cast<TFrameIDs>(first)) << f.IDString << " v" << int(v);
        }
    }
}

TEST(ID3v2Frame, FrameTableHasEveryRow) {
    EXPECT_STREQ(ID3v2KnownFrames[0].Identifiers[FV_3], "XXXX");
    EXPECT_STREQ(ID3v2KnownFrames[IDv2_SIZE].Identifiers[FV_4], "----");
    EXPECT_STREQ(ID3v2KnownFrames[IDv2_SIZE].Description, "Size");
    EXPECT_STREQ(ID3v2KnownFrames[IDv2_LYRICS].Description, "Unsychronized lyric/text transcription");
    EXPECT_STREQ(ID3v2KnownFrames[IDv2_EQUALIZATION].Identifiers[FV_4], "EQU2");
    for (const auto& row : ID3v2KnownFrames) {
        EXPECT_STREQ(row.Identifiers[dummy_0], "---");
        EXPECT_EQ(std::string(row.Identifiers[FV_2]).size(), 3u) << row.Description;
        EXPECT_EQ(std::string(row.Identifiers[FV_3]).size(), 4u) << row.Description;
    }
}

// 300 is 2 * 128 + 44 with the seven bits per byte of 2.4, but 1 * 256 + 44 in 2.3, so the same
// size gives 02 2C and 01 2C. 2.2 has three size bytes, so 0x1234567 loses its top byte there.
TEST(ID3v2Frame, SetDataSizeEncodesPerVersion) {
    struct Case { TID3v2FrameVersions v; int32_t n; Bytes want; };
    for (auto c : {Case{FV_4, 300, B({0, 0, 2, 0x2C})}, Case{FV_3, 300, B({0, 0, 1, 0x2C})},
                   Case{FV_2, 300, B({0, 1, 0x2C})}, Case{FV_2, 0x1234567, B({0x23, 0x45, 0x67})},
                   Case{FV_4, 0x10000000, B({0x80, 0, 0, 0})}}) {
        TID3v2Frame f(c.v == FV_2 ? "TT2" : "TIT2", c.v);
        f.SetDataSize(c.n);
        size_t off = c.v == FV_2 ? 3 : 4;
        EXPECT_EQ(Bytes(f.Header.begin() + off, f.Header.begin() + off + c.want.size()), c.want) << c.n;
    }
    TID3v2Frame f("TIT2", FV_3);
    f.Data.assign(7, 1);
    // With -1 the size is taken from Data, 7 bytes here, and lands in the last size byte,
    // Header[7].
    f.SetDataSize(-1);
    EXPECT_EQ(f.Header[7], 7);
}

TEST(ID3v2Frame, FlagOperations) {
    TID3v2Frame f("TIT2", FV_4);
    f.Header[8] = 0x70;
    f.Header[9] = 0x4F;
    // Of the status bits 0x70 only the read-only bit 0x10 goes; of the format bits 0x4F the low
    // four go, which mark compression, encryption, unsynchronisation and data length. Grouping,
    // 0x40, stays, since the group byte is kept apart from the content.
    f.ClearFlagsOnChange();
    EXPECT_EQ(f.Header[8], 0x60);
    EXPECT_EQ(f.Header[9], 0x40);
    f.SetFrameFlag(FF_Unsynchronisation);
    EXPECT_TRUE(f.IsUnsynchronised());
    EXPECT_TRUE(f.HasGroupID());
    f.ClearFrameFlag(FF_GroupingIdentity);
    EXPECT_FALSE(f.HasGroupID());

    TID3v2Frame v3("TIT2", FV_3);
    v3.SetFrameFlag(FF_GroupingIdentity);
    EXPECT_EQ(v3.Header[9], 0x20);
    v3.SetFrameFlag(FF_Unsynchronisation);  // no such flag in 2.3
    EXPECT_EQ(v3.Header[9], 0x20);
    EXPECT_FALSE(v3.IsUnsynchronised());

    TID3v2Frame v2("TT2", FV_2);
    v2.SetFrameFlag(FF_Compression);
    v2.ClearFlagsOnChange();
    EXPECT_EQ(v2.Header, S("TT2") + B({0, 0, 0}));
}

// The declared size of 11 counts the group byte and the 10 bytes of text; Data holds only the
// text, and saving puts the byte back in front.
TEST(ID3v2Frame, GroupByteIsReadAndWrittenBack) {
    auto f = Load(3, FrameHeader(3, "TIT2", 11, 0, 0x20) + B({0x77}) + Bytes(10, 'a'));
    EXPECT_TRUE(f->Decodable);
    EXPECT_EQ(f->GroupID, 0x77);
    EXPECT_EQ(f->Data, Bytes(10, 'a'));
    EXPECT_EQ(Saved(*f), FrameHeader(3, "TIT2", 11, 0, 0x20) + B({0x77}) + Bytes(10, 'a'));
}

TEST(ID3v2Frame, DataLengthIndicatorIsDroppedOnWrite) {
    auto f = Load(4, FrameHeader(4, "TIT2", 14, 0, 0x01) + B({0, 0, 0, 10}) + Bytes(10, 'b'));
    EXPECT_EQ(f->Data, Bytes(10, 'b'));
    EXPECT_EQ(f->DataLengthIndicator, (std::array<uint8_t, 4>{0, 0, 0, 10}));
    EXPECT_EQ(Saved(*f), FrameHeader(4, "TIT2", 10, 0, 0x00) + Bytes(10, 'b'));
}

// The 00 after FF was stored only as a separator: 4 bytes are read, 3 are kept, and the plain save
// declares 3 with flag 0x02 cleared.
TEST(ID3v2Frame, FrameUnsynchronisationIsUndoneAndNotWrittenBack) {
    auto f = Load(4, FrameHeader(4, "TIT2", 4, 0, 0x02) + B({0x41, 0xFF, 0x00, 0x42}));
    EXPECT_EQ(f->Data, B({0x41, 0xFF, 0x42}));
    EXPECT_EQ(Saved(*f), FrameHeader(4, "TIT2", 3, 0, 0x00) + B({0x41, 0xFF, 0x42}));
}

TEST(ID3v2Frame, UndecodableFramesAreCarriedRaw) {
    Bytes stored(100, 0xAB);
    auto f = Load(3, FrameHeader(3, "TIT2", 100, 0, 0x80) + stored);
    EXPECT_FALSE(f->Decodable);
    EXPECT_EQ(f->Data, stored);
    EXPECT_EQ(Saved(*f), FrameHeader(3, "TIT2", 100, 0, 0x80) + stored);

    // 2.4: grouping, unsynchronisation and data length are decodable; 0x80/0x20/0x10 are not.
    for (int format : {0x80, 0x20, 0x10, 0x08, 0x04}) EXPECT_FALSE(Load(4, FrameHeader(4, "TIT2", 0, 0, format))->Decodable);
    // In 2.3 the bits of 0x1F have no meaning and 0x40 is encryption; one such bit is enough to
    // make the frame undecodable.
    for (int format : {0x01, 0x1F, 0x40}) EXPECT_FALSE(Load(3, FrameHeader(3, "TIT2", 0, 0, format))->Decodable);
}

TEST(ID3v2Frame, ZeroSizeFrame) {
    auto f = Load(3, FrameHeader(3, "TIT2", 0));
    EXPECT_TRUE(f->Data.empty());
    EXPECT_EQ(Saved(*f), FrameHeader(3, "TIT2", 0));
}

// In the 2.4 case flags 0x41 call for a group byte and four data-length bytes, five in all, while
// the declared size is 4. Eight bytes follow in the stream, so it is the declared size that
// decides, not what could be read.
TEST(ID3v2Frame, ReadFailures) {
    // Runs past the stream: a short read, and nothing of the declared size is allocated.
    EXPECT_THROW(Load(3, FrameHeader(3, "TIT2", 0x7FFFFFF0) + Bytes(5, 1)), EShortRead);
    // Sizes of 2^31 and more cannot be held.
    EXPECT_THROW(Load(3, FrameHeader(3, "TIT2", 0x80000000u) + Bytes(5, 1)), EStreamError);
    // Too small for the group and data-length bytes it must hold.
    EXPECT_THROW(Load(4, FrameHeader(4, "TIT2", 4, 0, 0x41) + Bytes(8, 1)), EStreamError);
    // A short header leaves the missing bytes 0: size 0.
    auto f = Load(3, S("TIT2") + B({0, 0}));
    EXPECT_TRUE(f->Data.empty());
}

// A 00 goes in after FF when the next byte is E0 or more, when it is 00, or when FF is the last
// byte; FF 12 needs none. The result tells whether anything was inserted.
TEST(ID3v2Frame, ApplyUnsynchronisationTable) {
    struct Case { Bytes in, out; bool inserted; };
    for (const auto& c : {Case{B({0xFF, 0xE0}), B({0xFF, 0x00, 0xE0}), true},
                          Case{B({0xFF, 0x00}), B({0xFF, 0x00, 0x00}), true},
                          Case{B({0xFF, 0x12}), B({0xFF, 0x12}), false},
                          Case{B({0x01, 0xFF}), B({0x01, 0xFF, 0x00}), true},
                          Case{B({}), B({}), false}}) {
        TMemoryStream in(c.in), out;
        EXPECT_EQ(TID3v2Frame::ApplyUnsynchronisation(in, out), c.inserted);
        EXPECT_EQ(out.Bytes(), c.out);
    }
}

TEST(ID3v2Frame, SaveUnsynchronisedSetsTheFlagOnlyWhenNeeded) {
    TID3v2Frame f("TIT2", FV_4);
    f.Data = B({0x01, 0xFF, 0xE1});
    EXPECT_EQ(Saved(f, true), FrameHeader(4, "TIT2", 4, 0, 0x02) + B({0x01, 0xFF, 0x00, 0xE1}));
    // The same frame is saved again, so the flag of the first save must not carry over: without an
    // FF there is nothing to insert, and 0x02 has to be clear.
    f.Data = B({0x01, 0x02});
    EXPECT_EQ(Saved(f, true), FrameHeader(4, "TIT2", 2, 0, 0x00) + B({0x01, 0x02}));
}
