// Converting tags between ID3v2.2, 2.3 and 2.4.
#include <gtest/gtest.h>

#include "TagConvert.h"
#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {

using FrameList = std::vector<std::pair<std::string, Bytes>>;

// UTF-16 with byte order mark, little-endian, as the conversion writes it.
Bytes U16(const std::u16string& s) {
    // The mark is written even for an empty string, and each string of a list gets its own, so
    // expected lists join several U16 results with two zero bytes between them. U16(u"ä") gives FF
    // FE E4 00.
    Bytes b{0xFF, 0xFE};
    for (char16_t u : s) {
        b.push_back(static_cast<uint8_t>(u & 0xFF));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
}
// UTF-16 without byte order mark, high byte first, as text with encoding byte 2 holds it in 2.4.
// It builds source frames only; no expected result contains it.
Bytes BE(const std::u16string& s) {
    Bytes b;
    for (char16_t u : s) {
        b.push_back(static_cast<uint8_t>(u >> 8));
        b.push_back(static_cast<uint8_t>(u & 0xFF));
    }
    return b;
}

// Follows the tag in the files read here and is also what Written starts from, so a tag read back
// from there can only come from the write.
const Bytes kAudio = B({0xFF, 0xFB, 0x90, 0x64}) + Bytes(300, 0x55);

// The stream ends with this function, so tests work on a tag whose source is gone. The check is an
// EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
// that returns one.
std::unique_ptr<TID3v2Tag> ReadTag(const Bytes& file) {
    auto tag = std::make_unique<TID3v2Tag>();
    TMemoryStream s(file);
    EXPECT_EQ(tag->ReadFromStream(s), TAGERR_NONE);
    return tag;
}

// Copies identifiers and data, so a list taken before a conversion stays as it was while the tag
// changes. Flags and group bytes are not part of it; a test that cares about them has to look at
// the frames.
FrameList FramesOf(const TID3v2Tag& tag) {
    FrameList list;
    for (auto& f : tag.Frames) list.emplace_back(f->IDString, f->Data);
    return list;
}

// Writes into a stream that holds only audio and returns the whole result, tag and audio, ready to
// be given to ReadTag.
Bytes Written(TID3v2Tag& tag) {
    TMemoryStream s(kAudio);
    EXPECT_EQ(tag.WriteToStream(s), TAGERR_NONE);
    return s.Bytes();
}

// Lists are compared as text so that a failure shows readable lines, one per frame. TCMP with the
// bytes 0 and '1' becomes "TCMP: 0 49". The order of the frames counts in such a comparison.
std::string Show(const FrameList& list) {
    std::string s;
    for (auto& [id, data] : list) {
        s += id + ":";
        for (uint8_t b : data) s += " " + std::to_string(b);
        s += "\n";
    }
    return s;
}

// levels CHAP frames (element "c", 16 bytes of times and offsets) of version, each inside
// the one before, the innermost holding inner. Built outward from the sizes into one buffer:
// wrapping level by level would copy the whole nest once per level.
Bytes NestedChapters(int version, int levels, const Bytes& inner) {
    // Sizes are worked out from the innermost level outward and then written from the outermost
    // inward. With two levels and 13 inner bytes, the inner chapter has 13 + 18 = 31 content
    // bytes, the outer one 31 + 10 + 18 = 59, and the whole result 69.
    std::vector<uint32_t> sizes(static_cast<size_t>(levels));
    uint32_t size = static_cast<uint32_t>(inner.size());
    for (int level = levels - 1; level >= 0; --level) {
        // Two bytes for the element "c" with its terminator, then sixteen for the times and
        // offsets.
        size += 2 + 16;
        sizes[static_cast<size_t>(level)] = size;
        // The ten header bytes are not counted in the frame's own size but do count in the content
        // of the chapter around it, so they are added after the size is stored.
        size += 10;
    }
    Bytes out;
    out.reserve(size);
    for (uint32_t contentSize : sizes) {
        // The 17 zeros are the terminator of "c" plus the sixteen bytes of times and offsets.
        // Together with "c" they make the 18 bytes added per level above; the two places must
        // agree or the nested sizes are wrong.
        const Bytes head = FrameHeader(version, "CHAP", contentSize) + S("c") + Bytes(17, 0);
        out.insert(out.end(), head.begin(), head.end());
    }
    // The inner bytes go in once, after all the headers. No chapter needs a closing part, because
    // its size alone says where it ends.
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

// The frames a report names, without their reasons.
std::vector<std::string> Named(const std::vector<std::string>& entries) {
    // Cuts at the first " (", which also removes a count such as ×2 after the reason. An entry
    // without a reason is kept whole, since substr takes npos as "to the end".
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.substr(0, e.find(" (")));
    return names;
}

}  // namespace

// Each case: a tag of one version, converted, must hold exactly these frames.
TEST(TagConvert, FramesBecomeTheirCounterparts) {
    // Holds two zeros in a row, so a description terminator sought too far, or an image taken for
    // text, would change the result.
    const Bytes jpeg = B({0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x01});
    const struct {
        const char* Name;
        int From, To;
        // The chapter case uses a title of 201 content bytes on purpose: its size is 00 00 01 49
        // in the 7-bit bytes of 2.4 but 00 00 00 C9 in 2.3. Below 128 the two forms are equal, and
        // nested headers left in the old layout would not show.
        Bytes Body;
        // In target order, which follows the source frames. TDAT is day then month: 2024-05-01
        // gives 0105, and 2412 with the year 1988 gives 1988-12-24. TIME has no seconds, so
        // 12:30:15 needs the extra TXXX:TDRC to survive. In the other direction a year that is not
        // a plain number, "ca. 1970", cannot take a date, and its TDAT goes into TXXX.
        FrameList Want;
    } cases[] = {
        {"2.4 text frames without 2.3 counterpart go into TXXX described by their identifier", 4, 3,
         Frame(4, "TMOO", B({0}) + S("calm")) + Frame(4, "TSOP", B({1}) + U16(u"Bär")),
         {{"TXXX", B({0}) + S("TMOO") + B({0}) + S("calm")},
          {"TXXX", B({1}) + U16(u"TSOP") + B({0, 0}) + U16(u"Bär")}}},
        {"UTF-8 and UTF-16BE become UTF-16 with byte order mark, lists keep their separators", 4, 3,
         Frame(4, "TIT2", B({3}) + S("Gr\xC3\xBC\xC3\x9F") + B({0}) + S("zwei")) +
             Frame(4, "TPE1", B({2}) + BE(u"Öl")),
         {{"TIT2", B({1}) + U16(u"Grüß") + B({0, 0}) + U16(u"zwei")}, {"TPE1", B({1}) + U16(u"Öl")}}},
        {"a UTF-8 mood goes into TXXX as UTF-16", 4, 3, Frame(4, "TMOO", B({3}) + S("s\xC3\xBC\xC3\x9F")),
         {{"TXXX", B({1}) + U16(u"TMOO") + B({0, 0}) + U16(u"süß")}}},
        {"comment: language kept, description and text re-encoded", 4, 3,
         Frame(4, "COMM", B({3}) + S("deu") + S("d\xC3\xA4") + B({0}) + S("Text")),
         {{"COMM", B({1}) + S("deu") + U16(u"dä") + B({0, 0}) + U16(u"Text")}}},
        {"picture: only the description is re-encoded, the image keeps its bytes", 4, 3,
         Frame(4, "APIC", B({3}) + S("image/jpeg") + B({0, 3}) + S("\xC3\xA4") + B({0}) + jpeg),
         {{"APIC", B({1}) + S("image/jpeg") + B({0, 3}) + U16(u"ä") + B({0, 0}) + jpeg}}},
        {"recording time in TYER, TDAT and TIME", 4, 3, Frame(4, "TDRC", B({0}) + S("2024-05-01T12:30")),
         {{"TYER", B({0}) + S("2024")}, {"TDAT", B({0}) + S("0105")}, {"TIME", B({0}) + S("1230")}}},
        {"a recording time with seconds also keeps its whole value in TXXX", 4, 3,
         Frame(4, "TDRC", B({0}) + S("2024-05-01T12:30:15")),
         {{"TYER", B({0}) + S("2024")}, {"TDAT", B({0}) + S("0105")}, {"TIME", B({0}) + S("1230")},
          {"TXXX", B({0}) + S("TDRC") + B({0}) + S("2024-05-01T12:30:15")}}},
        {"original release year; a full date keeps its value in TXXX", 4, 3,
         Frame(4, "TDOR", B({0}) + S("1999")) + Frame(4, "TDOR", B({0}) + S("1999-03")),
         {{"TORY", B({0}) + S("1999")}, {"TORY", B({0}) + S("1999")},
          {"TXXX", B({0}) + S("TDOR") + B({0}) + S("1999-03")}}},
        {"involved people, frames outside the standards and binary frames", 4, 3,
         Frame(4, "TIPL", B({0}) + S("mix") + B({0}) + S("Anna")) + Frame(4, "TCMP", B({0}) + S("1")) +
             Frame(4, "PRIV", S("me") + B({0, 0xFF, 0})),
         {{"IPLS", B({0}) + S("mix") + B({0}) + S("Anna")}, {"TCMP", B({0}) + S("1")},
          {"PRIV", S("me") + B({0, 0xFF, 0})}}},
        {"chapters and tables of contents: their own frames are converted too", 4, 3,
         Frame(4, "CHAP", S("ch1") + B({0}) + Bytes(16, 7) + Frame(4, "TIT2", B({0}) + Bytes(200, 'a')) +
                              Frame(4, "TMOO", B({3}) + S("\xC3\xA4"))) +
             Frame(4, "CTOC", S("toc") + B({0, 3, 2}) + S("ch1") + B({0}) + S("ch2") + B({0}) +
                              Frame(4, "TIT2", B({0}) + S("Inhalt"))),
         {{"CHAP", S("ch1") + B({0}) + Bytes(16, 7) + Frame(3, "TIT2", B({0}) + Bytes(200, 'a')) +
                       Frame(3, "TXXX", B({1}) + U16(u"TMOO") + B({0, 0}) + U16(u"ä"))},
          {"CTOC", S("toc") + B({0, 3, 2}) + S("ch1") + B({0}) + S("ch2") + B({0}) + Frame(3, "TIT2", B({0}) + S("Inhalt"))}}},
        {"back to 2.4: TXXX to its frame, TYER+TDAT+TIME to TDRC, TORY to TDOR, IPLS to TIPL", 3, 4,
         Frame(3, "TXXX", B({1}) + U16(u"TMOO") + B({0, 0}) + U16(u"ruhig")) + Frame(3, "TIME", B({0}) + S("1230")) +
             Frame(3, "TYER", B({0}) + S("2024")) + Frame(3, "TDAT", B({0}) + S("0105")) +
             Frame(3, "TORY", B({0}) + S("1999")) + Frame(3, "IPLS", B({0}) + S("mix") + B({0}) + S("Anna")) +
             Frame(3, "TXXX", B({0}) + S("Quelle") + B({0}) + S("CD")),
         {{"TMOO", B({1}) + U16(u"ruhig")}, {"TDRC", B({0}) + S("2024-05-01T12:30")}, {"TDOR", B({0}) + S("1999")},
          {"TIPL", B({0}) + S("mix") + B({0}) + S("Anna")}, {"TXXX", B({0}) + S("Quelle") + B({0}) + S("CD")}}},
        {"a whole recording time in TXXX wins over the year frames made from it", 3, 4,
         Frame(3, "TYER", B({0}) + S("2024")) + Frame(3, "TDAT", B({0}) + S("0105")) +
             Frame(3, "TXXX", B({0}) + S("TDRC") + B({0}) + S("2024-05-01T12:30:15")),
         {{"TDRC", B({0}) + S("2024-05-01T12:30:15")}}},
        {"a TORY that says no more than TXXX:TDOR goes with it", 3, 4,
         Frame(3, "TORY", B({0}) + S("1999")) + Frame(3, "TXXX", B({0}) + S("TDOR") + B({0}) + S("1999-03-04")),
         {{"TDOR", B({0}) + S("1999-03-04")}}},
        {"a TXXX:TDRC without the date frames it was made with", 3, 4,
         Frame(3, "TXXX", B({0}) + S("TDRC") + B({0}) + S("2024-05-01T12:30:15")) + Frame(3, "TIT2", B({0}) + S("t")),
         {{"TDRC", B({0}) + S("2024-05-01T12:30:15")}, {"TIT2", B({0}) + S("t")}}},
        {"2.3 frames without 2.4 counterpart go into TXXX; a date without year as well", 3, 4,
         Frame(3, "TRDA", B({0}) + S("4th June")) + Frame(3, "TSIZ", B({0}) + S("123")) +
             Frame(3, "TDAT", B({0}) + S("0105")) + Frame(3, "TYER", B({0}) + S("ca. 1970")),
         {{"TXXX", B({0}) + S("TRDA") + B({0}) + S("4th June")}, {"TXXX", B({0}) + S("TSIZ") + B({0}) + S("123")},
          {"TXXX", B({0}) + S("TDAT") + B({0}) + S("0105")}, {"TDRC", B({0}) + S("ca. 1970")}}},
        {"2.2 identifiers, picture format to MIME type", 2, 3,
         Frame(2, "TT2", B({0}) + S("Titel")) + Frame(2, "COM", B({0}) + S("eng") + B({0}) + S("c")) +
             Frame(2, "PIC", B({0}) + S("JPG") + B({3}) + S("d") + B({0}) + jpeg) +
             Frame(2, "PIC", B({0}) + S("PNG") + B({4, 0}) + jpeg) + Frame(2, "TYE", B({0}) + S("1988")),
         {{"TIT2", B({0}) + S("Titel")}, {"COMM", B({0}) + S("eng") + B({0}) + S("c")},
          {"APIC", B({0}) + S("image/jpeg") + B({0, 3}) + S("d") + B({0}) + jpeg},
          {"APIC", B({0}) + S("image/png") + B({0, 4, 0}) + jpeg}, {"TYER", B({0}) + S("1988")}}},
        {"the text frames iTunes adds to 2.2 tags", 2, 3,
         Frame(2, "TCP", B({0}) + S("1")) + Frame(2, "TSP", B({0}) + S("Beatles, The")),
         {{"TCMP", B({0}) + S("1")}, {"TXXX", B({0}) + S("TSOP") + B({0}) + S("Beatles, The")}}},
        {"2.2 straight to 2.4", 2, 4,
         Frame(2, "TYE", B({0}) + S("1988")) + Frame(2, "TDA", B({0}) + S("2412")) +
             Frame(2, "TOR", B({0}) + S("1970")) + Frame(2, "TRD", B({0}) + S("Dec")) + Frame(2, "TSP", B({0}) + S("B")),
         {{"TDRC", B({0}) + S("1988-12-24")}, {"TDOR", B({0}) + S("1970")}, {"TXXX", B({0}) + S("TRDA") + B({0}) + S("Dec")},
          {"TSOP", B({0}) + S("B")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto tag = ReadTag(Tag(c.From, 0, c.Body) + kAudio);
        // Called without drop, so each case must convert with no frame lost; one that needs frames
        // left out belongs in the tests further down.
        TConvertReport report = ConvertTag(*tag, static_cast<uint8_t>(c.To), false);
        EXPECT_TRUE(report.Ok);
        EXPECT_TRUE(report.Unconvertible.empty());
        EXPECT_EQ(tag->Version, c.To);
        // Checked first in memory and then again after writing and reading, which separates a
        // wrong conversion from a wrong header or size in the written tag.
        EXPECT_EQ(Show(FramesOf(*tag)), Show(c.Want));
        // What is written is read back as the same frames, with the target's header layout.
        auto back = ReadTag(Written(*tag));
        EXPECT_EQ(back->Version, c.To);
        EXPECT_EQ(Show(FramesOf(*back)), Show(c.Want));
    }
}

TEST(TagConvert, FlagsMoveToTheTargetLayout) {
    // 2.4: tag alter preservation 0x40, read only 0x10, grouping 0x40 (group byte 7).
    auto tag = ReadTag(Tag(4, 0, FrameHeader(4, "TIT2", 4, 0x50, 0x40) + B({7, 0}) + S("ab")) + kAudio);
    ASSERT_EQ(tag->Frames.size(), 1u);
    ConvertTag(*tag, 3, false);
    auto back = ReadTag(Written(*tag));
    ASSERT_EQ(back->Frames.size(), 1u);
    // The status bits move up by one place, 0x50 to 0xA0. Left where they were, 0x40 would mean
    // file alter preservation in 2.3 instead of tag alter preservation.
    EXPECT_EQ(back->Frames[0]->StatusFlags(), 0xA0);  // 2.3: 0x80 and 0x20
    // The grouping bit moves down, 0x40 to 0x20. Kept at 0x40 it would mark the frame as encrypted
    // in 2.3.
    EXPECT_EQ(back->Frames[0]->FormatFlags(), 0x20);
    EXPECT_EQ(back->Frames[0]->GroupID, 7);
    // The group byte is held in GroupID and is not part of Data, so three of the four stored bytes
    // remain here.
    EXPECT_EQ(back->Frames[0]->Data, B({0}) + S("ab"));
    // The way back starts from the tag that was read from 2.3 bytes, not from the converted
    // object, so it depends only on what was really written.
    ConvertTag(*back, 4, false);
    auto again = ReadTag(Written(*back));
    EXPECT_EQ(again->Frames[0]->StatusFlags(), 0x50);
    EXPECT_EQ(again->Frames[0]->FormatFlags(), 0x40);
    EXPECT_EQ(again->Frames[0]->GroupID, 7);
}

// Frames the target cannot hold fail the conversion and leave the tag as it was; with drop
// they are left out and the rest is converted.
TEST(TagConvert, FramesWithoutCounterpartFailUnlessDropped) {
    // The cases fail for different reasons: a frame without counterpart in the target, a
    // compressed TALB, an identifier such as XYZ that is not known, a frame inside a chapter, and
    // a chapter that is itself broken. The last one has 12 content bytes where the element and the
    // times alone need 18, so the chapter as a whole is refused.
    const struct {
        int From, To;
        Bytes Frame;
        // The name as the report gives it. A frame inside a chapter is listed with its path,
        // CHAP/ASPI, and the chapter around it is not listed.
        std::string Listed;
        // Left empty where nothing but the title remains. Only the CHAP/ASPI case fills it,
        // because there the chapter outlives the frame it loses.
        FrameList KeptWithDrop = {};  // besides the title
    } cases[] = {
        {4, 3, Frame(4, "RVA2", S("track") + B({0, 1, 0, 0})), "RVA2"},
        {4, 3, Frame(4, "EQU2", B({0}) + S("x") + B({0, 0, 1})), "EQU2"},
        {4, 3, Frame(4, "ASPI", B({0, 0, 0, 0})), "ASPI"},
        {3, 4, Frame(3, "RVAD", B({3, 16, 0, 1, 0, 1})), "RVAD"},
        {3, 4, Frame(3, "TALB", B({0x78, 0x9C, 1}), 0, 0x80), "TALB"},  // compressed
        {2, 3, Frame(2, "CRM", S("o") + B({0, 1})), "CRM"},
        {2, 4, Frame(2, "XYZ", S("o")), "XYZ"},
        {4, 3, Frame(4, "CHAP", S("c") + B({0}) + Bytes(16, 0) + Frame(4, "ASPI", B({0, 0}))), "CHAP/ASPI",
         {{"CHAP", S("c") + B({0}) + Bytes(16, 0)}}},  // the chapter stays without it
        {4, 3, Frame(4, "CHAP", S("c") + B({0}) + Bytes(10, 0)), "CHAP"},  // too short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Listed);
        // A title that converts without trouble stands before the difficult frame. It shows that a
        // refusal leaves even such frames unconverted, and that drop removes no more than it has
        // to.
        const Bytes file = Tag(c.From, 0, Frame(c.From, c.From == 2 ? "TT2" : "TIT2", B({0}) + S("t")) + c.Frame) + kAudio;
        auto tag = ReadTag(file);
        const FrameList before = FramesOf(*tag);
        TConvertReport refused = ConvertTag(*tag, static_cast<uint8_t>(c.To), false);
        EXPECT_FALSE(refused.Ok);
        ASSERT_EQ(refused.Unconvertible.size(), 1u);
        // rfind with position 0 tests for a prefix. The " (" belongs to it so that "CHAP" does not
        // also accept "CHAP/ASPI".
        EXPECT_EQ(refused.Unconvertible[0].rfind(c.Listed + " (", 0), 0u) << refused.Unconvertible[0];
        EXPECT_EQ(tag->Version, c.From);
        EXPECT_EQ(Show(FramesOf(*tag)), Show(before));

        // Works on the same tag as the refused call, which is possible only because a refusal
        // changes nothing.
        TConvertReport dropped = ConvertTag(*tag, static_cast<uint8_t>(c.To), true);
        EXPECT_TRUE(dropped.Ok);
        // The report names the same frames although Ok is now true: with drop, Ok means that the
        // tag was converted, not that everything was kept. A caller who wants to tell the user
        // about losses has to read the lists.
        EXPECT_EQ(dropped.Unconvertible, refused.Unconvertible);
        EXPECT_EQ(tag->Version, c.To);
        FrameList kept{{"TIT2", B({0}) + S("t")}};
        kept.insert(kept.end(), c.KeptWithDrop.begin(), c.KeptWithDrop.end());
        EXPECT_EQ(Show(FramesOf(*tag)), Show(kept));
    }
}

// 2.4 -> 2.3 -> 2.4 gives the frames back with their contents (re-encoded text aside).
TEST(TagConvert, RoundTripFrom24KeepsTheContents) {
    // All text here is in encoding 0 or 1, both known to 2.3, so the data can be compared byte for
    // byte at the end. TDRC is split into year, date and time and must be joined again. The full
    // date in TDOR does not fit TORY, and TMCL and TIPL must come back as two separate frames.
    const Bytes body = Frame(4, "TIT2", B({1}) + U16(u"Titel ✓")) + Frame(4, "TMOO", B({0}) + S("calm")) +
                       Frame(4, "TSOT", B({1}) + U16(u"Titel, Der")) + Frame(4, "TDRC", B({0}) + S("2024-05-01T12:30")) +
                       Frame(4, "TDRL", B({0}) + S("2024-06")) + Frame(4, "TDOR", B({0}) + S("1999-03-04")) +
                       Frame(4, "TMCL", B({0}) + S("piano") + B({0}) + S("Bo")) +
                       Frame(4, "TIPL", B({0}) + S("mix") + B({0}) + S("Anna")) +
                       Frame(4, "COMM", B({0}) + S("eng") + B({0}) + S("Kommentar")) +
                       Frame(4, "APIC", B({0}) + S("image/png") + B({0, 3, 0, 1, 2, 0, 0})) +
                       Frame(4, "TXXX", B({0}) + S("Quelle") + B({0}) + S("CD")) +
                       Frame(4, "PRIV", S("owner") + B({0, 1, 2}));
    // ConvertTag changes the tag it is given, so a second tag is read from the same bytes to
    // compare with.
    auto original = ReadTag(Tag(4, 0, body) + kAudio);
    auto tag = ReadTag(Tag(4, 0, body) + kAudio);
    ASSERT_TRUE(ConvertTag(*tag, 3, false).Ok);
    // Writing and reading between the two conversions means that the second one sees only what a
    // 2.3 file can hold, and nothing left over in the objects.
    auto as23 = ReadTag(Written(*tag));
    ASSERT_EQ(as23->Version, 3);
    ASSERT_TRUE(ConvertTag(*as23, 4, false).Ok);
    auto as24 = ReadTag(Written(*as23));
    ASSERT_EQ(as24->Version, 4);
    // The order follows the frames each came from, so compare as sorted lists.
    auto sorted = [](FrameList l) {
        std::sort(l.begin(), l.end());
        return l;
    };
    EXPECT_EQ(Show(sorted(FramesOf(*as24))), Show(sorted(FramesOf(*original))));
}

TEST(TagConvert, SameVersionIsLeftAlone) {
    // RVAD would be refused on the way to 2.4, so it shows that with equal versions the frames are
    // not even examined for a counterpart.
    auto tag = ReadTag(Tag(3, 0, Frame(3, "TIT2", B({0}) + S("t")) + Frame(3, "RVAD", B({3, 16, 0, 1, 0, 1}))) + kAudio);
    const FrameList before = FramesOf(*tag);
    TConvertReport r = ConvertTag(*tag, 3, false);
    EXPECT_TRUE(r.Ok);
    EXPECT_TRUE(r.Notes.empty());
    EXPECT_EQ(Show(FramesOf(*tag)), Show(before));
}

// Two frames of different origin that would land in one place of the target version (one
// text frame, one TXXX description) would merge into one: the conversion fails naming the
// frames unless drop is given, which leaves them out and keeps the frame that holds the
// place (its own, the whole time stamp, or the standard frame rather than a TXXX copy).
TEST(TagConvert, FramesThatWouldMergeFailUnlessDropped) {
    // What the frames say decides whether they clash. In the first case TYER and TDAT would give
    // 2005-05-01, but the TXXX:TDRC says "2005 remaster", and both would become the one TDRC. When
    // the TXXX:TDRC is the full form of the same date, as in FramesBecomeTheirCounterparts, the
    // year frames go with it silently.
    const struct {
        const char* Name;
        int From, To;
        Bytes Body;
        // In source order, one entry for each source frame: year and date are listed separately
        // even though they would have formed one TDRC. A TXXX is named with its description, and a
        // nested frame with its path.
        std::vector<std::string> Listed;
        // A source frame is left out whole. The TDRC with seconds clashes only over its TXXX:TDRC,
        // yet no TYER, TDAT or TIME made from it remains.
        FrameList KeptWithDrop;
    } cases[] = {
        {"year and date beside the user's TXXX:TDRC that says something else", 3, 4,
         Frame(3, "TYER", B({0}) + S("2005")) + Frame(3, "TDAT", B({0}) + S("0105")) +
             Frame(3, "TXXX", B({0}) + S("TDRC") + B({0}) + S("2005 remaster")),
         {"TYER", "TDAT"},
         {{"TDRC", B({0}) + S("2005 remaster")}}},
        {"TORY beside a TXXX:TDOR that says another year", 3, 4,
         Frame(3, "TORY", B({0}) + S("1998")) + Frame(3, "TXXX", B({0}) + S("TDOR") + B({0}) + S("1999-03-04 reissue")),
         {"TORY"},
         {{"TDOR", B({0}) + S("1999-03-04 reissue")}}},
        {"TMOO beside the user's TXXX:TMOO", 4, 3,
         Frame(4, "TMOO", B({0}) + S("calm")) + Frame(4, "TXXX", B({0}) + S("TMOO") + B({0}) + S("mine")),
         {"TMOO"},
         {{"TXXX", B({0}) + S("TMOO") + B({0}) + S("mine")}}},
        {"the user's TXXX:TDAT beside the date of TDRC", 4, 3,
         Frame(4, "TDRC", B({0}) + S("2024-05-01")) + Frame(4, "TXXX", B({0}) + S("TDAT") + B({0}) + S("0201")),
         {"TXXX:TDAT"},
         {{"TYER", B({0}) + S("2024")}, {"TDAT", B({0}) + S("0105")}}},
        {"a TDRC that needs TXXX:TDRC beside the user's TXXX:TDRC", 4, 3,
         Frame(4, "TDRC", B({0}) + S("2024-05-01T12:30:15")) + Frame(4, "TXXX", B({0}) + S("TDRC") + B({0}) + S("live")),
         {"TDRC"},
         {{"TXXX", B({0}) + S("TDRC") + B({0}) + S("live")}}},
        {"TXXX:TMOO beside a TMOO that 2.3 does not know", 3, 4,
         Frame(3, "TXXX", B({0}) + S("TMOO") + B({0}) + S("ruhig")) + Frame(3, "TMOO", B({0}) + S("froh")),
         {"TXXX:TMOO"},
         {{"TMOO", B({0}) + S("froh")}}},
        {"IPLS beside a TIPL that 2.3 does not know", 3, 4,
         Frame(3, "IPLS", B({0}) + S("mix") + B({0}) + S("Anna")) + Frame(3, "TIPL", B({0}) + S("mix") + B({0}) + S("Bo")),
         {"IPLS"},
         {{"TIPL", B({0}) + S("mix") + B({0}) + S("Bo")}}},
        {"a date without year beside the user's TXXX:TDAT", 3, 4,
         Frame(3, "TDAT", B({0}) + S("0105")) + Frame(3, "TXXX", B({0}) + S("TDAT") + B({0}) + S("x")),
         {"TDAT"},
         {{"TXXX", B({0}) + S("TDAT") + B({0}) + S("x")}}},
        {"the sort order iTunes wrote into 2.2 beside a TXX of its name", 2, 3,
         Frame(2, "TSP", B({0}) + S("Beatles, The")) + Frame(2, "TXX", B({0}) + S("TSOP") + B({0}) + S("Beatles")),
         {"TSP"},
         {{"TXXX", B({0}) + S("TSOP") + B({0}) + S("Beatles")}}},
        {"inside a chapter frame", 4, 3,
         Frame(4, "CHAP", S("c") + Bytes(17, 0) + Frame(4, "TMOO", B({0}) + S("calm")) +
                              Frame(4, "TXXX", B({0}) + S("TMOO") + B({0}) + S("mine"))),
         {"CHAP/TMOO"},
         {{"CHAP", S("c") + Bytes(17, 0) + Frame(3, "TXXX", B({0}) + S("TMOO") + B({0}) + S("mine"))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto tag = ReadTag(Tag(c.From, 0, c.Body) + kAudio);
        const FrameList before = FramesOf(*tag);
        TConvertReport refused = ConvertTag(*tag, static_cast<uint8_t>(c.To), false);
        EXPECT_FALSE(refused.Ok);
        // Clashes have a list of their own. Each of these frames could be converted if the other
        // were not there, so none counts as unconvertible.
        EXPECT_TRUE(refused.Unconvertible.empty());
        EXPECT_EQ(Named(refused.Clashing), c.Listed);
        EXPECT_EQ(tag->Version, c.From);
        EXPECT_EQ(Show(FramesOf(*tag)), Show(before));

        // Uses the tag that was just refused, so this call also relies on the refusal having left
        // the frames alone.
        TConvertReport dropped = ConvertTag(*tag, static_cast<uint8_t>(c.To), true);
        EXPECT_TRUE(dropped.Ok);
        EXPECT_EQ(dropped.Clashing, refused.Clashing);
        EXPECT_EQ(tag->Version, c.To);
        EXPECT_EQ(Show(FramesOf(*tag)), Show(c.KeptWithDrop));
        // Reads the written tag again, so that the chapter case also proves its new size and its
        // nested 2.3 header.
        auto back = ReadTag(Written(*tag));
        EXPECT_EQ(Show(FramesOf(*back)), Show(c.KeptWithDrop));
    }
    // The reason names the place and the frame that holds it.
    auto tag = ReadTag(Tag(4, 0, Frame(4, "TMOO", B({0}) + S("calm")) + Frame(4, "TXXX", B({0}) + S("TMOO") + B({0}) + S("m"))) + kAudio);
    EXPECT_EQ(ConvertTag(*tag, 3, false).Clashing,
              std::vector<std::string>{"TMOO (as TXXX:TMOO it would merge with TXXX:TMOO)"});
}

// Frames that are alike in the source stay alike: two TMOO become two TXXX:TMOO, and an entry
// or note that many frames share is given once (the entries with their number).
TEST(TagConvert, RepeatedEntriesAreListedOnce) {
    const Bytes rva2 = Frame(4, "RVA2", S("track") + B({0, 1, 0, 0}));
    auto tag = ReadTag(Tag(4, 0, rva2 + rva2 + rva2 + Frame(4, "TMOO", B({0}) + S("a")) + Frame(4, "TMOO", B({0}) + S("b"))) +
                       kAudio);
    TConvertReport refused = ConvertTag(*tag, 3, false);
    // The count follows the closing bracket of the reason and appears only when entries are equal
    // in full, identifier and reason.
    EXPECT_EQ(refused.Unconvertible, std::vector<std::string>{"RVA2 (RVAD of ID3v2.3 has another layout) ×3"});
    TConvertReport dropped = ConvertTag(*tag, 3, true);
    // RVA2 is missing from the notes because it was left out, not converted. The note for TMOO
    // stands once for both frames and, unlike the entries above, carries no number.
    EXPECT_EQ(dropped.Notes, std::vector<std::string>{"TMOO → TXXX:TMOO"});
    EXPECT_EQ(Show(FramesOf(*tag)), Show({{"TXXX", B({0}) + S("TMOO") + B({0}) + S("a")},
                                          {"TXXX", B({0}) + S("TMOO") + B({0}) + S("b")}}));

    // The two TMOO may share a description with each other, but not with a TXXX that already had
    // it in the source. So both are refused, and the user's frame is the one that would stay.
    auto clash = ReadTag(Tag(4, 0, Frame(4, "TMOO", B({0}) + S("a")) + Frame(4, "TMOO", B({0}) + S("b")) +
                                       Frame(4, "TXXX", B({0}) + S("TMOO") + B({0}) + S("c"))) +
                         kAudio);
    EXPECT_EQ(ConvertTag(*clash, 3, false).Clashing,
              std::vector<std::string>{"TMOO (as TXXX:TMOO it would merge with TXXX:TMOO) ×2"});
}

// Version 2.3 knows ISO-8859-1 and UTF-16 with byte order mark only: every frame that holds
// text in UTF-8 or UTF-16BE, the ones iTunes adds included, is re-encoded; the others keep
// their bytes.
TEST(TagConvert, TextIn23IsLatin1OrUtf16WithByteOrderMark) {
    // Even plain ASCII in UTF-8 becomes UTF-16: "1" turns from 03 31 into 01 FF FE 31 00. In SYLT
    // the terminators grow from one zero to two while the four time bytes 00 00 03 E8 behind them
    // stay as they are. "Gr...e" is written as two literals because a hex escape takes in each hex
    // digit that follows, and the "e" would become part of \x9F.
    const struct {
        Bytes From24;
        std::pair<std::string, Bytes> Want;
    } cases[] = {
        {Frame(4, "GRP1", B({3}) + S("Gr\xC3\xBC\xC3\x9F" "e")), {"GRP1", B({1}) + U16(u"Grüße")}},
        {Frame(4, "MVNM", B({2}) + BE(u"Satz ✓")), {"MVNM", B({1}) + U16(u"Satz ✓")}},
        {Frame(4, "MVIN", B({3}) + S("1/3")), {"MVIN", B({1}) + U16(u"1/3")}},
        {Frame(4, "TCMP", B({3}) + S("1")), {"TCMP", B({1}) + U16(u"1")}},
        {Frame(4, "TXXX", B({3}) + S("Quelle \xC3\xA4") + B({0}) + S("CD")),
         {"TXXX", B({1}) + U16(u"Quelle ä") + B({0, 0}) + U16(u"CD")}},
        {Frame(4, "USLT", B({2}) + S("deu") + BE(u"d") + B({0, 0}) + BE(u"Zeile")),
         {"USLT", B({1}) + S("deu") + U16(u"d") + B({0, 0}) + U16(u"Zeile")}},
        {Frame(4, "SYLT", B({3}) + S("deu") + B({2, 1}) + S("s") + B({0}) + S("eins") + B({0, 0, 0, 3, 0xE8})),
         {"SYLT", B({1}) + S("deu") + B({2, 1}) + U16(u"s") + B({0, 0}) + U16(u"eins") + B({0, 0, 0, 0, 3, 0xE8})}},
        {Frame(4, "TALB", B({0}) + S("Caf\xE9")), {"TALB", B({0}) + S("Caf\xE9")}},
        {Frame(4, "TPE1", B({1}) + U16(u"Öl")), {"TPE1", B({1}) + U16(u"Öl")}},
        {Frame(4, "PRIV", S("me") + B({0, 3, 0})), {"PRIV", S("me") + B({0, 3, 0})}},
    };
    Bytes body;
    FrameList want;
    for (const auto& c : cases) {
        // All the frames go into one tag, so the test also sees their order and the one note they
        // share.
        body = body + c.From24;
        want.push_back(c.Want);
    }
    auto tag = ReadTag(Tag(4, 0, body) + kAudio);
    TConvertReport report = ConvertTag(*tag, 3, false);
    ASSERT_TRUE(report.Ok);
    EXPECT_EQ(Show(FramesOf(*tag)), Show(want));
    // The note names only frames whose text changed, in tag order. TALB and TPE1 already had an
    // encoding that 2.3 knows, and the 3 in PRIV is data, not an encoding byte.
    EXPECT_EQ(report.Notes, std::vector<std::string>{"GRP1, MVNM, MVIN, TCMP, TXXX, USLT, SYLT → UTF-16"});
}

// Chapter frames inside chapter frames are converted to kMaxChapterDepth levels; a deeper
// nesting fails the conversion with its reason, however deep it goes, and with drop the
// chapter frame too deep is left out of the one that holds it.
TEST(TagConvert, ChapterFramesNestedTooDeepFail) {
    // The frame at the bottom has to change its identifier as well as its encoding, so a level
    // that was merely copied would show in the result.
    const Bytes innermost = Frame(4, "TMOO", B({3}) + S("\xC3\xA4"));
    const Bytes innermost23 = Frame(3, "TXXX", B({1}) + U16(u"TMOO") + B({0, 0}) + U16(u"ä"));
    // Five names: the four levels allowed and the first one beyond. The text is the same for 5 and
    // for 10000 levels because the descent ends there and does not report what lies deeper.
    const std::string tooDeep = "CHAP/CHAP/CHAP/CHAP/CHAP (chapter frames nested more than 4 deep)";
    // The text above contains the limit as a number and as a path. If the constant changes, the
    // test stops here rather than with a confusing difference further down.
    ASSERT_EQ(kMaxChapterDepth, 4);
    // The limit itself and one more pin the border exactly. 10000 levels make sure that the work
    // and the stack depth do not follow the nesting of the input.
    for (int levels : {1, 2, kMaxChapterDepth, kMaxChapterDepth + 1, 10000}) {
        SCOPED_TRACE(levels);
        auto tag = ReadTag(Tag(4, 0, NestedChapters(4, levels, innermost)) + kAudio);
        ASSERT_EQ(tag->Frames.size(), 1u);
        // Puts a 2.3 header before the data of the only frame, to compare it with a whole nest.
        // The lambda refers to the tag and looks at it when called, so it has to be called after a
        // conversion to 2.3.
        auto whole = [&] { return FrameHeader(3, "CHAP", static_cast<uint32_t>(tag->Frames[0]->Data.size())) + tag->Frames[0]->Data; };
        TConvertReport report = ConvertTag(*tag, 3, false);
        if (levels <= kMaxChapterDepth) {
            EXPECT_TRUE(report.Ok);
            EXPECT_EQ(tag->Version, 3);
            EXPECT_EQ(whole(), NestedChapters(3, levels, innermost23));
            continue;
        }
        EXPECT_FALSE(report.Ok);
        EXPECT_EQ(report.Unconvertible, std::vector<std::string>{tooDeep});
        EXPECT_EQ(tag->Version, 4);
        report = ConvertTag(*tag, 3, true);
        EXPECT_TRUE(report.Ok);
        EXPECT_EQ(report.Unconvertible, std::vector<std::string>{tooDeep});
        // The fourth chapter remains but is empty, and the sizes of all four must have shrunk to
        // match. The TMOO is lost together with the chapters that held it.
        EXPECT_EQ(whole(), NestedChapters(3, kMaxChapterDepth, {}));
    }
}

// Where each frame went: the frames made from it, the frame it was merged into, or left out.
TEST(TagConvert, EveryFrameIsAccountedFor) {
    // Writes one line per source frame. First and Count are read only when the frame was neither
    // left out nor merged, so those two states are tested first.
    auto fateText = [](const std::vector<TFrameFate>& fates) {
        std::string s;
        for (const auto& f : fates)
            s += f.LeftOut ? "left out\n"
                 : f.MergedInto >= 0 ? "merged into " + std::to_string(f.MergedInto) + "\n"
                                     : std::to_string(f.First) + "+" + std::to_string(f.Count) + "\n";
        return s;
    };
    auto up = ReadTag(Tag(3, 0, Frame(3, "TIME", B({0}) + S("1230")) + Frame(3, "TIT2", B({0}) + S("t")) +
                                    Frame(3, "TYER", B({0}) + S("2024")) + Frame(3, "RVAD", B({3, 16, 0, 1, 0, 1})) +
                                    Frame(3, "TDAT", B({0}) + S("0105")) +
                                    Frame(3, "TXXX", B({0}) + S("TMOO") + B({0}) + S("calm"))) +
                      kAudio);
    std::vector<TFrameFate> fates;
    // Drop is needed because of RVAD; without it the conversion would be refused.
    ASSERT_TRUE(ConvertTag(*up, 4, true, &fates).Ok);
    // Both numbers refer to the converted list. TYER makes the TDRC at index 1, and TIME and TDAT
    // are merged into it, although TIME stood before TYER and TIT2 in the source. RVAD takes up no
    // index, so the TXXX that follows becomes frame 2.
    EXPECT_EQ(fateText(fates), "merged into 1\n0+1\n1+1\nleft out\nmerged into 1\n2+1\n");
    EXPECT_EQ(Show(FramesOf(*up)), Show({{"TIT2", B({0}) + S("t")},
                                         {"TDRC", B({0}) + S("2024-05-01T12:30")},
                                         {"TMOO", B({0}) + S("calm")}}));

    auto down = ReadTag(Tag(4, 0, Frame(4, "TDRC", B({0}) + S("2024-05-01T12:30:15")) + Frame(4, "TIT2", B({0}) + S("t"))) +
                        kAudio);
    // The vector still holds the six fates from above. The two lines expected next show that the
    // call replaces its content and does not append to it.
    ASSERT_TRUE(ConvertTag(*down, 3, false, &fates).Ok);
    // TDRC gives TYER, TDAT, TIME and, for the seconds, TXXX:TDRC, which are frames 0 to 3; the
    // title therefore moves to index 4.
    EXPECT_EQ(fateText(fates), "0+4\n4+1\n");
}
