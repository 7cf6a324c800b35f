// The tag header facts and the frame list, as JSON and as readable text.
#include <charconv>
#include <iomanip>
#include <ostream>

#include "Cli.h"

namespace klingmark::cli {

namespace {

const char* ResultName(ResultCode code) {
    switch (code) {
    case TAGERR_NONE: return "ok";
    case TAGERR_NOFILE: return "no such file";
    case TAGERR_OPENREAD: return "cannot be read completely (tag runs past the end of the file?)";
    case TAGERR_READ: return "tag ends early (a frame runs past the tag)";
    case TAGERR_NOTAG: return "no ID3v2 tag";
    case TAGERR_VERSION: return "unsupported ID3v2 version";
    case TAGERR_COMPRESSION: return "compressed ID3v2.2 tag (not supported)";
    case TAGERR_OTHER: return "damaged frame";
    default: return "error";
    }
}

}  // namespace

std::string Bytes8ToUtf8(const std::string& bytes) {
    return Utf16ToUtf8(Decode8Bit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Json TagHeaderToJson(const TID3v2Tag& tag, ResultCode result) {
    Json t;
    t["result"] = result;
    t["exists"] = tag.Exists;
    t["version"] = tag.Version;
    t["revision"] = tag.Revision;
    t["size"] = tag.Size;
    t["paddingSize"] = tag.PaddingSize;
    t["paddingEnabled"] = tag.PaddingEnabled;
    t["unsynchronisation"] = tag.FlagUnsynchronisation;
    t["compression"] = tag.FlagCompression;
    t["extendedHeader"] = tag.FlagExtendedHeader;
    t["footer"] = tag.FlagFooter;
    t["unreadData"] = tag.UnreadData;
    return t;
}

void AppendFrameJson(std::string& out, TID3v2Frame& frame) {
    // The fixed keys are written directly: a tag may hold a million frames, and an object
    // per frame costs more than reading it. An identifier holds only 0-9 and A-Z.
    const auto number = [&out](uint64_t value) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    out += "{\"id\":\"";
    out += frame.IDString;
    out += "\",\"kind\":";
    number(static_cast<uint64_t>(frame.GetFrameType()));
    out += frame.Decodable ? ",\"decodable\":true,\"statusFlags\":" : ",\"decodable\":false,\"statusFlags\":";
    number(frame.StatusFlags());
    out += ",\"formatFlags\":";
    number(frame.FormatFlags());
    out += ",\"dataLength\":";
    number(frame.Data.size());
    Json content = Json::object();
    AddFrameContent(content, frame);
    for (const auto& [key, value] : content.items()) {
        out += ",\"";
        out += key;  // the content keys are plain words
        out += "\":";
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    out += '}';
}

void PrintTag(std::ostream& out, TID3v2Tag& tag, ResultCode result) {
    out << "  Tag:       ";
    if (!tag.Exists) {
        out << ResultName(result) << " (" << result << ")\n";
        return;
    }
    out << "ID3v2." << int(tag.Version) << "." << int(tag.Revision) << ", " << tag.Size << " bytes";
    if (tag.PaddingEnabled) out << " (" << tag.PaddingSize << " bytes padding)";
    std::string flags;
    if (tag.FlagUnsynchronisation) flags += " unsynchronised";
    if (tag.FlagExtendedHeader) flags += " extended-header";
    if (tag.FlagFooter) flags += " footer";
    if (tag.FlagCompression) flags += " compressed";
    if (!flags.empty()) out << ",";
    out << flags << "\n";
    if (result != TAGERR_NONE) out << "  Warning:   " << ResultName(result) << " (" << result << ")\n";
    out << "  Frames:    " << tag.Frames.size() << "\n";
    for (size_t i = 0; i < tag.Frames.size(); ++i) {
        auto& frame = *tag.Frames[i];
        out << "    [" << std::setw(2) << i << "] " << std::left << std::setw(4) << frame.IDString << std::right
            << " " << std::setw(8) << frame.Data.size() << " bytes  "
            << ID3v2KnownFrames[frame.GetFrameType()].Description;
        if (!frame.Decodable) out << " (compressed or encrypted, kept as stored)";
        else if (std::string summary = FrameSummary(frame); !summary.empty()) out << ": " << summary;
        out << "\n";
    }
}

}  // namespace klingmark::cli
