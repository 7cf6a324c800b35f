// What a result code of the engine means, in the window's words: the one place where the
// window turns codes into text.
#pragma once

#include <QString>

#include "ResultCodes.h"

// The reason a result code gives, as the operation it comes from means it. After a read: a
// phrase to stand inside a sentence ("die Datei endet mitten im Tag"); a complete read (0)
// that left data unread is told as such. After a write: a sentence of its own; a refused
// open guesses the usual causes unless systemSaidWhy (the system's reason follows it). The
// window has no words for the stream analysis' codes (empty).
QString GermanResultText(klingmark::TResultOf of, klingmark::ResultCode code, bool systemSaidWhy = false);
