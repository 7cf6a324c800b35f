// Attached-picture content: APIC (2.3/2.4) and PIC (2.2).
#include <gtest/gtest.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {

// Checks attached-picture content in both directions: GetPicture splits a frame's bytes into MIME
// type, picture type, description and image, and SetPicture builds those bytes again. Each
// direction has a table of cases run by one parameterized test, with the case's version choosing
// between PIC and APIC. The single tests cover a frame whose content cannot be decoded and the
// path from SetPicture straight into GetPicture.
struct PictureCase {
    const char* Name;
    TID3v2FrameVersions Version;
    Bytes Content;
    bool Ok;
    std::string Mime;
    int Type;
    std::u16string Description;
    Bytes Image;
};
// gtest finds this by argument-dependent lookup and prints the case name in a failure, where it
// would otherwise dump the object's raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.Name; }

class GetPictureTest : public testing::TestWithParam<PictureCase> {};

TEST_P(GetPictureTest, SplitsContent) {
    const auto& c = GetParam();
    TID3v2Frame f(c.Version == FV_2 ? "PIC" : "APIC", c.Version);
    f.Data = c.Content;
    // The byte already in the stream makes a rewind or a clearing visible; with an empty stream
    // either would go unnoticed.
    TMemoryStream image(B({0xEE}));
    image.Seek(0, TSeekOrigin::End);  // the image goes at the stream's position
    const TPictureInfo got = f.GetPicture(image);
    EXPECT_EQ(got.Ok, c.Ok);
    EXPECT_EQ(got.Mime, c.Mime);
    EXPECT_EQ(got.PictureType, c.Type);
    EXPECT_EQ(got.Description, c.Description);
    // Cases that fail have an empty Image, so for them this also demands that nothing was written
    // to the stream.
    EXPECT_EQ(image.Bytes(), B({0xEE}) + c.Image);
}

// In Utf16Description the text bytes are 41 00 00 01 and then 00 00. The terminator has to be
// sought in steps of two bytes: a plain search for two zeros would stop inside the text, between
// 0x0041 and 0x0100. Failing cases still report the fields read before the content ran out:
// ApicEndsAfterMime gives its MIME type, NoImageAfterDescription also type 3 and "d", while the
// two TooShort cases give nothing.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GetPictureTest,
    testing::Values(
        PictureCase{"Apic", FV_3, B({0}) + S("image/png") + B({0, 3, 0, 1, 2, 3, 4}), true, "image/png", 3, u"",
                    B({1, 2, 3, 4})},
        PictureCase{"ApicVersion4Described", FV_4, B({0}) + S("image/jpeg") + B({0, 4, 'd', 0, 9}), true,
                    "image/jpeg", 4, u"d", B({9})},
        // Only the first terminator after the description ends it; zeros in the image stay.
        PictureCase{"ImageWithZeros", FV_3, B({0, 0, 3, 0, 0, 0, 0, 7, 0}), true, "", 3, u"", B({0, 0, 0, 7, 0})},
        PictureCase{"Utf16Description", FV_3,
                    B({1, 'i', 0, 0, 0xFF, 0xFE, 0x41, 0, 0, 1, 0, 0, 0, 0, 5}), true, "i", 0, u"A\u0100",
                    B({0, 0, 5})},
        PictureCase{"PictureTypeKeptAboveTwenty", FV_3, B({0, 'm', 0, 200, 0, 1}), true, "m", 200, u"", B({1})},
        PictureCase{"Pic", FV_2, B({0}) + S("PNG") + B({3, 0, 1, 2}), true, "PNG", 3, u"", B({1, 2})},
        PictureCase{"PicUtf16Description", FV_2, B({1}) + S("JPG") + B({3, 0xFF, 0xFE, 'x', 0, 0, 0, 8}), true,
                    "JPG", 3, u"x", B({8})},
        PictureCase{"PicTooShort", FV_2, B({0}) + S("PNG") + B({3, 0}), false, "", 0, u"", B({})},
        PictureCase{"ApicTooShort", FV_3, B({0, 'a', 0, 3}), false, "", 0, u"", B({})},
        PictureCase{"ApicEndsAfterMime", FV_3, B({0}) + S("image/png") + B({0}), false, "image/png", 0, u"", B({})},
        PictureCase{"NoImageAfterDescription", FV_3, B({0}) + S("image/png") + B({0, 3, 'd', 0}), false,
                    "image/png", 3, u"d", B({})},
        PictureCase{"Utf16NoImageAfterDescription", FV_4, B({1, 'm', 0, 3, 0xFF, 0xFE, 'd', 0, 0, 0}), false, "m",
                    3, u"d", B({})}),
    [](const auto& info) { return info.param.Name; });

TEST(GetPictureTest, UndecodableFrameGivesNothing) {
    // The format flag 0x40 marks a 2.3 frame as encrypted. The eight content bytes would otherwise
    // split well, into "m", type 3 and the image 1 2 3, so only the flag can be the cause of the
    // failure.
    Bytes bytes = FrameHeader(3, "APIC", 8, 0, 0x40) + B({0, 'm', 0, 3, 0, 1, 2, 3});
    // The frame got its identifier in the constructor, so loading begins at the size field and the
    // first four bytes are cut off.
    TMemoryStream in(Bytes(bytes.begin() + 4, bytes.end()));
    TID3v2Frame f("APIC", FV_3);
    f.LoadFromStream(in);
    ASSERT_FALSE(f.Decodable);
    TMemoryStream image;
    const TPictureInfo got = f.GetPicture(image);
    EXPECT_FALSE(got.Ok);
    EXPECT_EQ(got.Mime, "");
    EXPECT_EQ(got.PictureType, 0);
    EXPECT_EQ(image.Size(), 0);
}

struct SetPictureCase {
    const char* Name;
    TID3v2FrameVersions Version;
    std::string Mime;
    int Type;
    std::u16string Description;
    Bytes Expected;  // without the image bytes 0xAB 0x00
};
void PrintTo(const SetPictureCase& c, std::ostream* os) { *os << c.Name; }

class SetPictureTest : public testing::TestWithParam<SetPictureCase> {};

TEST_P(SetPictureTest, WritesContentAndSizeField) {
    const auto& c = GetParam();
    TID3v2Frame f(c.Version == FV_2 ? "PIC" : "APIC", c.Version);
    f.ForceUnicode = true;  // not consulted for pictures
    // The zero at the end shows that the image is copied by length and not treated as terminated
    // text.
    TMemoryStream image(B({0xAB, 0x00}));
    image.Seek(0, TSeekOrigin::End);  // the whole stream counts, wherever it stands
    f.SetPicture(c.Mime, static_cast<uint8_t>(c.Type), c.Description, image);
    const Bytes expected = c.Expected + B({0xAB, 0x00});
    EXPECT_EQ(f.Data, expected);
    // The size is stored high byte first, after three identifier bytes in 2.2 (bytes 3 to 5) and
    // after four in the later versions (bytes 4 to 7). Comparing the last byte is enough because
    // the contents here stay below 128, where the 7-bit size bytes of 2.4 equal plain ones.
    EXPECT_EQ(f.Header[c.Version == FV_2 ? 5 : 7], expected.size());
}

// Types up to 20 are written as given and 21 or 255 become 0, although GetPicture returns a stored
// 200 unchanged. For PIC, "image/png" gives PNG and a three-letter value such as GIF is kept; the
// other MIME types listed give JPG, including "image/PNG", since the comparison minds case.
INSTANTIATE_TEST_SUITE_P(
    FormatTypeAndEncoding, SetPictureTest,
    testing::Values(
        SetPictureCase{"ApicAscii", FV_3, "image/png", 3, u"d", B({0}) + S("image/png") + B({0, 3, 'd', 0})},
        SetPictureCase{"ApicEmptyMime", FV_4, "", 3, u"", B({0, 0, 3, 0})},
        SetPictureCase{"ApicMimeUnchanged", FV_3, "IMAGE/x", 0, u"", B({0}) + S("IMAGE/x") + B({0, 0, 0})},
        SetPictureCase{"TypeTwentyKept", FV_3, "m", 20, u"", B({0, 'm', 0, 20, 0})},
        SetPictureCase{"TypeAboveTwentyIsZero", FV_3, "m", 21, u"", B({0, 'm', 0, 0, 0})},
        SetPictureCase{"Type255IsZero", FV_3, "m", 255, u"", B({0, 'm', 0, 0, 0})},
        SetPictureCase{"WideDescription", FV_3, "m", 3, u"\u20AC",
                       B({1, 'm', 0, 3, 0xFF, 0xFE, 0xAC, 0x20, 0, 0})},
        // Beyond ASCII means UTF-16, so the description reads the same in every program.
        SetPictureCase{"Latin1Description", FV_3, "m", 3, u"\u00E9", B({1, 'm', 0, 3, 0xFF, 0xFE, 0xE9, 0, 0, 0})},
        SetPictureCase{"PicPngFromMime", FV_2, "image/png", 3, u"", B({0}) + S("PNG") + B({3, 0})},
        SetPictureCase{"PicJpegFromMime", FV_2, "image/jpeg", 3, u"", B({0}) + S("JPG") + B({3, 0})},
        SetPictureCase{"PicGifMimeGivesJpg", FV_2, "image/gif", 3, u"", B({0}) + S("JPG") + B({3, 0})},
        SetPictureCase{"PicCapitalPngMimeGivesJpg", FV_2, "image/PNG", 3, u"", B({0}) + S("JPG") + B({3, 0})},
        SetPictureCase{"PicEmptyMimeGivesJpg", FV_2, "", 3, u"", B({0}) + S("JPG") + B({3, 0})},
        SetPictureCase{"PicThreeLettersKept", FV_2, "GIF", 3, u"x", B({0}) + S("GIF") + B({3, 'x', 0})}),
    [](const auto& info) { return info.param.Name; });

TEST(SetPictureTest, RoundTripsInEveryVersion) {
    // The run of zeros is longer than either kind of terminator, so a split at the wrong place
    // would lose image bytes.
    Bytes image = B({0xFF, 0xD8, 0, 0, 0, 0xFF, 0xD9});
    for (auto version : {FV_2, FV_3, FV_4})
        for (const std::u16string& description : {std::u16string(u" cover "), std::u16string(u"K\u00E4se \U0001F600")}) {
            TID3v2Frame f("", version);
            TMemoryStream in(image);
            f.SetPicture("image/png", 3, description, in);
            TMemoryStream out;
            const TPictureInfo got = f.GetPicture(out);
            EXPECT_TRUE(got.Ok);
            // A 2.2 frame has room for the three-letter format only, so the MIME type does not
            // come back in full.
            EXPECT_EQ(got.Mime, version == FV_2 ? "PNG" : "image/png");
            EXPECT_EQ(got.PictureType, 3);
            // Spaces around the description are lost on the way, while the space inside the second
            // one and its surrogate pair survive.
            EXPECT_EQ(got.Description, description == u" cover " ? u"cover" : description);
            EXPECT_EQ(out.Bytes(), image);
        }
}

}  // namespace
