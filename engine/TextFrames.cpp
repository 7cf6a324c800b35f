// Text encodings and the content of text frames (identifiers beginning with "T").
#include <algorithm>

#include "ID3v2Frames.h"

namespace klingmark {

std::u16string Trimmed(std::u16string text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] <= u' ') --end;
    size_t begin = 0;
    while (begin < end && text[begin] <= u' ') ++begin;
    return text.substr(begin, end - begin);
}

int EncodingFromByte(uint8_t b) { return b >= 1 && b <= 3 ? b : 0; }

// Encoding 0 is ISO-8859-1 by the ID3v2 standard, while many programs store UTF-8 there;
// only ASCII reads the same either way, so anything else is written as UTF-16.
bool NeedsUnicode(const std::u16string& text) {
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0x7F; });
}

std::u16string TID3v2Frame::DecodeTextRange(int64_t from, int64_t to, int encoding) const {
    const int64_t n = static_cast<int64_t>(Data.size());
    if (to >= n) to = n - 1;
    if (from < 0) from = 0;
    if (to < from) return {};
    const int64_t count = to - from + 1;
    const uint8_t* p = Data.data() + from;
    std::u16string out;
    switch (encoding) {
    case 1: {
        const int64_t k = count / 2 - 1;
        if (k <= 0) return {};
        const bool bigEndian = p[0] == 0xFE && p[1] == 0xFF;
        out.reserve(static_cast<size_t>(k));
        for (int64_t i = 1; i <= k; ++i) {
            uint8_t a = p[2 * i], b = p[2 * i + 1];
            out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
        }
        break;
    }
    case 2: {
        const int64_t k = count / 2;
        out.reserve(static_cast<size_t>(k));
        for (int64_t i = 0; i < k; ++i)
            out.push_back(static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]));
        break;
    }
    case 3:
        out = Utf8ToUtf16(p, static_cast<size_t>(count), u'?');
        break;
    default:
        // Read as the standard's ISO-8859-1 unless the bytes are well-formed UTF-8, which
        // is what other programs (and older versions of this one) put there.
        out = Decode8Bit(p, static_cast<size_t>(count));
        break;
    }
    return Trimmed(std::move(out));
}

int64_t TID3v2Frame::EncodeTextAt(const std::u16string& text, int64_t position, bool unicode) {
    // The caller has sized Data; a position outside it writes nothing there.
    auto put = [this](int64_t at, uint8_t b) {
        if (at >= 0 && at < static_cast<int64_t>(Data.size())) Data[static_cast<size_t>(at)] = b;
    };
    if (unicode) {
        put(position, 0xFF);
        put(position + 1, 0xFE);
        int64_t at = position + 2;
        for (char16_t c : text) {
            put(at++, static_cast<uint8_t>(c & 0xFF));
            put(at++, static_cast<uint8_t>(c >> 8));
        }
        return 2 + 2 * static_cast<int64_t>(text.size());
    }
    const std::string bytes = Utf16ToUtf8(text);
    for (size_t i = 0; i < bytes.size(); ++i)
        put(position + static_cast<int64_t>(i), static_cast<uint8_t>(bytes[i]));
    return static_cast<int64_t>(bytes.size());
}

std::u16string TID3v2Frame::GetText() const {
    if (!Decodable || Data.empty()) return {};
    return DecodeTextRange(1, static_cast<int64_t>(Data.size()) - 1, EncodingFromByte(Data[0]));
}

void TID3v2Frame::SetText(const std::u16string& text) {
    const bool unicode = ForceUnicode || NeedsUnicode(text);
    BeginNewContent(unicode ? 3 + 2 * text.size() : 1 + Utf16ToUtf8(text).size());
    Data[0] = unicode ? 1 : 0;
    EncodeTextAt(text, 1, unicode);
    EndNewContent();
}

void TID3v2Frame::BeginNewContent(size_t size) {
    if (!Decodable) {
        // The stored bytes of a compressed or encrypted frame still hold its group byte
        // (ID3v2.4: first; ID3v2.3: after the decompressed size and the encryption method).
        // Keep it, since the grouping flag survives the change. From now on the frame holds
        // content of our own, which is written plainly.
        size_t at = 0;
        if (Version == FV_3) at = ((Header[9] & 0x80) ? 4 : 0) + ((Header[9] & 0x40) ? 1 : 0);
        if (HasGroupID() && at < Data.size()) GroupID = Data[at];
        Decodable = true;
    }
    Data.assign(size, 0);
    Unheld = 0;
}

void TID3v2Frame::EndNewContent() {
    ClearFlagsOnChange();
    SetDataSize(-1);
}

}  // namespace klingmark
