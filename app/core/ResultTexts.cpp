/*
 * Turns an engine code into German text in two steps: first by the operation it came from, then by
 * the code itself. The operation has to come first because the same code needs different words:
 * TAGERR_READ is a phrase after a read and a full sentence after a write.
 */
#include "ResultTexts.h"

using namespace klingmark;

namespace {

QString ReadText(ResultCode code) {
    switch (code) {
    case TAGERR_TAGPASTEND: return QStringLiteral("die Datei lässt sich nicht lesen oder endet vor dem Ende des Tags");
    case TAGERR_READ: return QStringLiteral("die Datei endet mitten im Tag");
    case TAGERR_COMPRESSION: return QStringLiteral("komprimierte Tags der Version 2.2 werden nicht unterstützt");
    case TAGERR_OTHER: return QStringLiteral("ein Frame ist beschädigt");
    // Also reached by code 0 and by codes without words of their own here, so the caller decides
    // whether a read result needs telling at all.
    default: return QStringLiteral("im Tag stehen Daten, die kein Frame sind");
    }
}

QString WriteText(ResultCode code, bool systemSaidWhy) {
    switch (code) {
    case TAGERR_NOFILE: return QStringLiteral("Die Datei existiert nicht mehr.");
    case TAGERR_TEMPFILE: return QStringLiteral("Im temporären Ordner lässt sich keine Datei anlegen.");
    case TAGERR_AUDIONOTWRITTEN: return QStringLiteral("Die Datei lässt sich nicht mehr lesen.");
    case TAGERR_OPENWRITE:
        // The guess in brackets is left out when the system's own reason follows, so that the two
        // cannot contradict each other.
        return systemSaidWhy
                   ? QStringLiteral("Die Datei lässt sich nicht zum Schreiben öffnen.")
                   : QStringLiteral("Die Datei lässt sich nicht zum Schreiben öffnen (schreibgeschützt oder in Benutzung).");
    case TAGERR_READ: return QStringLiteral("Die Datei endet mitten im Tag.");
    case TAGERR_WRITE: return QStringLiteral("Beim Schreiben ist ein Fehler aufgetreten.");
    case TAGERR_COPY: return QStringLiteral("Die Audiodaten konnten nicht zwischengespeichert werden.");
    // The number is kept so that an unforeseen code can still be identified: code 42 ends in
    // "(Code 42)".
    default: return QStringLiteral("Unbekannter Fehler (Code %1).").arg(static_cast<int>(code));
    }
}

}  // namespace

QString GermanResultText(TResultOf of, ResultCode code, bool systemSaidWhy) {
    switch (of) {
    case TResultOf::Read: return ReadText(code);
    case TResultOf::Write: return WriteText(code, systemSaidWhy);
    case TResultOf::Stream: break;  // the file list shows a stream it cannot analyse as empty columns
    }
    return {};
}
