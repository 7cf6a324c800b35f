// Result codes in words: a number that means different things after a read, a write and a
// stream analysis is told by the operation it comes from.
#include <gtest/gtest.h>

#include "Cli.h"

using namespace klingmark;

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
