// UTF-8, UTF-16 and ISO-8859-1 conversions.
#include "ID3v2Frames.h"

namespace klingmark {

namespace {

// Length of the well-formed UTF-8 sequence at p (1..4) with its code point, or the length of
// its maximal subpart as a negative number when it is ill-formed.
int NextUtf8(const uint8_t* p, size_t n, char32_t& cp) {
    // Needs n of at least 1; cp is meaningful only when the result is positive.
    uint8_t b0 = p[0];
    if (b0 < 0x80) { cp = b0; return 1; }
    int len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // The narrowed second-byte ranges shut out overlong forms (after E0 and F0), surrogates (after
    // ED) and values above 10FFFF (after F4). C0 and C1 could only begin overlong ASCII, so they
    // are refused as first bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
    else if (b0 == 0xE0) { len = 3; lo = 0xA0; cp = b0 & 0x0F; }
    else if (b0 == 0xED) { len = 3; hi = 0x9F; cp = b0 & 0x0F; }
    else if (b0 >= 0xE1 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; }
    else if (b0 == 0xF0) { len = 4; lo = 0x90; cp = b0 & 0x07; }
    else if (b0 == 0xF4) { len = 4; hi = 0x8F; cp = b0 & 0x07; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) { len = 4; cp = b0 & 0x07; }
    else return -1;
    for (int i = 1; i < len; ++i) {
        // The byte at i is not counted, so the caller reads it again as a possible start: E2 82 41
        // gives -2, and 41 then decodes as "A".
        if (static_cast<size_t>(i) >= n) return -i;
        uint8_t b = p[i];
        uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return -i;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        // 1F600 less 10000 leaves F600, whose upper ten bits give D83D and lower ten DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(const uint8_t* p, size_t n, char16_t replacement) {
    std::u16string out;
    // Enough without growing: no sequence or ill-formed part yields more units than it has bytes.
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        char32_t cp;
        int len = NextUtf8(p + i, n - i, cp);
        if (len > 0) {
            AppendUtf16(out, cp);
            i += static_cast<size_t>(len);
        } else {
            out.push_back(replacement);
            // The negative length is at least one byte, so the loop moves on even through garbage.
            i += static_cast<size_t>(-len);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& s, char16_t replacement) {
    return Utf8ToUtf16(reinterpret_cast<const uint8_t*>(s.data()), s.size(), replacement);
}

bool IsWellFormedUtf8(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        char32_t cp;
        int len = NextUtf8(p + i, n - i, cp);
        if (len < 0) return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

std::u16string Decode8Bit(const uint8_t* p, size_t n) {
    // One ill-formed sequence sends the whole text to ISO-8859-1, where each byte is its own code
    // point: C3 A9 becomes a single E9 here, while a lone E9 fails the check and is widened to E9
    // below.
    if (IsWellFormedUtf8(p, n)) return Utf8ToUtf16(p, n);
    return std::u16string(p, p + n);
}

std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // D83D DE00 joins to 1F600, and the extra step skips the second unit. A surrogate without
        // its partner becomes FFFD in the next branch, so the output stays well-formed.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // 20AC, for example, becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace klingmark
