// Comment and lyrics content, and finding a comment by language and description.
#include <gtest/gtest.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {

// Checks comment and lyrics content in both directions and the search for such a frame in a tag.
// The content is an encoding byte, three language bytes, a description with its terminator, then
// the text. One table splits given bytes into these parts, a second compares written bytes, and a
// round trip joins the two. The search tests run on a small tag whose frame order fixes the
// expected indexes.
struct CommentCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* Name;
    Bytes Content;
    std::string Language;
    std::u16string Description;
    std::u16string Text;
};
// GoogleTest finds this by the argument's type and shows the case name instead of a dump of the
// struct's bytes.
void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.Name; }

class GetCommentTest : public testing::TestWithParam<CommentCase> {};

TEST_P(GetCommentTest, SplitsContent) {
    const auto& c = GetParam();
    // Data is filled directly, so only the splitting is tested, not the loading of a frame.
    TID3v2Frame f("COMM", FV_3);
    f.Data = c.Content;
    const TCommentOrLyrics got = f.GetCommentOrLyrics();
    EXPECT_EQ(got.Language, c.Language);
    EXPECT_EQ(got.Description, c.Description);
    EXPECT_EQ(got.Text, c.Text);
}

// The language needs more than four bytes of content: FourBytesOnly loses even "eng", FiveBytes
// keeps it. A UTF-16 terminator counts only at a whole code unit, so in the odd-distance case it
// is the pair at position 10. With encoding 1 the text's first unit is dropped as its byte order
// mark, whatever it holds; an odd last byte is dropped too.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GetCommentTest,
    testing::Values(
        CommentCase{"EightBit", B({0, 'e', 'n', 'g', 0, 'H', 'i'}), "eng", u"", u"Hi"},
        CommentCase{"EightBitWithDescription", B({0, 'd', 'e', 'u', 'd', 0, 'H', 'i'}), "deu", u"d", u"Hi"},
        CommentCase{"Utf16", B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'H', 0, 'i', 0}), "eng", u"", u"Hi"},
        // 00 00 at positions 7 and 8 straddles two code units: no terminator there.
        CommentCase{"Utf16ZeroPairAtOddDistance",
                    B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0x41, 0, 0, 1, 0, 0, 0xFF, 0xFE, 'H', 0}), "eng",
                    u"A\u0100", u"H"},
        CommentCase{"Utf16BigEndianWithoutMark", B({2, 'e', 'n', 'g', 0, 'd', 0, 0, 0, 'T'}), "eng", u"d", u"T"},
        CommentCase{"Utf16TextWithoutMarkLosesFirstUnit",
                    B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 'H', 0, 'i', 0}), "eng", u"", u"i"},
        CommentCase{"Utf8", B({3, 'e', 'n', 'g', 0xC3, 0xA9, 0, 0xC3, 0xA4}), "eng", u"\u00E9", u"\u00E4"},
        CommentCase{"Latin1InEncoding0", B({0, 'e', 'n', 'g', 0, 'S', 't', 'r', 'a', 0xDF, 'e'}), "eng", u"",
                    u"Stra\u00DFe"},
        CommentCase{"UnknownEncodingAsEncoding0", B({9, 'e', 'n', 'g', 0, 'x'}), "eng", u"", u"x"},
        CommentCase{"LanguageKeptAsBytes", B({0, 0, 0xFF, 'Z', 0, 'x'}), std::string("\0\xFFZ", 3), u"", u"x"},
        CommentCase{"FourBytesOnly", B({0, 'e', 'n', 'g'}), "", u"", u""},
        CommentCase{"FiveBytes", B({0, 'e', 'n', 'g', 0}), "eng", u"", u""},
        CommentCase{"DescriptionWithoutTerminator", B({0, 'e', 'n', 'g', 'a', 'b'}), "eng", u"ab", u""},
        CommentCase{"Utf16DescriptionWithoutTerminator", B({1, 'e', 'n', 'g', 0xFF, 0xFE, 'a', 0, 'b'}), "eng",
                    u"a", u""},
        CommentCase{"TextTrimmed", B({0, 'e', 'n', 'g', ' ', 'd', ' ', 0, '\t', 'x', '\n', 0}), "eng", u"d", u"x"}),
    [](const auto& info) { return info.param.Name; });

// The content itself is well formed and would split into "eng", "" and "Hix"; the empty result
// comes from Decodable being false.
TEST(GetCommentTest, UndecodableFrameReadsEmpty) {
    Bytes bytes = FrameHeader(4, "COMM", 8, 0, 0x04) + B({0, 'e', 'n', 'g', 0, 'H', 'i', 'x'});
    // Skips the four identifier bytes: the frame got its identifier from the constructor, and
    // loading starts at the size field.
    TMemoryStream in(Bytes(bytes.begin() + 4, bytes.end()));
    TID3v2Frame f("COMM", FV_4);
    f.LoadFromStream(in);
    ASSERT_FALSE(f.Decodable);
    const TCommentOrLyrics got = f.GetCommentOrLyrics();
    EXPECT_EQ(got.Language, "");
    EXPECT_EQ(got.Description, u"");
    EXPECT_EQ(got.Text, u"");
}

struct SetCommentCase {
    const char* Name;
    bool ForceUnicode;
    std::string Language;
    std::u16string Description;
    std::u16string Text;
    // The whole content without the frame header, the same for all three tag versions.
    Bytes Expected;
};
void PrintTo(const SetCommentCase& c, std::ostream* os) { *os << c.Name; }

class SetCommentTest : public testing::TestWithParam<SetCommentCase> {};

TEST_P(SetCommentTest, WritesContentAndSizeField) {
    const auto& c = GetParam();
    for (auto version : {FV_2, FV_3, FV_4}) {
        TID3v2Frame f(version == FV_2 ? "COM" : "COMM", version);
        f.ForceUnicode = c.ForceUnicode;
        f.SetCommentOrLyrics(c.Language, c.Description, c.Text);
        EXPECT_EQ(f.Data, c.Expected) << "version " << int(version);
        // Last byte of the size field: a 2.2 header has three identifier and three size bytes
        // (index 5), later ones four and four (index 7). That byte is enough because the longest
        // content here is 14 bytes.
        EXPECT_EQ(f.Header[version == FV_2 ? 5 : 7], c.Expected.size());
    }
}

// A language that is not three characters long is written as "eng"; "*" is a wildcard only when
// searching. In UTF-16 each string gets its own FF FE mark, the empty description included.
INSTANTIATE_TEST_SUITE_P(
    EncodingAndLanguage, SetCommentTest,
    testing::Values(
        SetCommentCase{"ForcedUtf16", true, "eng", u"", u"Hi",
                       B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'H', 0, 'i', 0})},
        SetCommentCase{"AsciiUnforced", false, "deu", u"d", u"Hi", B({0, 'd', 'e', 'u', 'd', 0, 'H', 'i'})},
        // One character beyond ASCII in either string puts both into UTF-16.
        SetCommentCase{"Latin1TextUnforced", false, "eng", u"d", u"\u00E9",
                       B({1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 0xE9, 0})},
        SetCommentCase{"WideDescriptionUnforced", false, "eng", u"\u20AC", u"x",
                       B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0xAC, 0x20, 0, 0, 0xFF, 0xFE, 'x', 0})},
        SetCommentCase{"StarLanguageWritesEng", false, "*", u"", u"x", B({0, 'e', 'n', 'g', 0, 'x'})},
        SetCommentCase{"EmptyLanguageWritesEng", false, "", u"", u"x", B({0, 'e', 'n', 'g', 0, 'x'})},
        SetCommentCase{"TwoLetterLanguageWritesEng", false, "de", u"", u"x", B({0, 'e', 'n', 'g', 0, 'x'})},
        SetCommentCase{"CapitalLanguageKept", false, "DEU", u"", u"x", B({0, 'D', 'E', 'U', 0, 'x'})},
        SetCommentCase{"EmptyStringsUnforced", false, "eng", u"", u"", B({0, 'e', 'n', 'g', 0})}),
    [](const auto& info) { return info.param.Name; });

TEST(SetCommentTest, RoundTripsInEveryVersionAndEncodingChoice) {
    // In UTF-16 "note" ends in 65 00 00 00, where a search byte by byte would find the terminator
    // one byte early. The last description needs a surrogate pair.
    struct {
        std::u16string Description, Text;
    } cases[] = {{u"", u"Plain"}, {u"note", u"K\u00E4se"}, {u"\u00DF", u"ascii"}, {u"\U0001F600", u"\u20AC 5"}};
    for (auto version : {FV_2, FV_3, FV_4})
        for (bool force : {false, true})
            for (const auto& c : cases) {
                TID3v2Frame f("", version);
                f.ForceUnicode = force;
                f.SetCommentOrLyrics("fra", c.Description, c.Text);
                const TCommentOrLyrics got = f.GetCommentOrLyrics();
                EXPECT_EQ(got.Language, "fra");
                EXPECT_EQ(got.Description, c.Description);
                EXPECT_EQ(got.Text, c.Text);
            }
}

// Frames: [0] COMM deu "Lyrics note", [1] TIT2, [2] COMM eng "", [3] USLT eng "".
class FindDescribedFrameIndexTest : public testing::Test {
protected:
    // The tests below rely on these positions. TIT2 stands between the comments so that an index
    // counting only comments would show up as wrong.
    void SetUp() override {
        tag.Version = 3;
        Add("COMM", "deu", u"Lyrics note", u"first");
        tag.Frames.push_back(std::make_unique<TID3v2Frame>("TIT2", FV_3));
        Add("COMM", "eng", u"", u"second");
        Add("USLT", "eng", u"", u"lyrics");
    }
    void Add(const char* id, const char* lang, const std::u16string& d, const std::u16string& t) {
        auto f = std::make_unique<TID3v2Frame>(id, FV_3);
        f->SetCommentOrLyrics(lang, d, t);
        tag.Frames.push_back(std::move(f));
    }
    TID3v2Tag tag;
};

// The first match wins, and -1 means none. For the language both "*" and "" match anything; for
// the description only "*" does, while "" asks for an empty one, which is why the first search
// passes over frame 0 and gives 2. Both comparisons are case-sensitive.
TEST_F(FindDescribedFrameIndexTest, MatchesLanguageAndDescription) {
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "*", u""), 2);
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "", u""), 2);
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "*", u"*"), 0);
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "deu", u""), -1);
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "deu", u"Lyrics note"), 0);
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "DEU", u"Lyrics note"), -1);
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "deu", u"lyrics note"), -1);
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "eng", u"*"), 2);
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_LYRICS, "*", u""), 3);
}

TEST_F(FindDescribedFrameIndexTest, LooksOnlyAtTheTagVersionsIdentifier) {
    // The frames keep their COMM identifiers, and both wildcards are given, so only the identifier
    // can make the search fail.
    tag.Version = 2;  // COM, not COMM
    EXPECT_EQ(tag.FindDescribedFrameIndex(IDv2_COMMENT, "*", u"*"), -1);
}

}  // namespace
