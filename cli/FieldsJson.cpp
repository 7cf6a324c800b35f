// Frame contents and the 18 named fields, as JSON and as readable text.
#include <algorithm>
#include <iomanip>
#include <ostream>

#include "Cli.h"
#include "JsonWriter.h"

namespace klingmark::cli {

namespace {

// The picture types of the ID3v2 attached-picture frame.
const char* const kPictureTypeNames[21] = {
    "other", "32x32 file icon", "other file icon", "front cover", "back cover", "leaflet page",
    "media", "lead artist", "artist", "conductor", "band", "composer", "lyricist",
    "recording location", "during recording", "during performance", "screen capture",
    "bright coloured fish", "illustration", "band logotype", "publisher logotype"};

// Text for a terminal: control characters (the separators of multi-string frames among
// them) are shown as escapes instead of being sent raw.
std::string Readable(const std::u16string& text) {
    // Works on UTF-16 code units. Units from 0x20 up, except 0x7F, are copied as they are, so
    // surrogate pairs stay whole for the conversion at the end. A backslash in the text is not
    // doubled, so the result is for reading and cannot be turned back into the original.
    std::u16string shown;
    for (char16_t c : text) {
        if (c == u'\n') shown += u"\\n";
        else if (c == u'\t') shown += u"\\t";
        else if (c == 0) shown += u"\\0";
        else if (c < 0x20 || c == 0x7F) {
            static const char16_t hex[] = u"0123456789ABCDEF";
            // Only units below 0x20 and 0x7F get here, so two digits are enough and c >> 4 is at
            // most 7: 0x1F becomes \x1F, 0x7F becomes \x7F.
            shown += u"\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xF];
        } else shown += c;
    }
    return Utf16ToUtf8(shown);
}

std::string Quoted(const std::u16string& text) { return "\"" + Readable(text) + "\""; }


}  // namespace

std::string PictureTypeName(uint8_t type) {
    // The bound matches the 21 names of the table, indexes 0 to 20. Type 3 gives "front cover
    // (3)", type 21 gives "unknown (21)".
    std::string name = type <= 20 ? kPictureTypeNames[type] : "unknown";
    return name + " (" + std::to_string(type) + ")";
}

// Adds keys to an object that the caller has opened and must close. A frame that is neither
// comment, lyrics, text nor picture adds nothing.
void AddFrameContent(TJsonObject& object, TID3v2Frame& frame) {
    const TFrameIDs kind = frame.GetFrameType();
    if (kind == IDv2_COMMENT || kind == IDv2_LYRICS) {
        // A comment's "text" is its own, also for an identifier that begins with "T".
        const TCommentOrLyrics c = frame.GetCommentOrLyrics();
        object.Add("language", Bytes8ToUtf8(c.Language))
            .Add("description", Utf16ToUtf8(c.Description))
            .Add("text", Utf16ToUtf8(c.Text));
    } else if (!frame.IDString.empty() && frame.IDString[0] == 'T') {
        object.Add("text", Utf16ToUtf8(frame.GetText()));
    }
    if (kind == IDv2_PICTURE) {
        const TPictureInfo p = frame.GetPictureInfo();
        // The other keys are written whatever pictureOk says, so a reader of the JSON has to look
        // at it before relying on them.
        object.Add("pictureOk", p.Ok)
            .Add("mime", Bytes8ToUtf8(p.Mime))
            .Add("pictureType", p.PictureType)
            .Add("description", Utf16ToUtf8(p.Description))
            .Add("imageLength", p.ImageLength);
    }
}

void AppendFieldsJson(std::string& out, const TID3v2Tag& tag) {
    TJsonObject fields(out);
    // Get is a pointer to a const member function of the tag. Empty fields are written too, as "",
    // so the object has the same keys for every tag; PrintFields leaves them out.
    for (const TTagField& field : TagFields) fields.Add(field.Key, Utf16ToUtf8((tag.*field.Get)()));
    fields.Close();
}

std::string FrameSummary(TID3v2Frame& frame) {
    if (!frame.Decodable) return "";
    const TFrameIDs kind = frame.GetFrameType();
    if (kind == IDv2_COMMENT || kind == IDv2_LYRICS) {
        const TCommentOrLyrics c = frame.GetCommentOrLyrics();
        // The language is bytes, so it goes through UTF-8 to UTF-16 to have its control characters
        // escaped by Readable like the other text.
        std::string s = "[" + Readable(Utf8ToUtf16(Bytes8ToUtf8(c.Language))) + "]";
        if (!c.Description.empty()) s += " " + Quoted(c.Description) + ":";
        return s + " " + Quoted(c.Text);
    }
    if (kind == IDv2_PICTURE) {
        const TPictureInfo p = frame.GetPictureInfo();
        std::string s = Readable(Utf8ToUtf16(Bytes8ToUtf8(p.Mime))) + ", " + PictureTypeName(p.PictureType);
        if (!p.Description.empty()) s += ", " + Quoted(p.Description);
        s += ", " + std::to_string(p.ImageLength) + " bytes of image";
        if (!p.Ok) s += " (damaged)";
        return s;
    }
    if (!frame.IDString.empty() && frame.IDString[0] == 'T') return Quoted(frame.GetText());
    return "";
}

void PrintFields(std::ostream& out, TID3v2Tag& tag) {
    if (!tag.Exists) return;
    // The first pass finds the longest key, so that the values printed by the second pass line up
    // in one column.
    size_t width = 0;
    for (const TTagField& field : TagFields) width = std::max(width, std::string(field.Key).size());
    out << "  Fields:";
    bool any = false;
    for (const TTagField& field : TagFields) {
        const std::u16string value = (tag.*field.Get)();
        if (value.empty()) continue;
        // The first field continues the heading's line: 9 characters of "  Fields:" and 4 spaces
        // make the 13 that indent the later ones. std::left stays set on the stream, hence the
        // std::right afterwards; setw holds for the key alone.
        out << (any ? "             " : "    ") << std::left << std::setw(static_cast<int>(width)) << field.Key
            << std::right << "  " << Readable(value) << "\n";
        any = true;
    }
    // Also ends the heading's line, which has no line break until a field or this text is written.
    if (!any) out << "    (all empty)\n";
}

}  // namespace klingmark::cli
