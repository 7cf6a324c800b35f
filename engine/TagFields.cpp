// The 18 named fields of the editor on top of the frame list: plain text frames, the
// comment without description, and the genre and year rules.
#include <climits>

#include "ID3v2Tag.h"

namespace klingmark {

namespace {

// Leading spaces, an optional sign, then decimal digits up to the end; false for anything
// else and for values outside the 32-bit range.
bool ReadInteger(const std::u16string& s, int32_t& value) {
    // Parsing runs in one pass and value is written only on success, so a caller must not read it
    // after false. Spaces are skipped only in front: "12 " fails at its last character.
    size_t i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    // Nothing left after the spaces and the sign means there is no number: "", "   " and "-" all
    // end here.
    if (i == s.size()) return false;
    int64_t n = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        n = n * 10 + (s[i] - u'0');
        // The bound is checked after each digit, so n stays far inside 64 bits however long the
        // input is. It lets 2147483648 through, one more than INT32_MAX, because "-2147483648" is
        // still valid; the check after the sign is applied turns down the positive one.
        if (n > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) n = -n;
    if (n > INT32_MAX || n < INT32_MIN) return false;
    value = static_cast<int32_t>(n);
    return true;
}

// The n decimal digits at s[at..] as a number; -1 when one of them is missing or no digit.
int DigitsValue(const std::u16string& s, size_t at, size_t n) {
    // No overflow check is needed as long as n stays small; the callers here ask for 2 or 4
    // digits.
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        // A position past the end counts as a missing digit, so callers may ask for digits beyond
        // the text without checking its length first.
        if (i >= s.size() || s[i] < u'0' || s[i] > u'9') return -1;
        v = v * 10 + (s[i] - u'0');
    }
    return v;
}

// An ID3v2.4 time stamp: yyyy, yyyy-MM, yyyy-MM-dd, yyyy-MM-ddTHH, yyyy-MM-ddTHH:mm or
// yyyy-MM-ddTHH:mm:ss, each part in its range (the day within its month, year 0001-9999).
bool IsTimeStamp(const std::u16string& s) {
    const int year = DigitsValue(s, 0, 4);
    // Covers both the -1 of a missing digit and the year 0000.
    if (year < 1) return false;
    if (s.size() == 4) return true;
    // Each further part follows the same pattern: accept if the text ends here, otherwise require
    // the separator and enough characters for the next part. "2024-5" has six characters and is
    // refused.
    if (s.size() < 7 || s[4] != u'-') return false;
    const int month = DigitsValue(s, 5, 2);
    if (month < 1 || month > 12) return false;
    if (s.size() == 7) return true;
    if (s.size() < 10 || s[7] != u'-') return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int day = DigitsValue(s, 8, 2);
    // "2023-02-29" is refused, since 2023 is no leap year and monthDays[1] is 28; "2024-02-29"
    // passes. The month was checked above, so the index stays within the table.
    if (day < 1 || day > monthDays[month - 1]) return false;
    if (s.size() == 10) return true;
    if (s.size() < 13 || s[10] != u'T') return false;
    const int hour = DigitsValue(s, 11, 2);
    // Zero is a valid hour, minute and second, so the lower bound here only catches the -1 of
    // DigitsValue.
    if (hour < 0 || hour > 23) return false;
    if (s.size() == 13) return true;
    if (s.size() < 16 || s[13] != u':') return false;
    const int minute = DigitsValue(s, 14, 2);
    if (minute < 0 || minute > 59) return false;
    if (s.size() == 16) return true;
    // The length must match exactly, so anything after the seconds, such as a zone letter, makes
    // the whole stamp invalid.
    if (s.size() != 19 || s[16] != u':') return false;
    const int second = DigitsValue(s, 17, 2);
    return second >= 0 && second <= 59;
}

// What SetYear stores for value in a tag of the given major version: an integer from 1 to
// 9999 padded to four characters as typed ("099" -> "0099", "00001" stays), in a 2.4 tag
// also a time stamp as typed; the empty text (the frame goes) for anything else.
std::u16string YearToStore(const std::u16string& value, uint8_t version) {
    std::u16string t = Trimmed(value);
    int32_t n;
    // n has no value until ReadInteger succeeds, so that call must stay first in the condition.
    if (ReadInteger(t, n) && n >= 1 && n <= 9999) {
        if (t.size() < 4) t.insert(0, 4 - t.size(), u'0');
        return t;
    }
    // The year field of a 2.4 tag is its recording time, which may hold a whole date.
    if (version == 4 && IsTimeStamp(t)) return t;
    // Reached by "0", "10000" or "abc" in any version, and by "2024-05" in a tag that is not 2.4.
    return {};
}

}  // namespace

// Asks the same YearToStore that SetYear uses, so the answer matches what SetYear would do. Blank
// input is not reported, because there the user is clearing the field: "2024-05" gives true for
// version 3 and false for version 4.
bool YearWouldBeDropped(const std::u16string& value, uint8_t version) {
    return !Trimmed(value).empty() && YearToStore(value, version).empty();
}

// A missing frame reads as empty text, the counterpart of SetFrameText, where empty text removes
// the frame.
std::u16string TID3v2Tag::GetFrameText(TFrameIDs kind) const {
    const int32_t i = FindFrameIndex(kind);
    return i < 0 ? std::u16string() : Frames[static_cast<size_t>(i)]->GetText();
}

void TID3v2Tag::SetFrameText(TFrameIDs kind, const std::u16string& value) {
    const std::string id = GetFrameIDString(kind);
    // Only identifiers of at least three characters that begin with T are written, so plain text
    // never ends up in a frame of another kind. Otherwise the call does nothing.
    if (id.size() < 3 || id[0] != 'T') return;
    const int32_t i = FindFrameIndex(kind);
    if (i >= 0) {
        if (value.empty())
            Frames.erase(Frames.begin() + i);
        else
            Frames[static_cast<size_t>(i)]->SetText(value);
    } else if (!value.empty()) {
        auto frame = std::make_unique<TID3v2Frame>(id, static_cast<TID3v2FrameVersions>(Version));
        // Set before the text goes in, so that the frame already carries the tag's setting when
        // SetText runs.
        frame->ForceUnicode = ForceUnicode;
        Frames.push_back(std::move(frame));
        // The frame now belongs to the list and the local pointer is empty after the move, so it
        // is reached through the list.
        Frames.back()->SetText(value);
    }
}

std::u16string TID3v2Tag::GetDescribedText(TFrameIDs kind, const std::string& language,
                                           const std::u16string& description) const {
    const int32_t i = FindDescribedFrameIndex(kind, language, description);
    return i < 0 ? std::u16string() : Frames[static_cast<size_t>(i)]->GetCommentOrLyrics().Text;
}

// Works as SetFrameText does, but the frame is found by language and description as well as kind.
// Empty text removes the match, and does nothing if there is none.
void TID3v2Tag::SetDescribedText(TFrameIDs kind, std::string language, const std::u16string& description,
                                 const std::u16string& value) {
    const std::string id = GetFrameIDString(kind);
    for (char c : id)
        if (!IsFrameIdChar(c)) return;
    // "*" is passed on as it is; any other code that is not three characters long is replaced
    // before the search, so "de" both looks for and writes "eng".
    if (language != "*" && language.size() != 3) language = "eng";
    const int32_t i = FindDescribedFrameIndex(kind, language, description);
    if (i >= 0) {
        if (value.empty())
            Frames.erase(Frames.begin() + i);
        else
            Frames[static_cast<size_t>(i)]->SetCommentOrLyrics(language, description, value);
    } else if (!value.empty()) {
        auto frame = std::make_unique<TID3v2Frame>(id, static_cast<TID3v2FrameVersions>(Version));
        frame->ForceUnicode = ForceUnicode;
        Frames.push_back(std::move(frame));
        Frames.back()->SetCommentOrLyrics(language, description, value);
    }
}

// A genre found in the list is stored with its index in front: a name at index 17 becomes "(17)"
// followed by the text as given. A genre that is not in the list is stored unchanged.
std::u16string TID3v2Tag::EncodeGenre(const std::u16string& value) {
    const int i = GenreList.IndexOf(Utf16ToUtf8(value));
    if (i < 0) return value;
    const std::string number = std::to_string(i);
    return u"(" + std::u16string(number.begin(), number.end()) + u")" + value;
}

std::u16string TID3v2Tag::DecodeGenre(const std::u16string& stored) {
    const size_t open = stored.find(u'(');
    const size_t close = stored.find(u')');
    // 1-based positions, 0 when absent.
    const size_t a = open == std::u16string::npos ? 0 : open + 1;
    const size_t b = close == std::u16string::npos ? 0 : close + 1;
    // Catches text without a closing parenthesis (b is 0) and one where it comes before the
    // opening one. For "(17)Rock", a is 1 and b is 4, so the two characters from position 1, "17",
    // are read below.
    if (b <= a) return stored;
    int32_t n;
    // Text between the parentheses that is no number, as in "(RX)", is treated as code 255.
    if (!ReadInteger(stored.substr(a, b - 1 - a), n)) n = 255;
    // Keeps the low byte, so the code lies between 0 and 255 and can never be a negative index: -1
    // becomes 255 and 273 becomes 17.
    const int code = static_cast<int>(static_cast<uint32_t>(n) & 0xFF);
    // The name comes from the list by its number, and whatever follows the parenthesis is ignored.
    // A code past the end of the list returns the stored text whole.
    if (code < GenreList.Count()) return Utf8ToUtf16(GenreList[code]);
    return stored;
}

std::u16string TID3v2Tag::GetTitle() const { return GetFrameText(IDv2_TITEL); }
void TID3v2Tag::SetTitle(const std::u16string& value) { SetFrameText(IDv2_TITEL, value); }
std::u16string TID3v2Tag::GetArtist() const { return GetFrameText(IDv2_ARTIST); }
void TID3v2Tag::SetArtist(const std::u16string& value) { SetFrameText(IDv2_ARTIST, value); }
std::u16string TID3v2Tag::GetAlbum() const { return GetFrameText(IDv2_ALBUM); }
void TID3v2Tag::SetAlbum(const std::u16string& value) { SetFrameText(IDv2_ALBUM, value); }

std::u16string TID3v2Tag::GetGenre() const { return DecodeGenre(GetFrameText(IDv2_GENRE)); }
// The number is added on writing and resolved again by GetGenre, so callers only deal with names.
void TID3v2Tag::SetGenre(const std::u16string& value) { SetFrameText(IDv2_GENRE, EncodeGenre(value)); }

std::u16string TID3v2Tag::GetTrack() const { return GetFrameText(IDv2_TRACK); }
// Stored as given with no numeric check, so a value like "3/12" stays whole.
void TID3v2Tag::SetTrack(const std::u16string& value) { SetFrameText(IDv2_TRACK, value); }

std::u16string TID3v2Tag::GetYear() const { return GetFrameText(IDv2_YEAR); }
// A value YearToStore turns down arrives as empty text and removes an existing year frame. A
// caller that wants to warn first can ask YearWouldBeDropped.
void TID3v2Tag::SetYear(const std::u16string& value) { SetFrameText(IDv2_YEAR, YearToStore(value, Version)); }

// Only the comment without description is the Comment field; comments with a description
// belong to other programs and stay untouched.
std::u16string TID3v2Tag::GetComment() const { return GetDescribedText(IDv2_COMMENT, "*", u""); }
// Uses the same language and description as GetComment, so both address the same frame; empty text
// removes it.
void TID3v2Tag::SetComment(const std::u16string& value) { SetDescribedText(IDv2_COMMENT, "*", u"", value); }

std::u16string TID3v2Tag::GetComposer() const { return GetFrameText(IDv2_COMPOSER); }
void TID3v2Tag::SetComposer(const std::u16string& value) { SetFrameText(IDv2_COMPOSER, value); }
std::u16string TID3v2Tag::GetOriginalArtist() const { return GetFrameText(IDv2_ORIGINALARTIST); }
void TID3v2Tag::SetOriginalArtist(const std::u16string& value) { SetFrameText(IDv2_ORIGINALARTIST, value); }
std::u16string TID3v2Tag::GetCopyright() const { return GetFrameText(IDv2_COPYRIGHT); }
void TID3v2Tag::SetCopyright(const std::u16string& value) { SetFrameText(IDv2_COPYRIGHT, value); }
std::u16string TID3v2Tag::GetEncodedBy() const { return GetFrameText(IDv2_ENCODEDBY); }
void TID3v2Tag::SetEncodedBy(const std::u16string& value) { SetFrameText(IDv2_ENCODEDBY, value); }
std::u16string TID3v2Tag::GetLanguages() const { return GetFrameText(IDv2_LANGUAGES); }
void TID3v2Tag::SetLanguages(const std::u16string& value) { SetFrameText(IDv2_LANGUAGES, value); }
std::u16string TID3v2Tag::GetSoftwareSettings() const { return GetFrameText(IDv2_SOFTWARESETTINGS); }
void TID3v2Tag::SetSoftwareSettings(const std::u16string& value) { SetFrameText(IDv2_SOFTWARESETTINGS, value); }
std::u16string TID3v2Tag::GetMediaType() const { return GetFrameText(IDv2_MEDIATYPE); }
void TID3v2Tag::SetMediaType(const std::u16string& value) { SetFrameText(IDv2_MEDIATYPE, value); }
std::u16string TID3v2Tag::GetPublisher() const { return GetFrameText(IDv2_PUBLISHER); }
void TID3v2Tag::SetPublisher(const std::u16string& value) { SetFrameText(IDv2_PUBLISHER, value); }
std::u16string TID3v2Tag::GetOriginalReleaseYear() const { return GetFrameText(IDv2_ORIGINALRELEASEYEAR); }
// Unlike SetYear, this applies no year rule: the text is neither padded nor checked, and only
// empty text removes the frame.
void TID3v2Tag::SetOriginalReleaseYear(const std::u16string& value) {
    SetFrameText(IDv2_ORIGINALRELEASEYEAR, value);
}
std::u16string TID3v2Tag::GetOriginalAlbumTitle() const { return GetFrameText(IDv2_ORIGINALALBUMTITEL); }
void TID3v2Tag::SetOriginalAlbumTitle(const std::u16string& value) { SetFrameText(IDv2_ORIGINALALBUMTITEL, value); }
std::u16string TID3v2Tag::GetOriginalLyricist() const { return GetFrameText(IDv2_ORIGINALLYRICIST); }
void TID3v2Tag::SetOriginalLyricist(const std::u16string& value) { SetFrameText(IDv2_ORIGINALLYRICIST, value); }

}  // namespace klingmark
