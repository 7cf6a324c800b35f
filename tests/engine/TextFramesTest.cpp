// Text encodings, the text primitives and text-frame content.
#include <gtest/gtest.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {

// Builds single frames in memory and checks how content bytes become UTF-16 text and back.
// FrameWith puts raw bytes straight into Data, so the decoding cases need no stream, while most
// SetText cases start from a fresh frame and compare what SetText leaves in it. Two tables drive
// the parameterized suites; plain tests cover ranges, in-place encoding and round trips, and the
// last one takes an undecodable frame through loading, replacing and saving.
TID3v2Frame FrameWith(const Bytes& data, TID3v2FrameVersions version = FV_3, const char* id = nullptr) {
    TID3v2Frame f(id ? id : (version == FV_2 ? "TT2" : "TIT2"), version);
    f.Data = data;
    return f;
}

// Name becomes the last part of the test's name, so it must be unique in its table and hold
// nothing but letters, digits and underscores.
struct DecodeCase {
    const char* Name;
    Bytes Content;
    std::u16string Expected;
};
// gtest finds this overload by argument-dependent lookup; without it a failure would print the
// struct as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.Name; }

class GetTextTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(GetTextTest, DecodesContent) {
    const auto& c = GetParam();
    EXPECT_EQ(FrameWith(c.Content).GetText(), c.Expected);
}

// The first byte picks the encoding: 1 is UTF-16 led by a byte order mark, 2 big-endian UTF-16, 3
// UTF-8, and 7 is read like 0. Malformed UTF-8 gives a question mark per rejected piece: after b,
// the bytes 80, C0, AF, F4 and 90 give five, as 90 cannot follow F4, whereas the cut-off F0 9F 98
// is one valid prefix and gives one.
INSTANTIATE_TEST_SUITE_P(
    Encodings, GetTextTest,
    testing::Values(
        DecodeCase{"Utf16LittleEndian", B({1, 0xFF, 0xFE, 0x41, 0, 0x42, 0}), u"AB"},
        DecodeCase{"Utf16BigEndianByMark", B({1, 0xFE, 0xFF, 0, 0x41, 0, 0x42}), u"AB"},
        // Without a mark the first code unit is taken for one.
        DecodeCase{"Utf16WithoutMarkLosesFirstUnit", B({1, 0x41, 0, 0x42, 0}), u"B"},
        DecodeCase{"Utf16OddLastByteIgnored", B({1, 0xFF, 0xFE, 0x41, 0, 0x42}), u"A"},
        DecodeCase{"Utf16MarkOnly", B({1, 0xFF, 0xFE}), u""},
        DecodeCase{"EncodingByteOnly", B({1}), u""},
        DecodeCase{"EmptyContent", B({}), u""},
        DecodeCase{"Utf16SurrogatePairPasses", B({1, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), u"\U0001F600"},
        DecodeCase{"Utf16BigEndianNoMark", B({2, 0, 0x41, 0, 0x42}), u"AB"},
        DecodeCase{"Utf16BigEndianSingleUnit", B({2, 0x41, 0}), u"\u4100"},
        DecodeCase{"TrimsControlsAndSpaces", B({0, 0x20, 0x41, 0, 0}), u"A"},
        DecodeCase{"KeepsInnerNul", B({0, 0x41, 0, 0x42}), std::u16string(u"A\0B", 3)},
        DecodeCase{"TrimsTabsAndLineEnds", B({1, 0xFF, 0xFE, 9, 0, 0x41, 0, 0x0A, 0, 0x0D, 0}), u"A"},
        // ID3v2 defines encoding 0 as ISO-8859-1; well-formed UTF-8 is still read as UTF-8.
        DecodeCase{"Latin1InEncoding0", B({0, 0xE9}), u"\u00E9"},
        DecodeCase{"Latin1WordInEncoding0", B({0, 'c', 'a', 'f', 0xE9, 0xFF}), u"caf\u00E9\u00FF"},
        DecodeCase{"Utf8InEncoding0", B({0, 0xC3, 0xA9}), u"\u00E9"},
        DecodeCase{"Utf8FourByteInEncoding0", B({0, 0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
        DecodeCase{"UnknownEncodingByteReadAsEncoding0", B({7, 0xC4}), u"\u00C4"},
        DecodeCase{"Utf8InEncoding3", B({3, 0xC3, 0xA9}), u"\u00E9"},
        // Maximal subparts: E1 80 is one malformed sequence, 80 another, C0 and AF two more.
        DecodeCase{"MalformedUtf8InEncoding3", B({3, 'a', 0xE1, 0x80, 'b', 0x80, 0xC0, 0xAF, 0xF4, 0x90}),
                   u"a?b?????"},
        DecodeCase{"TruncatedUtf8InEncoding3", B({3, 'x', 0xF0, 0x9F, 0x98}), u"x?"},
        DecodeCase{"SurrogateCodedInUtf8IsMalformed", B({3, 0xED, 0xA0, 0x80}), u"???"}),
    [](const auto& info) { return info.param.Name; });

TEST(DecodeTextRangeTest, ClampsRangeToContent) {
    TID3v2Frame f = FrameWith(B({0, 'A', 'B', 'C'}));
    // Position 0 is the encoding byte, a U+0000 that trimming removes.
    EXPECT_EQ(f.DecodeTextRange(-5, 100, 0), u"ABC");
    // Position 2 is B, as the encoding byte holds position 0; the end 100 is cut to the content's
    // length.
    EXPECT_EQ(f.DecodeTextRange(2, 100, 0), u"BC");
    // An end before the start, or a start past the content, gives empty text.
    EXPECT_EQ(f.DecodeTextRange(3, 2, 0), u"");
    EXPECT_EQ(f.DecodeTextRange(10, 20, 0), u"");
}

TEST(TextPrimitivesTest, EncodingFromByte) {
    EXPECT_EQ(EncodingFromByte(0), 0);
    EXPECT_EQ(EncodingFromByte(1), 1);
    EXPECT_EQ(EncodingFromByte(2), 2);
    EXPECT_EQ(EncodingFromByte(3), 3);
    EXPECT_EQ(EncodingFromByte(4), 0);
    EXPECT_EQ(EncodingFromByte(255), 0);
}

TEST(TextPrimitivesTest, NeedsUnicodeForEverythingBeyondAscii) {
    EXPECT_FALSE(NeedsUnicode(u""));
    EXPECT_FALSE(NeedsUnicode(u"plain \x7F ASCII"));
    EXPECT_TRUE(NeedsUnicode(u"\u0080"));
    EXPECT_TRUE(NeedsUnicode(u"K\u00E4se"));
    EXPECT_TRUE(NeedsUnicode(u"\u20AC"));
    EXPECT_TRUE(NeedsUnicode(std::u16string(1, char16_t(0xDC00))));
}

TEST(TextPrimitivesTest, EncodeTextAtWritesWithoutTerminatorOrResize) {
    TID3v2Frame f = FrameWith(Bytes(10, 0xAA));
    // Two bytes of mark and two UTF-16 units make 6, filling positions 1 to 6; the 0xAA left
    // around them shows that nothing else was touched.
    EXPECT_EQ(f.EncodeTextAt(u"A\u20AC", 1, true), 6);
    EXPECT_EQ(f.Data, B({0xAA, 0xFF, 0xFE, 0x41, 0, 0xAC, 0x20, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(f.EncodeTextAt(u"xy", 7, false), 2);
    EXPECT_EQ(f.Data.size(), 10u);
    EXPECT_EQ(f.Data[7], 'x');
    EXPECT_EQ(f.Data[8], 'y');
    EXPECT_EQ(f.Data[9], 0xAA);
}

struct EncodeCase {
    const char* Name;
    bool ForceUnicode;
    std::u16string Text;
    Bytes Expected;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.Name; }

class SetTextTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(SetTextTest, WritesContentAndSizeField) {
    const auto& c = GetParam();
    for (auto version : {FV_2, FV_3, FV_4}) {
        TID3v2Frame f("", version);
        f.ForceUnicode = c.ForceUnicode;
        f.SetText(c.Text);
        EXPECT_EQ(f.Data, c.Expected) << "version " << int(version);
        // This is the low byte of the size field: 3 identifier and 3 size bytes put it at 5 in
        // version 2.2, 4 and 4 put it at 7 in the others. The longest case has 7 bytes, and below
        // 128 plain and syncsafe sizes look the same.
        EXPECT_EQ(f.Header[version == FV_2 ? 5 : 7], c.Expected.size());
    }
}

// ForceUnicode makes a difference for ASCII and empty text alone; text beyond ASCII gives the same
// UTF-16 bytes with and without it.
INSTANTIATE_TEST_SUITE_P(
    EncodingChoice, SetTextTest,
    testing::Values(
        EncodeCase{"ForcedAboveLatin1", true, u"\u00C4\u20AC", B({1, 0xFF, 0xFE, 0xC4, 0, 0xAC, 0x20})},
        EncodeCase{"UnforcedAboveLatin1", false, u"\u00C4\u20AC", B({1, 0xFF, 0xFE, 0xC4, 0, 0xAC, 0x20})},
        // Latin-1 letters go to UTF-16 as well: encoding 0 holds only ASCII.
        EncodeCase{"UnforcedLatin1", false, u"\u00C4", B({1, 0xFF, 0xFE, 0xC4, 0})},
        EncodeCase{"UnforcedAscii", false, u"Hi", B({0, 'H', 'i'})},
        EncodeCase{"ForcedAscii", true, u"Hi", B({1, 0xFF, 0xFE, 'H', 0, 'i', 0})},
        EncodeCase{"ForcedEmpty", true, u"", B({1, 0xFF, 0xFE})},
        EncodeCase{"UnforcedEmpty", false, u"", B({0})},
        EncodeCase{"UnforcedSurrogatePair", false, u"\U0001F600", B({1, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE})}),
    [](const auto& info) { return info.param.Name; });

TEST(SetTextTest, RoundTripsInEveryVersionAndEncodingChoice) {
    // None of these begins or ends with a space or control character, which GetText would trim and
    // so break the comparison.
    const std::u16string texts[] = {u"Plain", u"K\u00E4se \u00FF", u"\u20AC \U0001D11E",
                                    std::u16string(u"A\0B", 3)};
    for (auto version : {FV_2, FV_3, FV_4})
        for (bool force : {false, true})
            for (const auto& text : texts) {
                TID3v2Frame f("", version);
                f.ForceUnicode = force;
                f.SetText(text);
                EXPECT_EQ(f.GetText(), text) << "version " << int(version) << " force " << force;
            }
}

TEST(SetTextTest, RoundTripTrimsEnds) {
    TID3v2Frame f("TIT2", FV_3);
    f.SetText(u" \t Title \r\n");
    EXPECT_EQ(f.GetText(), u"Title");
}

TEST(SetTextTest, ClearsChangeFlagsAndKeepsPreservationFlags) {
    TID3v2Frame f("TIT2", FV_4);
    f.Header[8] = 0x60 | 0x10;         // tag- and file-alter preservation, read-only
    f.Header[9] = 0x40 | 0x02 | 0x01;  // grouping, unsynchronisation, data length
    f.SetText(u"x");
    // 0x70 becomes 0x60 here and 0x43 becomes 0x40 below; the unsynchronisation and data-length
    // bits described how the replaced content was stored.
    EXPECT_EQ(f.Header[8], 0x60);
    EXPECT_EQ(f.Header[9], 0x40);
}

TEST(GetTextTest, UndecodableFrameReadsEmptyAndIsReplacedBySetText) {
    // A compressed, grouped 2.3 frame read from bytes: decompressed size, group byte, payload.
    Bytes bytes = FrameHeader(3, "TIT2", 9, 0, 0x80 | 0x20) + B({0, 0, 0, 3, 0x42, 'x', 'y', 'z', 'w'});
    // The identifier went to the constructor, so the stream starts behind it, at the size field.
    TMemoryStream in(Bytes(bytes.begin() + 4, bytes.end()));
    TID3v2Frame f("TIT2", FV_3);
    f.LoadFromStream(in);
    ASSERT_FALSE(f.Decodable);
    EXPECT_EQ(f.GetText(), u"");

    f.ForceUnicode = true;
    f.SetText(u"New");
    EXPECT_TRUE(f.Decodable);
    EXPECT_EQ(f.GetText(), u"New");
    EXPECT_EQ(f.FormatFlags(), 0x20);  // only grouping survives
    TMemoryStream out;
    f.SaveToStream(out);
    // Group byte 0x42 kept in front of the new content.
    EXPECT_EQ(out.Bytes(), FrameHeader(3, "TIT2", 10, 0, 0x20) + B({0x42, 1, 0xFF, 0xFE, 'N', 0, 'e', 0, 'w', 0}));
}

}  // namespace
