// Converting a tag between the ID3v2 versions: frame identifiers, date frames, picture
// formats, text encodings and frame flags mapped as the ID3v2.2, 2.3 and 2.4 standards give
// them, so that nothing the target version can hold is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ID3v2Tag.h"

namespace klingmark {

// Chapter and table-of-contents frames (CHAP, CTOC) hold frames of their own, which may be
// chapter frames again. Real files nest two levels (a table of contents, its chapters); a
// chapter frame nested deeper than this is not converted.
constexpr int kMaxChapterDepth = 4;

struct TConvertReport {
    // False when frames would be lost and drop was not given: then the tag is left as it was.
    bool Ok = true;
    // The frames without a counterpart (or that cannot be rewritten: compressed, encrypted,
    // damaged, chapter frames nested too deep), each as "ID (reason)"; with drop they were
    // left out. A frame inside a chapter frame is named after it: "CHAP/RVA2 (...)". The
    // same entry for several frames is listed once, followed by " ×" and their number.
    std::vector<std::string> Unconvertible;
    // The frames that would take the place of another frame in the target version, so that
    // the two would merge (two values of one text frame, two TXXX frames of one description):
    // "TMOO (as TXXX:TMOO it would merge with TXXX:TMOO)". Listed as Unconvertible is; with
    // drop they were left out and the other frame was kept.
    std::vector<std::string> Clashing;
    // What was done beyond renaming a frame, each once: "TMOO → TXXX:TMOO",
    // "TDRC → TYER+TDAT+TIME", "TIT2, COMM → UTF-16" (text in UTF-8 or UTF-16BE),
    // "PIC JPG → APIC image/jpeg", "CHAP: TMOO → TXXX:TMOO" (a frame inside a chapter frame).
    std::vector<std::string> Notes;
};

// Where one frame of the tag went, for a caller that accounts for every frame.
struct TFrameFate {
    // The frames of the converted tag made from it: [First, First + Count).
    size_t First = 0;
    size_t Count = 0;
    // A date or time merged into a frame made from another frame (TDAT into the TDRC made
    // from TYER): the index of that frame in the converted tag; else -1.
    std::ptrdiff_t MergedInto = -1;
    // Left out with drop (listed in Unconvertible or Clashing).
    bool LeftOut = false;
};

// Converts tag (version 2.2, 2.3 or 2.4) in memory to targetVersion (3 or 4): the frames are
// rebuilt in the target's header layout, version-2.4 text frames that version 2.3 lacks become
// TXXX frames described by their identifier (and back), TYER/TDAT/TIME and TDRC, TORY and
// TDOR, IPLS and TIPL are mapped onto each other, a version-2.2 picture's image format becomes
// a MIME type, and text in encodings the target lacks is re-encoded as UTF-16. Every other
// frame keeps its content bytes. A frame without a counterpart (or one that is compressed or
// encrypted, which cannot be rewritten), or one that would merge with another frame, fails
// the conversion unless drop is given. A tag already in the target version is left alone.
// The frames are converted in place: the conversion needs little memory besides the tag's.
// With fates, it is given one entry per frame of the tag before the conversion (when the
// conversion is done).
TConvertReport ConvertTag(TID3v2Tag& tag, uint8_t targetVersion, bool drop,
                          std::vector<TFrameFate>* fates = nullptr);

}  // namespace klingmark
