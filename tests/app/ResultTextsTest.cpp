// Result codes in the window's words, by the operation they come from.
#include <gtest/gtest.h>

#include "ResultTexts.h"

using namespace klingmark;

TEST(GermanResultText, ReadAndWriteTellTheirOwnMeaningOfACode) {
    struct Case {
        TResultOf Of;
        ResultCode Code;
        bool SystemSaidWhy;
        const char* Text;
    };
    const Case cases[] = {
        {TResultOf::Read, TAGERR_TAGPASTEND, false, "die Datei lässt sich nicht lesen oder endet vor dem Ende des Tags"},
        {TResultOf::Write, TAGERR_AUDIONOTWRITTEN, false, "Die Datei lässt sich nicht mehr lesen."},
        {TResultOf::Read, TAGERR_READ, false, "die Datei endet mitten im Tag"},
        {TResultOf::Write, TAGERR_READ, false, "Die Datei endet mitten im Tag."},
        // A complete read that left data unread.
        {TResultOf::Read, TAGERR_NONE, false, "im Tag stehen Daten, die kein Frame sind"},
        // Without the system's reason the refused open guesses the usual causes.
        {TResultOf::Write, TAGERR_OPENWRITE, false,
         "Die Datei lässt sich nicht zum Schreiben öffnen (schreibgeschützt oder in Benutzung)."},
        {TResultOf::Write, TAGERR_OPENWRITE, true, "Die Datei lässt sich nicht zum Schreiben öffnen."},
        {TResultOf::Write, TAGERR_VERSION, false, "Unbekannter Fehler (Code 10)."},
        {TResultOf::Stream, MPEGERR_NOFRAME, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GermanResultText(c.Of, c.Code, c.SystemSaidWhy), QString::fromUtf8(c.Text))
            << static_cast<int>(c.Of) << " " << c.Code;
}
