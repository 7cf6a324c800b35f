// The MPEG stream facts of a file, as JSON and as the file list's columns.
#include <ostream>

#include "Cli.h"
#include "JsonWriter.h"

namespace klingmark::cli {

void AppendMpegJson(std::string& out, const TMpegInfo& info, ResultCode result) {
    TJsonObject m(out);
    // The result comes first and is written as its number. The remaining keys follow whatever it
    // is, so after a failed analysis they hold what info contains, and a reader has to check
    // "result" and "valid".
    m.Add("result", result)
        .Add("valid", info.Valid)
        .Add("fileSize", info.FileSize)
        .Add("version", info.Version)
        .Add("layer", info.Layer)
        .Add("protection", info.Protection)
        .Add("bitrate", info.Bitrate)
        .Add("samplerate", info.Samplerate)
        .Add("channelMode", info.ChannelMode)
        .Add("modeExtension", info.ModeExtension)
        .Add("copyright", info.Copyright)
        .Add("original", info.Original)
        .Add("emphasis", info.Emphasis)
        .Add("frames", info.Frames)
        .Add("duration", info.Duration)
        .Add("vbr", info.Vbr)
        .Add("firstHeaderPosition", info.FirstHeaderPosition);
    // TJsonObject has no destructor that closes it, so without this call the brace would be
    // missing.
    m.Close();
}

std::string ChannelModeText(uint8_t mode) {
    switch (mode) {
    case 2: return "Dual mono";
    case 3: return "Mono";
    default: return "Stereo";  // stereo and joint stereo
    }
}

void PrintMpeg(std::ostream& out, const TMpegInfo& info, ResultCode result) {
    // What the file list shows, also after a failed analysis: the fields as they stand.
    out << "  Audio:     " << PlayTimeText(info.Duration) << ", " << info.Bitrate << " kbit/s, "
        << info.Samplerate << " Hz, " << ChannelModeText(info.ChannelMode) << "\n";
    out << "  Stream:    ";
    switch (result) {
    case TAGERR_NONE: {
        static const char* const versions[] = {"?", "MPEG-1", "MPEG-2", "MPEG-2.5"};
        static const char* const layers[] = {"?", "Layer I", "Layer II", "Layer III", "?"};
        // Both indexes are kept inside their tables: & 3 leaves 0 to 3 for the four versions, and
        // a layer above 4 falls back to entry 0. Version 1 with layer 3 prints "MPEG-1 Layer III";
        // layer 7 prints "?".
        out << versions[info.Version & 3] << " " << layers[info.Layer <= 4 ? info.Layer : 0] << ", "
            << (info.Vbr ? "VBR" : "CBR") << ", " << info.Frames << " frames, first frame at byte "
            << info.FirstHeaderPosition << "\n";
        break;
    }
    // Any other result replaces the stream facts by its text and number, and still ends the line
    // begun above.
    default: out << ResultText(TResultOf::Stream, result) << " (" << result << ")\n"; break;
    }
}

}  // namespace klingmark::cli
