// Converting a tag between the ID3v2 versions: frame identifiers, date frames, picture
// formats, text encodings and frame flags mapped as the ID3v2.2, 2.3 and 2.4 standards give
// them, so that nothing the target version can hold is lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ID3v2Tag.h"

namespace klingmark {

struct TConvertReport {
    // False when frames have no counterpart in the target version and drop was not given:
    // then the tag is left as it was.
    bool Ok = true;
    // The frames without a counterpart (or that cannot be rewritten), each as "ID (reason)";
    // with drop they were left out.
    std::vector<std::string> Unconvertible;
    // What was done beyond renaming a frame: "TMOO → TXXX:TMOO", "TDRC → TYER+TDAT+TIME",
    // "TIT2, COMM → UTF-16" (text in UTF-8 or UTF-16BE), "PIC JPG → APIC image/jpeg",
    // "CHAP: TMOO → TXXX:TMOO" (a frame inside a chapter frame).
    std::vector<std::string> Notes;
};

// Converts tag (version 2.2, 2.3 or 2.4) in memory to targetVersion (3 or 4): the frames are
// rebuilt in the target's header layout, version-2.4 text frames that version 2.3 lacks become
// TXXX frames described by their identifier (and back), TYER/TDAT/TIME and TDRC, TORY and
// TDOR, IPLS and TIPL are mapped onto each other, a version-2.2 picture's image format becomes
// a MIME type, and text in encodings the target lacks is re-encoded as UTF-16. Every other
// frame keeps its content bytes. A frame without a counterpart (or one that is compressed or
// encrypted, which cannot be rewritten) fails the conversion unless drop is given.
// A tag already in the target version is left alone.
TConvertReport ConvertTag(TID3v2Tag& tag, uint8_t targetVersion, bool drop);

}  // namespace klingmark
