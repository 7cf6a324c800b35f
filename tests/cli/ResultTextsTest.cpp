// Result codes in words: a number that means different things after a read, a write and a
// stream analysis is told by the operation it comes from.
#include <gtest/gtest.h>

#include "Cli.h"
#include "TagFile.h"
#include "../engine/TestUtil.h"

using namespace klingmark;
using namespace klingmark::cli;
using namespace kmtest;

// Two tables of cases check how results are worded. The first hands an operation and a code
// straight to ResultText; the second builds tag bytes in memory, reads them with TID3v2Tag and
// passes both the tag and the read's code to the functions that explain an incomplete read. Texts
// are compared whole, so a change of wording has to be made here as well.
TEST(ResultText, EachOperationHasItsOwnWordsForACode) {
    struct Case {
        TResultOf Of;
        ResultCode Code;
        const char* Text;
    };
    const Case cases[] = {
        // The three meanings of 3.
        {TResultOf::Read, TAGERR_TAGPASTEND, "cannot be read completely (tag runs past the end of the file?)"},
        {TResultOf::Write, TAGERR_AUDIONOTWRITTEN, "the new content could not be copied into the file"},
        {TResultOf::Stream, MPEGERR_NOFRAMECOUNT, "cannot be analysed (unreadable, or a VBR header without frame count)"},
        {TResultOf::Read, TAGERR_NOTAG, "no ID3v2 tag"},
        {TResultOf::Read, TAGERR_OTHER, "damaged frame"},
        {TResultOf::Write, TAGERR_OTHER, "the tag cannot be written"},
        {TResultOf::Write, TAGERR_OPENWRITE, "the file cannot be written"},
        {TResultOf::Stream, MPEGERR_NOFRAME, "no MPEG audio frame found"},
        // Codes the operation does not give have no words of their own; a write names the number.
        {TResultOf::Read, TAGERR_WRITE, "error"},
        {TResultOf::Write, TAGERR_VERSION, "error 10"},
        {TResultOf::Write, static_cast<ResultCode>(5), "error 5"},
        {TResultOf::Stream, TAGERR_NOTAG, "error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::ResultText(c.Of, c.Code), c.Text) << static_cast<int>(c.Of) << " " << c.Code;
}

TEST(ResultText, IncompleteReadsAreSaidWhy) {
    // The code alone does not decide: the first and the last case both read with TAGERR_NONE, yet
    // only the last has a reason. There the zeros behind "junk" count too, 4 + 1230 = 1,234 bytes,
    // while the ten zeros right after the frame in the first case are plain padding. Having no tag
    // at all is not an incomplete read.
    const struct {
        Bytes File;
        ResultCode Result;
        const char* Reason;
    } cases[] = {
        {Tag(3, 0, Frame(3, "TIT2", B({0, 'a'})) + Bytes(10, 0)), TAGERR_NONE, ""},
        {Bytes(100, 0x55), TAGERR_NOTAG, ""},
        {S("ID3"), TAGERR_READ, "the file is shorter than a tag header (10 bytes)"},
        {Tag(3, 0, FrameHeader(3, "TIT2", 50) + B({0, 'a'})), TAGERR_READ, "a frame runs past the end of the tag"},
        {TagHeader(3, 0, 5000) + Bytes(100, 0x55), TAGERR_TAGPASTEND, "the tag runs past the end of the file"},
        {Tag(2, 0x40, Bytes(20, 0)), TAGERR_COMPRESSION, "the tag is a compressed ID3v2.2 tag, which cannot be read"},
        {Tag(3, 0, Frame(3, "TIT2", B({0, 'a'})) + S("junk") + Bytes(1230, 0)), TAGERR_NONE,
         "the tag holds 1,234 bytes that are not frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        TID3v2Tag tag;
        TMemoryStream s(c.File);
        const ResultCode result = tag.ReadFromStream(s);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(IncompleteReadReason(tag, result), c.Reason);
        // An empty Reason begins with its terminating zero, so the answer must be false exactly
        // where the reason text is empty.
        EXPECT_EQ(IsIncompleteRead(tag, result), *c.Reason != 0);
    }
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
}
