// Comment (COMM/COM) and unsynchronised lyrics (USLT/ULT) content: encoding, language,
// description with its terminator, text.
#include "ID3v2Tag.h"

namespace klingmark {

TCommentOrLyrics TID3v2Frame::GetCommentOrLyrics() const {
    TCommentOrLyrics result;
    const int64_t n = static_cast<int64_t>(Data.size());
    if (!Decodable || n < 5) return result;
    const int e = EncodingFromByte(Data[0]);
    result.Language.assign(Data.begin() + 1, Data.begin() + 4);
    int64_t i = 4;
    int64_t textStart;
    if (e == 1 || e == 2) {
        // Only a 00 00 pair at an even distance from the description's start ends it: the
        // high byte of one code unit and the low byte of the next may both be zero.
        while (i < n - 1 && (Data[i] != 0 || Data[i + 1] != 0)) i += 2;
        textStart = i + 2;
    } else {
        while (i < n && Data[i] != 0) ++i;
        textStart = i + 1;
    }
    result.Description = DecodeTextRange(4, i, e);
    if (textStart < n) result.Text = DecodeTextRange(textStart, n - 1, e);
    return result;
}

void TID3v2Frame::SetCommentOrLyrics(const std::string& language, const std::u16string& description,
                                     const std::u16string& text) {
    const bool unicode = ForceUnicode || NeedsUnicode(text) || NeedsUnicode(description);
    const std::string lang = language.size() == 3 ? language : "eng";
    const size_t size = unicode ? 10 + 2 * description.size() + 2 * text.size()
                                : 5 + Utf16ToUtf8(description).size() + Utf16ToUtf8(text).size();
    BeginNewContent(size);
    Data[0] = unicode ? 1 : 0;
    for (int k = 0; k < 3; ++k) Data[1 + k] = static_cast<uint8_t>(lang[k]);
    int64_t k = EncodeTextAt(description, 4, unicode);
    Data[static_cast<size_t>(4 + k++)] = 0;
    if (unicode) Data[static_cast<size_t>(4 + k++)] = 0;
    EncodeTextAt(text, 4 + k, unicode);
    EndNewContent();
}

int32_t TID3v2Tag::FindDescribedFrameIndex(TFrameIDs kind, const std::string& language,
                                           const std::u16string& description) const {
    const std::string id = GetFrameIDString(kind);
    for (size_t i = 0; i < Frames.size(); ++i) {
        const TID3v2Frame& frame = *Frames[i];
        if (frame.IDString != id) continue;
        const TCommentOrLyrics c = frame.GetCommentOrLyrics();
        const bool languageMatches = language.empty() || language == "*" || language == c.Language;
        const bool descriptionMatches = description == u"*" || description == c.Description;
        if (languageMatches && descriptionMatches) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace klingmark
