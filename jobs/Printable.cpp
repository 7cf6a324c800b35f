// Outside text made safe for a message line.
#include "Printable.h"

#include <cstdint>
#include <cstdio>

#include "ID3v2Frames.h"

namespace klingmark {

std::string Printable(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        if (const char* named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr) {
            out += named;
            ++i;
            continue;
        }
        // A whole UTF-8 sequence stays as it is; anything else is shown as \xHH.
        size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length > 1 && (i + length > n || !IsWellFormedUtf8(p + i, length))) length = 0;
        // C1 control characters (U+0080..U+009F) act as escapes on some terminals too.
        if (length == 2 && c == 0xC2 && p[i + 1] < 0xA0) length = 0;
        if (length == 1 && (c < 0x20 || c == 0x7F)) length = 0;
        if (length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace klingmark
