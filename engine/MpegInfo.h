// The MPEG audio stream of one file: finding the first genuine frame and the facts the file
// list shows (play time, bit rate, sample rate, channel mode), with Xing and VBRI headers for
// variable bit rates. Reads only, never writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ResultCodes.h"
#include "Streams.h"

namespace klingmark {

// One decoded 4-byte frame header.
struct TMpegFrameHeader {
    uint8_t Version = 0;        // 0 reserved, 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    uint8_t Layer = 0;          // 1, 2, 3 (4: the reserved layer code)
    bool Protection = false;    // a 16-bit CRC follows the header
    int32_t Bitrate = 0;        // kbit/s
    int32_t Samplerate = 0;     // Hz
    uint8_t ChannelMode = 0;    // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    uint8_t ModeExtension = 0;
    bool Copyright = false;
    bool Original = false;
    uint8_t Emphasis = 0;
    bool Padding = false;
    uint16_t FrameLength = 65535;  // bytes; 65535 when the header is invalid
    bool Valid = false;
};

// What a Xing or VBRI header in a frame says.
struct TVbrHeaderInfo {
    int32_t Frames = 0;        // audio frames announced by the header
    int32_t FrameLength = 0;   // length of the frame that carries the header
    bool Found = false;
};

class TMpegInfo {
public:
    int64_t FileSize = 0;
    uint32_t Version = 0;
    uint32_t Layer = 0;
    bool Protection = false;
    uint16_t Bitrate = 0;        // kbit/s; the average for a VBR stream
    uint32_t Samplerate = 0;     // Hz
    uint8_t ChannelMode = 0;
    uint8_t ModeExtension = 0;
    bool Copyright = false;
    bool Original = false;
    uint8_t Emphasis = 0;
    int32_t Frames = 0;
    int32_t Duration = 0;        // whole seconds
    bool Vbr = false;
    bool Valid = false;
    int64_t FirstHeaderPosition = 0;  // -1 after an analysis that confirmed no frame

    // 0 a frame was confirmed, 1 no such file (no field changed), 3 the file cannot be
    // opened or the analysis failed, 13 no MPEG frame.
    ResultCode ReadFromFile(const std::string& fileName);
    // Analyses from the stream's current position; 0, 13, or 3 when reading fails or a VBR
    // header announces zero frames. Leaves the stream position anywhere.
    ResultCode ReadFromStream(TStream& stream);

    // Decodes the four bytes at position; fewer than four bytes there give an invalid header.
    static TMpegFrameHeader ParseFrameHeader(std::span<const uint8_t> data, int64_t position);
    // Frame length in bytes, or -2 for a sample rate of 0.
    static int32_t GetFrameLength(uint8_t version, uint8_t layer, int32_t bitrate, int32_t samplerate,
                                  bool padding);
    // Bytes per kbit/s and kHz of a frame: 48 for Layer I, 144 for Layer II and MPEG-1
    // Layer III, 72 for Layer III of MPEG-2 and MPEG-2.5.
    static int32_t FrameSizeFactor(uint8_t version, uint8_t layer);
    // Look for a Xing or VBRI header in the frame that begins at position of data; only the
    // bytes of data count as available.
    static TVbrHeaderInfo CheckXingHeader(const TMpegFrameHeader& header, std::span<const uint8_t> data,
                                          int64_t position);
    static TVbrHeaderInfo CheckVbriHeader(const TMpegFrameHeader& header, std::span<const uint8_t> data,
                                          int64_t position);
};

// A play time as the file list shows it: minutes, ":" and two-digit seconds (3:07, 75:12).
std::string PlayTimeText(int32_t seconds);

}  // namespace klingmark
