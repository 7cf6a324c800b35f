// The tag header facts and the frame list, as JSON and as readable text.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iomanip>
#include <ostream>

#include "Cli.h"
#include "JsonWriter.h"

namespace klingmark::cli {

// Writes a tag as JSON straight into a growing string, or as indented text to a stream.
// AppendTagJson writes the header facts and hands each frame to AppendFrameJson, passing full
// buffers to spill on the way; PrintTag lists the same tag for people to read. AppendJsonString
// quotes text, and AppendJsonFileName builds on it to keep name bytes that are not UTF-8.
void AppendJsonString(std::string& out, std::string_view text) {
    // Printable ASCII other than the quote and the backslash stands as it is; anything else
    // is left to the library, so escapes and replacements stay exactly its own.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Bytes from 0x80 up fail this test whether char is signed (negative) or unsigned (above
        // 0x7F).
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (!plain) {
        // The replace mode puts U+FFFD for invalid UTF-8, where the library's default would throw.
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void AppendJsonFileName(std::string& out, std::string_view name) {
    const auto* p = reinterpret_cast<const uint8_t*>(name.data());
    const size_t n = name.size();
    // The length of the well-formed UTF-8 sequence at i, 0 when the byte there begins none.
    const auto sequence = [&](size_t i) -> size_t {
        const uint8_t c = p[i];
        const size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                                                     : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // The length is tested first, so a sequence cut off by the end of the name is not read
        // past it.
        if (length > 1 && (i + length > n || !IsWellFormedUtf8(p + i, length))) return 0;
        return length;
    };
    size_t i = 0;
    for (size_t length; i < n && (length = sequence(i)) > 0;) i += length;
    if (i == n) {  // the common case: written as every other string
        AppendJsonString(out, name);
        return;
    }
    out += '"';
    for (i = 0; i < n;) {
        if (const size_t length = sequence(i); length > 0) {
            std::string piece;
            AppendJsonString(piece, name.substr(i, length));
            // Leaves out the quotes that AppendJsonString put around the piece, as the whole name
            // gets one pair.
            out.append(piece, 1, piece.size() - 2);
            i += length;
        } else {
            // Holds six characters and the terminator. ASCII bytes always form a sequence, so only
            // 0x80 to 0xFF are escaped here.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\udc%02x", p[i++]);
            out += escape;
        }
    }
    out += '"';
}

std::string Bytes8ToUtf8(const std::string& bytes) {
    return Utf16ToUtf8(Decode8Bit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The string may already hold the caller's text, which goes out with the first spill. With an
// empty spill everything stays in the string.
void AppendTagJson(std::string& out, TID3v2Tag& tag, ResultCode result, const std::function<void(std::string&)>& spill) {
    TJsonObject t(out);
    t.Add("result", result)
        .Add("exists", tag.Exists)
        .Add("version", tag.Version)
        .Add("revision", tag.Revision)
        .Add("size", tag.Size)
        .Add("paddingSize", tag.PaddingSize)
        .Add("paddingEnabled", tag.PaddingEnabled)
        .Add("unsynchronisation", tag.FlagUnsynchronisation)
        .Add("compression", tag.FlagCompression)
        .Add("extendedHeader", tag.FlagExtendedHeader)
        .Add("footer", tag.FlagFooter)
        .Add("unreadData", tag.UnreadData);
    t.Key("frames") += '[';
    for (size_t i = 0; i < tag.Frames.size(); ++i) {
        if (i > 0) out += ',';
        AppendFrameJson(out, *tag.Frames[i]);
        // Checked after each whole frame, so the string can pass 65536 bytes by up to a frame's
        // length. The callback must empty the string, or the same text would be handed over again.
        if (spill && out.size() >= (64 << 10)) spill(out);
    }
    out += ']';
    t.Close();
}

void AppendFrameJson(std::string& out, TID3v2Frame& frame) {
    // A tag may hold a million frames: each is written directly, without an object.
    TJsonObject f(out);
    f.Key("id") += '"';
    out += frame.IDString;  // an identifier holds only 0-9 and A-Z
    out += '"';
    f.Add("kind", static_cast<int>(frame.GetFrameType()))
        .Add("decodable", frame.Decodable)
        .Add("statusFlags", frame.StatusFlags())
        .Add("formatFlags", frame.FormatFlags())
        .Add("dataLength", frame.DataLength());
    // Adds to the object still open, so it has to come before Close.
    AddFrameContent(f, frame);
    f.Close();
}

// Without a tag, one line gives the reason and nothing follows. With one, a bad result is only a
// warning, and the frames that were read are still listed.
void PrintTag(std::ostream& out, TID3v2Tag& tag, ResultCode result) {
    out << "  Tag:       ";
    if (!tag.Exists) {
        out << ResultText(TResultOf::Read, result) << " (" << result << ")\n";
        return;
    }
    out << "ID3v2." << int(tag.Version) << "." << int(tag.Revision) << ", " << tag.Size << " bytes";
    if (tag.PaddingEnabled) out << " (" << tag.PaddingSize << " bytes padding)";
    std::string flags;
    if (tag.FlagUnsynchronisation) flags += " unsynchronised";
    if (tag.FlagExtendedHeader) flags += " extended-header";
    if (tag.FlagFooter) flags += " footer";
    if (tag.FlagCompression) flags += " compressed";
    // Each flag brings its own leading space, giving for example "2048 bytes, unsynchronised
    // footer".
    if (!flags.empty()) out << ",";
    out << flags << "\n";
    if (result != TAGERR_NONE) out << "  Warning:   " << ResultText(TResultOf::Read, result) << " (" << result << ")\n";
    out << "  Frames:    " << tag.Frames.size() << "\n";
    for (size_t i = 0; i < tag.Frames.size(); ++i) {
        auto& frame = *tag.Frames[i];
        // Left alignment persists on the stream, unlike the width, so it is switched back before
        // the length column.
        out << "    [" << std::setw(2) << i << "] " << std::left << std::setw(4) << frame.IDString << std::right
            << " " << std::setw(8) << frame.DataLength() << " bytes  "
            << ID3v2KnownFrames[frame.GetFrameType()].Description;
        if (!frame.Decodable) out << " (compressed or encrypted, kept as stored)";
        else if (std::string summary = FrameSummary(frame); !summary.empty()) out << ": " << summary;
        out << "\n";
    }
}

}  // namespace klingmark::cli
