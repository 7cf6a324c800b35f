// The 18 named fields: plain text frames, the genre, year and comment rules, and every
// corpus file read through all getters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "FieldTable.h"
#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {

// A tag of the given version read from bytes built frame by frame.
void ReadTag(TID3v2Tag& tag, int version, const Bytes& body) {
    // ASSERT_EQ returns from this helper alone, so after a failed read the calling test still runs
    // on with whatever the tag holds; it also needs the helper to stay void.
    TMemoryStream s(Tag(version, 0, body));
    ASSERT_EQ(tag.ReadFromStream(s), TAGERR_NONE);
}

// The leading 0 is the text encoding byte, so text should be ASCII when a test is not about
// encodings.
Bytes Text8(int version, const std::string& id, const std::string& text) {
    return Frame(version, id, B({0}) + S(text));
}

// The frames of tag written out and read back as a new tag of the same version.
void Reread(const TID3v2Tag& tag, TID3v2Tag& out) {
    // Frames go out in list order and get a fresh header with no flags from ReadTag, so indexes
    // into Frames mean the same before and after, while the header of the original tag is not
    // carried over.
    TMemoryStream body;
    for (const auto& f : tag.Frames) f->SaveToStream(body);
    ReadTag(out, tag.Version, body.Bytes());
}

// The order matters beyond this test: the round trip test below pairs its own rows with TagFields
// by index. Keys are compared letter for letter, "OriginalAlbumTite" included.
TEST(TagFieldsTest, TableHasTheGridKeysInGridOrder) {
    const char* keys[] = {"Title", "Artist", "Album", "Genre", "Track", "Year", "Comment", "Composer",
                          "OriginalArtist", "Copyright", "EncodedBy", "Languages", "SoftwareSettings",
                          "Mediatype", "Publisher", "OriginalReleaseYear", "OriginalAlbumTite",
                          "OriginalLyricist"};
    for (size_t i = 0; i < TagFields.size(); ++i) EXPECT_STREQ(TagFields[i].Key, keys[i]);
}

struct FieldFrame {
    const char* Key;
    // Indexed with version - 2, so 2.4 picks Ids[2].
    const char* Ids[3];  // 2.2, 2.3, 2.4
};

// Each field writes the frame of its kind for the tag's version, and reads it back.
TEST(TagFieldsTest, EveryFieldUsesItsFrameAndRoundTripsInEveryVersion) {
    // Rows must stand in the order of TagFields, because row i is checked against field i; Key is
    // there for the reader and is not compared. Year and OriginalReleaseYear are the fields whose
    // 2.4 frame differs from the 2.3 one.
    const FieldFrame frames[] = {
        {"Title", {"TT2", "TIT2", "TIT2"}},         {"Artist", {"TP1", "TPE1", "TPE1"}},
        {"Album", {"TAL", "TALB", "TALB"}},         {"Genre", {"TCO", "TCON", "TCON"}},
        {"Track", {"TRK", "TRCK", "TRCK"}},         {"Year", {"TYE", "TYER", "TDRC"}},
        {"Comment", {"COM", "COMM", "COMM"}},       {"Composer", {"TCM", "TCOM", "TCOM"}},
        {"OriginalArtist", {"TOA", "TOPE", "TOPE"}}, {"Copyright", {"TCR", "TCOP", "TCOP"}},
        {"EncodedBy", {"TEN", "TENC", "TENC"}},     {"Languages", {"TLA", "TLAN", "TLAN"}},
        {"SoftwareSettings", {"TSS", "TSSE", "TSSE"}}, {"Mediatype", {"TMT", "TMED", "TMED"}},
        {"Publisher", {"TPB", "TPUB", "TPUB"}},     {"OriginalReleaseYear", {"TOR", "TORY", "TDOR"}},
        {"OriginalAlbumTite", {"TOT", "TOAL", "TOAL"}}, {"OriginalLyricist", {"TOL", "TOLY", "TOLY"}}};
    for (int version : {2, 3, 4})
        for (size_t i = 0; i < TagFields.size(); ++i) {
            const TTagField& field = TagFields[i];
            // Widens the key character by character, which works because the keys are ASCII.
            // Building the value from the key gives each field but Year its own text, so a getter
            // that reads another field's frame shows up.
            const std::u16string key(field.Key, field.Key + std::strlen(field.Key));
            // A year must be a number; everything else takes any text, beyond ASCII included.
            const std::u16string value = key == u"Year" ? u"1999" : key + u" \u00E4\u20AC\U0001F600";
            TID3v2Tag tag;
            // The version has to be set before the setter runs, since the setter chooses the frame
            // id by it.
            tag.Version = static_cast<uint8_t>(version);
            (tag.*field.Set)(value);
            // Must be an ASSERT: the next lines read Frames[0], which an empty list does not have.
            ASSERT_EQ(tag.Frames.size(), 1u) << field.Key;
            EXPECT_EQ(tag.Frames[0]->IDString, frames[i].Ids[version - 2]) << field.Key << " " << version;
            EXPECT_TRUE(tag.Frames[0]->ForceUnicode);
            TID3v2Tag back;
            Reread(tag, back);
            // This also holds for the genre, which has its own coding: "Genre" with the extra
            // characters is no genre name, so it is stored and shown unchanged.
            EXPECT_EQ((back.*field.Get)(), value) << field.Key << " " << version;
            // With one frame in the tag, every other getter must come back empty, which proves
            // that no two fields share a frame in this version.
            for (size_t j = 0; j < TagFields.size(); ++j)
                if (j != i) {
                    EXPECT_EQ((back.*TagFields[j].Get)(), u"") << TagFields[j].Key;
                }
            (back.*field.Set)(u"");
            // Setting an empty text deletes the frame instead of leaving one without text.
            EXPECT_TRUE(back.Frames.empty()) << field.Key;
        }
}

TEST(TagFieldsTest, NewTagWritesVersion23Frames) {
    TID3v2Tag tag;
    tag.SetTitle(u"x");
    ASSERT_EQ(tag.Frames.size(), 1u);
    EXPECT_EQ(tag.Frames[0]->IDString, "TIT2");
    EXPECT_EQ(tag.Frames[0]->Version, FV_3);
    // Encoding byte 1 means UTF-16 with a byte order mark: FF FE for little endian, then 'x' as 78
    // 00, with no terminator. Even ASCII is written this way here, because a new tag forces
    // Unicode.
    EXPECT_EQ(tag.Frames[0]->Data, B({1, 0xFF, 0xFE, 'x', 0}));
}

TEST(TagFieldsTest, OnlyTheFirstFrameOfAKindIsReadChangedOrDeleted) {
    TID3v2Tag tag;
    // The second title sits at index 2 with the artist between, so a setter that touched the wrong
    // title would be seen.
    ReadTag(tag, 3, Text8(3, "TIT2", "one") + Text8(3, "TPE1", "a") + Text8(3, "TIT2", "two"));
    EXPECT_EQ(tag.GetTitle(), u"one");
    tag.SetTitle(u"uno");
    EXPECT_EQ(tag.Frames[0]->GetText(), u"uno");
    EXPECT_EQ(tag.Frames[2]->GetText(), u"two");
    tag.SetTitle(u"");
    // Deleting the first title moves the artist to index 0, and "two" becomes the title that
    // GetTitle finds. One empty set therefore need not leave the field empty.
    ASSERT_EQ(tag.Frames.size(), 2u);
    EXPECT_EQ(tag.Frames[0]->IDString, "TPE1");
    EXPECT_EQ(tag.GetTitle(), u"two");
}

TEST(TagFieldsTest, SpacesAreStoredButReadBackEmpty) {
    TID3v2Tag tag;
    // Two spaces are not an empty text, so the setter makes a frame; the getter trims and returns
    // nothing. An empty field thus does not prove that the frame is absent.
    tag.SetTitle(u"  ");
    ASSERT_EQ(tag.Frames.size(), 1u);
    EXPECT_EQ(tag.GetTitle(), u"");
    tag.SetArtist(u"");  // no frame, nothing to delete
    EXPECT_EQ(tag.Frames.size(), 1u);
}

TEST(TagFieldsTest, SetFrameTextTouchesOnlyTextFrames) {
    TID3v2Tag tag;
    // The comment frame exists in 2.3 but is laid out differently from a text frame, so the plain
    // text setter must leave it alone.
    tag.SetFrameText(IDv2_COMMENT, u"x");
    tag.SetFrameText(IDv2_ENCODINGTIME, u"x");  // no such frame in 2.3
    EXPECT_TRUE(tag.Frames.empty());
    tag.Version = 4;
    tag.SetFrameText(IDv2_ENCODINGTIME, u"2024");
    ASSERT_EQ(tag.Frames.size(), 1u);
    EXPECT_EQ(tag.Frames[0]->IDString, "TDEN");
}

TEST(TagFieldsTest, UndecodableFrameReadsEmptyAndIsOverwritten) {
    TID3v2Tag tag;
    // The last argument sets the format flags for compression (0x08) and a data length (0x01),
    // which these four bytes cannot satisfy. The frame stays in the list, but is marked as not
    // decodable.
    ReadTag(tag, 4, Frame(4, "TIT2", B({0, 'a', 'b', 'c'}), 0, 0x08 | 0x01));
    ASSERT_FALSE(tag.Frames[0]->Decodable);
    EXPECT_EQ(tag.GetTitle(), u"");
    tag.SetTitle(u"New");
    ASSERT_EQ(tag.Frames.size(), 1u);
    // The new text is stored plain, so the old flags must go with the old data. If they stayed,
    // the reread below would try to unpack plain text and the title would be lost.
    EXPECT_EQ(tag.Frames[0]->FormatFlags(), 0);
    TID3v2Tag back;
    Reread(tag, back);
    EXPECT_EQ(back.GetTitle(), u"New");
}

// Input and expected result. EncodeGenre uses the same pair the other way round: there Stored
// holds the text typed and Shown the text to be stored.
struct GenreCase {
    std::u16string Stored;
    std::u16string Shown;
};

TEST(GenreRuleTest, DecodeGenre) {
    // Numbers count modulo 256: 256 gives 0, Blues; 269 gives 13, Pop; -244 gives 12, Other; -1
    // gives 255, which has no name, so the text stays. 4294967309 is 2^32 + 13 and must not wrap
    // round to Pop. A blank or sign before the digits is accepted, a blank after them is not, and
    // without a closing parenthesis "13" is plain text.
    const GenreCase cases[] = {
        {u"(13)", u"Pop"},        {u"(13)Pop", u"Pop"},       {u"(17)Anything else", u"Rock"},
        {u"Rock", u"Rock"},       {u"13", u"13"},             {u"(148)", u"(148)"},
        {u"(147)", u"Synthpop"},  {u"(RX)", u"(RX)"},         {u"(CR)", u"(CR)"},
        {u"(256)", u"Blues"},     {u"(269)", u"Pop"},         {u"x)(13)", u"x)(13)"},
        {u"13)", u"Pop"},         {u"13)Pop", u"Pop"},        {u"( 13)", u"Pop"},
        {u"(+13)", u"Pop"},       {u"(-244)", u"Other"},      {u"(-1)", u"(-1)"},
        {u"(13 )", u"(13 )"},     {u"()", u"()"},             {u"(0x11)", u"(0x11)"},
        {u"($11)", u"($11)"},     {u"(4294967309)", u"(4294967309)"}, {u"", u""},
        {u"Pop (13) live", u"Pop"}, {u"(\uFF11\uFF13)", u"(\uFF11\uFF13)"}};
    for (const auto& c : cases)
        EXPECT_EQ(TID3v2Tag::DecodeGenre(c.Stored), c.Shown) << Utf16ToUtf8(c.Stored);
}

TEST(GenreRuleTest, EncodeGenre) {
    // The name is matched without regard to case, but the typed spelling is kept: "pop" becomes
    // "(13)pop". Text that already has its number gets no second one, and a name not in the list
    // is stored as typed.
    const GenreCase cases[] = {
        {u"pop", u"(13)pop"}, {u"Rock", u"(17)Rock"}, {u"Blues", u"(0)Blues"}, {u"Synthpop", u"(147)Synthpop"},
        {u"Hip Hop", u"Hip Hop"}, {u"", u""}, {u"(17)Rock", u"(17)Rock"}, {u"R\u00F6ck", u"R\u00F6ck"}};
    for (const auto& c : cases)
        EXPECT_EQ(TID3v2Tag::EncodeGenre(c.Stored), c.Shown) << Utf16ToUtf8(c.Stored);
}

TEST(GenreRuleTest, ShownGenreSurvivesASave) {
    TID3v2Tag tag;
    ReadTag(tag, 3, Text8(3, "TCON", "Rock"));
    // The first save adds the number, the second must not add another: "(17)Rock" is shown as
    // "Rock", which encodes to "(17)Rock" again.
    tag.SetGenre(tag.GetGenre());
    EXPECT_EQ(tag.GetFrameText(IDv2_GENRE), u"(17)Rock");
    tag.SetGenre(tag.GetGenre());
    EXPECT_EQ(tag.GetFrameText(IDv2_GENRE), u"(17)Rock");
    tag.SetGenre(u"");
    EXPECT_TRUE(tag.Frames.empty());
}

struct YearCase {
    std::u16string Typed;
    std::u16string Stored;  // empty: no year frame
};

TEST(YearRuleTest, SetYear) {
    // The value counts, not the number of digits: 1 to 9999 is accepted and padded to at least
    // four digits. So "00001" is kept as it is, while "10000" and "0" are refused.
    const YearCase cases[] = {
        {u"99", u"0099"},     {u" 2024 ", u"2024"},   {u"\t2024\n", u"2024"}, {u"099", u"0099"},
        {u"00001", u"00001"}, {u"9999", u"9999"},     {u"1", u"0001"},        {u"12345", u""},
        {u"10000", u""},      {u"0", u""},            {u"-5", u""},           {u"", u""},
        {u"2024-05-01", u""}, {u"0x10", u""},         {u"20 24", u""},        {u"abcd", u""}};
    for (const auto& c : cases) {
        TID3v2Tag tag;
        // Starting from an existing year shows what a refused text does: the old 1990 is deleted,
        // not kept.
        ReadTag(tag, 3, Text8(3, "TYER", "1990"));
        tag.SetYear(c.Typed);
        EXPECT_EQ(tag.GetYear(), c.Stored) << Utf16ToUtf8(c.Typed);
        EXPECT_EQ(tag.Frames.size(), c.Stored.empty() ? 0u : 1u) << Utf16ToUtf8(c.Typed);
    }
}

TEST(YearRuleTest, TimeStampInVersion24IsShownAndKeptBySaving) {
    TID3v2Tag tag;
    ReadTag(tag, 4, Text8(4, "TDRC", "2024-05-01T10:00"));
    EXPECT_EQ(tag.GetYear(), u"2024-05-01T10:00");
    EXPECT_FALSE(YearWouldBeDropped(tag.GetYear(), tag.Version));
    // Saving a form unchanged sends the shown text back through the setter, so a time stamp the
    // setter refused would be deleted by a save that never touched the year.
    tag.SetYear(tag.GetYear());
    ASSERT_EQ(tag.Frames.size(), 1u);
    EXPECT_EQ(tag.Frames[0]->IDString, "TDRC");
    EXPECT_EQ(tag.GetYear(), u"2024-05-01T10:00");
}

// The year as typed, what a 2.2, 2.3 and 2.4 tag keep of it (empty: the year frame goes), and
// YearWouldBeDropped in each, which must warn exactly when text typed would go.
struct VersionedYearCase {
    std::u16string Typed;
    std::u16string Stored22, Stored23, Stored24;
};

TEST(YearRuleTest, TimeStampsOnlyInVersion24AndTheWarningAgrees) {
    // Blanks around the text are trimmed, then 2.4 accepts a stamp cut off after the year, month,
    // day, hour, minute or second, with every part in range. Days follow the calendar: 29 February
    // passes in 2020 and in 2000, but not in 2021, nor in 1900, which is divisible by 100 but not
    // by 400.
    const VersionedYearCase cases[] = {
        {u"2024", u"2024", u"2024", u"2024"},
        {u"099", u"0099", u"0099", u"0099"},
        {u"  2020 ", u"2020", u"2020", u"2020"},
        {u"", u"", u"", u""},
        {u"   ", u"", u"", u""},
        {u"abcd", u"", u"", u""},
        {u"2020-05", u"", u"", u"2020-05"},
        {u"2020-05-01", u"", u"", u"2020-05-01"},
        {u" 2020-05-01T10 ", u"", u"", u"2020-05-01T10"},
        {u"2020-05-01T10:20", u"", u"", u"2020-05-01T10:20"},
        {u"2020-05-01T10:20:30", u"", u"", u"2020-05-01T10:20:30"},
        {u"2020-02-29", u"", u"", u"2020-02-29"},
        {u"2000-02-29T23:59:59", u"", u"", u"2000-02-29T23:59:59"},
        {u"0001-12-31", u"", u"", u"0001-12-31"},
        // Out of range or not quite the form.
        {u"2020-13-01", u"", u"", u""},
        {u"2020-00", u"", u"", u""},
        {u"2020-04-31", u"", u"", u""},
        {u"2021-02-29", u"", u"", u""},
        {u"1900-02-29", u"", u"", u""},
        {u"2020-05-00", u"", u"", u""},
        {u"0000-05-01", u"", u"", u""},
        {u"0000", u"", u"", u""},
        {u"2020-05-01T24", u"", u"", u""},
        {u"2020-05-01T10:60", u"", u"", u""},
        {u"2020-05-01T10:20:60", u"", u"", u""},
        {u"2020-05-01T10:20:30Z", u"", u"", u""},
        {u"2020-05-01T10:20:3", u"", u"", u""},
        {u"2020-05-01 10:20", u"", u"", u""},
        {u"2020-5-1", u"", u"", u""},
        {u"2020-05-", u"", u"", u""},
        {u"2020/05/01", u"", u"", u""},
        {u"\uFF12\uFF10\uFF12\uFF10", u"", u"", u""}};  // full-width digits
    for (const auto& c : cases) {
        // The braced list can be looped over only because all three tuples deduce to the same
        // type, with the id as const char* and the text as std::u16string.
        for (const auto& [version, id, stored] :
             {std::tuple{2, "TYE", c.Stored22}, std::tuple{3, "TYER", c.Stored23}, std::tuple{4, "TDRC", c.Stored24}}) {
            SCOPED_TRACE(Utf16ToUtf8(c.Typed) + " in 2." + std::to_string(version));
            TID3v2Tag tag;
            ReadTag(tag, version, Text8(version, id, "1990"));
            tag.SetYear(c.Typed);
            EXPECT_EQ(tag.GetYear(), stored);
            ASSERT_EQ(tag.Frames.size(), stored.empty() ? 0u : 1u);
            if (!stored.empty()) {
                EXPECT_EQ(tag.Frames[0]->IDString, id);
            }
            // Blanks alone count as nothing typed, so "   " removes the year without a warning.
            // "abcd" warns in all three versions, "2020-05" in 2.2 and 2.3 but not in 2.4.
            const bool typedSomething = c.Typed.find_first_not_of(u' ') != std::u16string::npos;
            EXPECT_EQ(YearWouldBeDropped(c.Typed, static_cast<uint8_t>(version)), typedSomething && stored.empty());
        }
    }
}

TEST(TagFieldsTest, TrackAndOriginalReleaseYearTakeAnyText) {
    TID3v2Tag tag;
    tag.SetTrack(u"3/12");
    // Unlike SetYear, which would make this "0099", the setter keeps the text as typed.
    tag.SetOriginalReleaseYear(u"99");
    EXPECT_EQ(tag.GetTrack(), u"3/12");
    EXPECT_EQ(tag.GetOriginalReleaseYear(), u"99");
}

// Layout: encoding byte, language, description, a zero byte, text. No separator follows the
// language, so lang must be exactly three characters or the description shifts.
Bytes Comment(int version, const std::string& lang, const std::string& description, const std::string& text) {
    return Frame(version, version == 2 ? "COM" : "COMM", B({0}) + S(lang) + S(description) + B({0}) + S(text));
}

TEST(CommentRuleTest, DescribedCommentIsNeitherShownNorChanged) {
    TID3v2Tag tag;
    ReadTag(tag, 3, Comment(3, "deu", "Lyrics note", "hidden"));
    EXPECT_EQ(tag.GetComment(), u"");
    // The only comment frame has a description, so it does not count as the comment field, and the
    // setter appends a new frame instead of overwriting it.
    tag.SetComment(u"shown");
    ASSERT_EQ(tag.Frames.size(), 2u);
    EXPECT_EQ(tag.Frames[0]->GetCommentOrLyrics().Text, u"hidden");
    const TCommentOrLyrics added = tag.Frames[1]->GetCommentOrLyrics();
    EXPECT_EQ(added.Language, "eng");
    EXPECT_EQ(added.Description, u"");
    EXPECT_EQ(added.Text, u"shown");
    EXPECT_EQ(tag.GetComment(), u"shown");
}

TEST(CommentRuleTest, CommentInAnyLanguageIsShownAndRewrittenAsEng) {
    TID3v2Tag tag;
    ReadTag(tag, 2, Comment(2, "deu", "", "Hallo"));
    EXPECT_EQ(tag.GetComment(), u"Hallo");
    // The frame without a description is rewritten in place whatever its language, so the count
    // stays at one and "deu" turns into "eng".
    tag.SetComment(u"Hello");
    ASSERT_EQ(tag.Frames.size(), 1u);
    EXPECT_EQ(tag.Frames[0]->IDString, "COM");
    EXPECT_EQ(tag.Frames[0]->GetCommentOrLyrics().Language, "eng");
    EXPECT_EQ(tag.GetComment(), u"Hello");
    tag.SetComment(u"");
    EXPECT_TRUE(tag.Frames.empty());
}

TEST(CommentRuleTest, UndecodableCommentMatchesTheCommentField) {
    TID3v2Tag tag;
    // The flag makes the first frame undecodable, so its description cannot be checked and it is
    // taken as the comment field. The getter then returns nothing rather than going on to "later",
    // and the setter overwrites that same frame, so both agree on which one they mean.
    ReadTag(tag, 3, Frame(3, "COMM", B({0, 'e', 'n', 'g', 0, 'x'}), 0, 0x40) + Comment(3, "eng", "", "later"));
    EXPECT_EQ(tag.GetComment(), u"");
    tag.SetComment(u"new");
    ASSERT_EQ(tag.Frames.size(), 2u);
    EXPECT_EQ(tag.Frames[0]->GetCommentOrLyrics().Text, u"new");
    EXPECT_EQ(tag.Frames[1]->GetCommentOrLyrics().Text, u"later");
}

TEST(DescribedTextTest, SetDescribedTextNormalisesLanguageAndFindsByDescription) {
    TID3v2Tag tag;
    // "de" is not a three-letter code, and the fixed-width language field needs one, so "eng" is
    // stored instead.
    tag.SetDescribedText(IDv2_LYRICS, "de", u"verse", u"la la");
    ASSERT_EQ(tag.Frames.size(), 1u);
    EXPECT_EQ(tag.Frames[0]->IDString, "USLT");
    EXPECT_EQ(tag.Frames[0]->GetCommentOrLyrics().Language, "eng");
    EXPECT_EQ(tag.GetDescribedText(IDv2_LYRICS, "eng", u"verse"), u"la la");
    EXPECT_EQ(tag.GetDescribedText(IDv2_LYRICS, "eng", u"chorus"), u"");
    // Same language but another description: this adds a second frame and leaves the verse alone.
    tag.SetDescribedText(IDv2_LYRICS, "eng", u"chorus", u"oh");
    EXPECT_EQ(tag.Frames.size(), 2u);
    tag.SetDescribedText(IDv2_PRIVATE, "eng", u"", u"x");  // PRIV: no comment layout, but a valid id
    EXPECT_EQ(tag.Frames.size(), 3u);
    tag.SetDescribedText(IDv2_ENCODINGTIME, "eng", u"", u"x");  // no such frame in 2.3
    EXPECT_EQ(tag.Frames.size(), 3u);
}

// Encoding 0 is ISO-8859-1 by the standard; well-formed UTF-8 there is still accepted, and
// only ASCII is written there.
TEST(EncodingZeroTest, ReadsLatin1AndUtf8AndWritesOnlyAscii) {
    TID3v2Tag tag;
    // E9 at the end of the text is not well-formed UTF-8, so it is read as Latin-1; C3 A9 is, and
    // gives the same letter. The "Stra" literal is split because the following "e" would otherwise
    // be taken as another hex digit of the escape.
    ReadTag(tag, 3,
            Frame(3, "TIT2", B({0, 'C', 'a', 'f', 0xE9})) + Frame(3, "TPE1", B({0, 'C', 'a', 'f', 0xC3, 0xA9})) +
                Comment(3, "eng", "", "Stra\xDF" "e"));
    EXPECT_EQ(tag.GetTitle(), u"Caf\u00E9");
    EXPECT_EQ(tag.GetArtist(), u"Caf\u00E9");
    EXPECT_EQ(tag.GetComment(), u"Stra\u00DFe");

    // Without forced Unicode the text decides. The album letter would fit Latin-1 as C4, yet goes
    // out as UTF-16, since a reader that accepts both could not always tell such bytes apart;
    // plain ASCII gets encoding 0. The new frames are at 3 and 4, behind the three read above.
    tag.ForceUnicode = false;
    tag.SetAlbum(u"\u00C4");
    tag.SetComposer(u"Plain");
    EXPECT_EQ(tag.Frames[3]->Data, B({1, 0xFF, 0xFE, 0xC4, 0}));
    EXPECT_EQ(tag.Frames[4]->Data, B({0, 'P', 'l', 'a', 'i', 'n'}));
}

// Every getter and every picture on every frame of every corpus file: nothing crashes, and
// the texts are what the frames hold.
TEST(CorpusTest, EveryFileShowsItsFieldsAndPictures) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(SharedDir() + "/corpus")) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        ++files;
        TID3v2Tag tag;
        // The result is not checked, so a file that fails to read still goes through all getters
        // with whatever frames it left in the tag.
        tag.ReadFromFile(entry.path().string());
        for (const TTagField& field : TagFields) {
            const std::u16string value = (tag.*field.Get)();
            if (!value.empty()) {
                // Getters trim, so a value that is not empty may neither start nor end with a
                // space or a control character.
                EXPECT_GT(value.front(), u' ') << entry.path() << " " << field.Key;
                EXPECT_GT(value.back(), u' ') << entry.path() << " " << field.Key;
            }
        }
        for (auto& frame : tag.Frames) {
            // Called on frames of every kind with the results dropped: what counts is that a frame
            // with another layout does no harm.
            frame->GetText();
            frame->GetCommentOrLyrics();
            TMemoryStream image;
            const TPictureInfo p = frame->GetPicture(image);
            if (!p.Ok) continue;
            EXPECT_GT(image.Size(), 0) << entry.path() << " " << frame->IDString;
            // Strictly smaller, because the frame data also holds the fields in front of the
            // image, such as its type and description.
            EXPECT_LT(image.Size(), static_cast<int64_t>(frame->Data.size())) << entry.path();
        }
    }
    // Without this a nearly empty corpus folder would pass, as the loop would have little to
    // check.
    EXPECT_GE(files, 40);
}

// Expectations checked against mutagen's reading of the same files.
TEST(CorpusTest, KnownFieldsOfRealFiles) {
    struct Case {
        const char* File;
        std::vector<std::pair<const char*, std::u16string>> Fields;  // the non-empty ones
    } cases[] = {
        {"mutagen/id3v22-test.mp3",
         {{"Title", u"cosmic american"}, {"Artist", u"Anais Mitchell"}, {"Album", u"Hymns for the Exiled"},
          {"Track", u"3/11"}, {"Year", u"2004"}, {"Comment", u"Waterbug Records, www.anaismitchell.com"},
          {"EncodedBy", u"iTunes v4.6"}}},
        // Two TPE1 frames: the field is the first one.
        {"mutagen/silence-44-s.mp3",
         {{"Title", u"Silence"}, {"Artist", u"piman"}, {"Album", u"Quod Libet Test Data"}, {"Genre", u"Silence"},
          {"Track", u"02/10"}, {"Year", u"2004"}}},
        {"taglib/itunes10.mp3",
         {{"Title", u"iTunes10MP3"}, {"Artist", u"Artist"}, {"Album", u"Album"}, {"Genre", u"Heavy Metal"},
          {"Track", u"1/10"}, {"Year", u"2011"}, {"Comment", u"Comments"}, {"Composer", u"Composer"}}}};
    for (const auto& c : cases) {
        TID3v2Tag tag;
        ASSERT_EQ(tag.ReadFromFile(SharedDir() + "/corpus/" + c.File), TAGERR_NONE) << c.File;
        for (const TTagField& field : TagFields) {
            // A field that the case does not list is expected to be empty, so each file is checked
            // on all fields, not just on those named.
            std::u16string expected;
            for (const auto& [key, value] : c.Fields)
                if (std::string(key) == field.Key) expected = value;
            EXPECT_EQ((tag.*field.Get)(), expected) << c.File << " " << field.Key;
        }
    }
}

TEST(CorpusTest, PictureOfARealVersion22File) {
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(SharedDir() + "/corpus/taglib/itunes10.mp3"), TAGERR_NONE);
    const int32_t i = tag.FindFrameIndex(IDv2_PICTURE);
    // A negative index means that no such frame was found; stop here, as it is used as a subscript
    // below.
    ASSERT_GE(i, 0);
    TMemoryStream image;
    const TPictureInfo p = tag.Frames[i]->GetPicture(image);
    EXPECT_TRUE(p.Ok);
    // A 2.2 picture frame stores a three-letter format instead of a MIME type, and it is returned
    // as stored, not as "image/png".
    EXPECT_EQ(p.Mime, "PNG");
    EXPECT_EQ(p.PictureType, 0);
    EXPECT_EQ(p.Description, u"");
    // Must be an ASSERT, since the next line takes the first four bytes, the start of the PNG
    // signature, without checking the length.
    ASSERT_EQ(image.Size(), 2315);
    EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().begin() + 4), B({0x89, 'P', 'N', 'G'}));
}

}  // namespace
