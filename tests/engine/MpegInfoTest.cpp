// MPEG audio analysis: header decoding, frame lengths, Xing/VBRI headers, the frame search
// with its three-frame confirmation and 512-byte window, and the stream facts.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "TestUtil.h"

using namespace klingmark;
using namespace kmtest;

namespace {

// A 4-byte frame header. version: 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5; b3low: the low six bits
// of the fourth byte (mode extension, copyright, original, emphasis).
Bytes Hdr(int version, int layer, int bitrateIndex, int samplerateIndex, bool padding = false,
          int channelMode = 1, bool crc = false, int b3low = 0) {
    const int versionBits = version == 1 ? 3 : version == 2 ? 2 : 0;
    const int b1 = 0xE0 | versionBits << 3 | (4 - layer) << 1 | (crc ? 0 : 1);
    const int b2 = bitrateIndex << 4 | samplerateIndex << 2 | (padding ? 2 : 0);
    return B({0xFF, b1, b2, channelMode << 6 | b3low});
}

// A frame of length bytes: the header and silence.
Bytes AudioFrame(const Bytes& header, int length) {
    Bytes f = header;
    f.resize(static_cast<size_t>(length), 0);
    return f;
}

Bytes Repeat(const Bytes& b, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out = out + b;
    return out;
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A frame that carries a Xing (or Info) header at offset x.
Bytes XingFrame(const Bytes& header, int length, int x, uint32_t flags, uint32_t frames,
                const char* id = "Xing") {
    Bytes f = AudioFrame(header, length);
    std::memcpy(f.data() + x, id, 4);
    Put32(f, static_cast<size_t>(x) + 4, flags);
    Put32(f, static_cast<size_t>(x) + 8, frames);
    return f;
}

Bytes VbriFrame(const Bytes& header, int length, uint32_t frames) {
    Bytes f = AudioFrame(header, std::max(length, 54));
    std::memcpy(f.data() + 36, "VBRI", 4);
    Put32(f, 50, frames);
    f.resize(static_cast<size_t>(length));
    return f;
}

// Bytes that hold no frame sync at all.
Bytes Garbage(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<uint8_t>((seed >> 24) % 0xFF);  // never 0xFF
    }
    return b;
}

const Bytes kMp3_128 = Hdr(1, 3, 9, 0);  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes

struct Analysis {
    ResultCode code;
    TMpegInfo info;
};

Analysis Analyse(const Bytes& b, int64_t start = 0) {
    Analysis a{};
    TMemoryStream s(b);
    s.Seek(start);
    a.code = a.info.ReadFromStream(s);
    return a;
}

// Counts the bytes the analysis takes from the stream.
class TReadCountingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    int64_t Read(void* buffer, int64_t count) override {
        int64_t n = TMemoryStream::Read(buffer, count);
        BytesRead += n;
        return n;
    }
    int64_t BytesRead = 0;
};

}  // namespace

TEST(MpegInfo, FrameLength) {
    struct Case { uint8_t version, layer; int32_t bitrate, samplerate; bool padding; int32_t length; };
    const Case cases[] = {
        {1, 3, 128, 44100, false, 417}, {1, 3, 128, 44100, true, 418},
        {1, 2, 192, 48000, false, 576},
        {1, 1, 32, 44100, false, 32}, {1, 1, 32, 44100, true, 36},  // padding is a 4-byte slot
        {2, 3, 64, 24000, false, 192}, {3, 3, 8, 12000, false, 48},
        // Layer II frames hold 1152 samples in every version: factor 144, not 72.
        {2, 2, 64, 24000, false, 384}, {3, 2, 8, 8000, true, 145},
        {2, 1, 32, 22050, false, 68},
        {1, 3, 128, 0, false, -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMpegInfo::GetFrameLength(c.version, c.layer, c.bitrate, c.samplerate, c.padding), c.length)
            << int(c.version) << " L" << int(c.layer) << " " << c.bitrate << " " << c.samplerate;
}

TEST(MpegInfo, ParseFrameHeaderFields) {
    // MPEG-2.5 Layer III with CRC, 160 kbit/s, 8000 Hz, padded, dual channel, mode extension 2,
    // copyright, copy (not original), emphasis 3.
    const Bytes b = B({0x00}) + Hdr(3, 3, 14, 2, true, 2, true, 0x20 | 0x08 | 0x03);
    TMpegFrameHeader h = TMpegInfo::ParseFrameHeader(b, 1);
    ASSERT_TRUE(h.Valid);
    EXPECT_EQ(h.Version, 3);
    EXPECT_EQ(h.Layer, 3);
    EXPECT_TRUE(h.Protection);
    EXPECT_EQ(h.Bitrate, 160);
    EXPECT_EQ(h.Samplerate, 8000);
    EXPECT_TRUE(h.Padding);
    EXPECT_EQ(h.ChannelMode, 2);
    EXPECT_EQ(h.ModeExtension, 2);
    EXPECT_TRUE(h.Copyright);
    EXPECT_FALSE(h.Original);
    EXPECT_EQ(h.Emphasis, 3);
    EXPECT_EQ(h.FrameLength, 72 * 160000 / 8000 + 1);

    TMpegFrameHeader o = TMpegInfo::ParseFrameHeader(Hdr(1, 1, 1, 1, false, 3, false, 0x04), 0);
    ASSERT_TRUE(o.Valid);
    EXPECT_FALSE(o.Protection);
    EXPECT_TRUE(o.Original);
    EXPECT_EQ(o.Bitrate, 32);
    EXPECT_EQ(o.Samplerate, 48000);
}

TEST(MpegInfo, ParseFrameHeaderValidity) {
    struct Case { const char* what; Bytes bytes; bool valid; int32_t bitrate; };
    const Case cases[] = {
        {"no sync byte", B({0xFE, 0xFB, 0x90, 0x64}), false, 0},
        {"ten sync bits only", B({0xFF, 0xDB, 0x90, 0x64}), false, 0},
        {"reserved version", B({0xFF, 0xEB, 0x90, 0x64}), false, 0},
        {"reserved layer", B({0xFF, 0xF9, 0x90, 0x64}), false, 0},
        {"bit-rate index 15", Hdr(1, 3, 15, 0), false, 0},
        {"sample-rate index 3", Hdr(1, 3, 9, 3), false, 0},
        // Free format carries no bit rate, padded or not, in any layer.
        {"free format", Hdr(1, 3, 0, 0), false, 0},
        {"free format padded", Hdr(1, 3, 0, 0, true), false, 0},
        {"free format Layer I padded", Hdr(1, 1, 0, 0, true), false, 0},
        {"MPEG-1 Layer I 448", Hdr(1, 1, 14, 0), true, 448},
        {"MPEG-1 Layer III 320", Hdr(1, 3, 14, 0), true, 320},
        {"MPEG-2 Layer I 256", Hdr(2, 1, 14, 0), true, 256},
        {"MPEG-2.5 Layer III 8", Hdr(3, 3, 1, 0), true, 8},
        // Layer II: low rates only in single channel, high rates never in single channel.
        {"MPEG-1 Layer II stereo 32", Hdr(1, 2, 1, 0, false, 0), false, 0},
        {"MPEG-1 Layer II mono 32", Hdr(1, 2, 1, 0, false, 3), true, 32},
        {"MPEG-1 Layer II joint 80", Hdr(1, 2, 5, 0, false, 1), false, 0},
        {"MPEG-1 Layer II dual 96", Hdr(1, 2, 6, 0, false, 2), true, 96},
        {"MPEG-1 Layer II mono 384", Hdr(1, 2, 14, 0, false, 3), false, 0},
        {"MPEG-1 Layer II mono 192", Hdr(1, 2, 10, 0, false, 3), true, 192},
        {"MPEG-1 Layer II stereo 384", Hdr(1, 2, 14, 0, false, 0), true, 384},
        {"MPEG-2 Layer II stereo 32", Hdr(2, 2, 4, 0, false, 0), false, 0},
        {"MPEG-2 Layer II mono 32", Hdr(2, 2, 4, 0, false, 3), true, 32},
        {"MPEG-2 Layer II stereo 8", Hdr(2, 2, 1, 0, false, 0), true, 8},
        {"MPEG-2 Layer III stereo 32", Hdr(2, 3, 4, 0, false, 0), true, 32},
    };
    for (const auto& c : cases) {
        TMpegFrameHeader h = TMpegInfo::ParseFrameHeader(c.bytes, 0);
        EXPECT_EQ(h.Valid, c.valid) << c.what;
        if (c.valid) EXPECT_EQ(h.Bitrate, c.bitrate) << c.what;
        else EXPECT_EQ(h.FrameLength, 65535) << c.what;
    }
    // Fewer than four bytes at the position.
    EXPECT_FALSE(TMpegInfo::ParseFrameHeader(kMp3_128, 1).Valid);
}

TEST(MpegInfo, XingHeaderOffsetsAndFlags) {
    struct Case { Bytes header; int x; };
    const Case cases[] = {
        {Hdr(1, 3, 9, 0, false, 1), 36}, {Hdr(1, 3, 9, 0, false, 3), 21},
        {Hdr(2, 3, 8, 0, false, 0), 21}, {Hdr(3, 3, 8, 0, false, 3), 13},
    };
    for (const auto& c : cases) {
        TMpegFrameHeader h = TMpegInfo::ParseFrameHeader(c.header, 0);
        ASSERT_TRUE(h.Valid);
        Bytes f = XingFrame(c.header, h.FrameLength, c.x, 0x0F, 1234);
        TVbrHeaderInfo info = TMpegInfo::CheckXingHeader(h, f, 0);
        EXPECT_TRUE(info.Found) << c.x;
        EXPECT_EQ(info.Frames, 1234);
        EXPECT_EQ(info.FrameLength, h.FrameLength);
        // At any other offset it is not seen.
        Bytes moved = XingFrame(c.header, h.FrameLength, c.x + 1, 0x0F, 1234);
        EXPECT_FALSE(TMpegInfo::CheckXingHeader(h, moved, 0).Found) << c.x;
        // All twelve bytes must be there, even when the frame count is not used.
        Bytes cut(f.begin(), f.begin() + c.x + 11);
        EXPECT_FALSE(TMpegInfo::CheckXingHeader(h, cut, 0).Found) << c.x;
        Bytes exact(f.begin(), f.begin() + c.x + 12);
        EXPECT_TRUE(TMpegInfo::CheckXingHeader(h, exact, 0).Found) << c.x;
    }
    TMpegFrameHeader h = TMpegInfo::ParseFrameHeader(kMp3_128, 0);
    // Without flag bit 0 the count field is not read.
    TVbrHeaderInfo noCount = TMpegInfo::CheckXingHeader(h, XingFrame(kMp3_128, 417, 36, 0x0E, 99), 0);
    EXPECT_TRUE(noCount.Found);
    EXPECT_EQ(noCount.Frames, 0);
    // "Info" is not a VBR header.
    EXPECT_FALSE(TMpegInfo::CheckXingHeader(h, XingFrame(kMp3_128, 417, 36, 0x0F, 99, "Info"), 0).Found);
    // The position is the frame start within the data.
    EXPECT_TRUE(TMpegInfo::CheckXingHeader(h, Garbage(7, 1) + XingFrame(kMp3_128, 417, 36, 1, 5), 7).Found);
}

TEST(MpegInfo, VbriHeader) {
    TMpegFrameHeader h = TMpegInfo::ParseFrameHeader(kMp3_128, 0);
    Bytes f = VbriFrame(kMp3_128, 417, 0x01020304);
    TVbrHeaderInfo info = TMpegInfo::CheckVbriHeader(h, f, 0);
    EXPECT_TRUE(info.Found);
    EXPECT_EQ(info.Frames, 0x01020304);
    EXPECT_EQ(info.FrameLength, 417);
    EXPECT_TRUE(TMpegInfo::CheckVbriHeader(h, Bytes(f.begin(), f.begin() + 54), 0).Found);
    EXPECT_FALSE(TMpegInfo::CheckVbriHeader(h, Bytes(f.begin(), f.begin() + 53), 0).Found);
    Bytes wrong = f;
    wrong[39] = 'J';
    EXPECT_FALSE(TMpegInfo::CheckVbriHeader(h, wrong, 0).Found);
}

TEST(MpegInfo, ConstantBitRateBehindTag) {
    // A tag whose data holds a header followed by a second one a frame later, but no third
    // sync: a false match that the scan must pass over.
    const Bytes decoy = AudioFrame(kMp3_128, 417) + kMp3_128 + Garbage(500, 2);
    const Bytes tag = Tag(3, 0, kmtest::Frame(3, "PRIV", S("x") + B({0}) + decoy));
    const int64_t t = static_cast<int64_t>(tag.size());
    // The first frame is padded (418 bytes), the others not; an ID3v1 block trails.
    const Bytes stream = tag + AudioFrame(Hdr(1, 3, 9, 0, true), 418) + Repeat(AudioFrame(kMp3_128, 417), 20) +
                         S("TAG") + Bytes(125, ' ');
    const int64_t size = static_cast<int64_t>(stream.size());
    auto a = Analyse(stream);
    ASSERT_EQ(a.code, 0);
    EXPECT_TRUE(a.info.Valid);
    EXPECT_EQ(a.info.FirstHeaderPosition, t);
    EXPECT_EQ(a.info.FileSize, size);
    EXPECT_EQ(a.info.Version, 1u);
    EXPECT_EQ(a.info.Layer, 3u);
    EXPECT_EQ(a.info.Bitrate, 128);
    EXPECT_EQ(a.info.Samplerate, 44100u);
    EXPECT_EQ(a.info.ChannelMode, 1);
    // The trailing tag counts as audio.
    EXPECT_EQ(a.info.Frames, (size - t) / 418);
    EXPECT_EQ(a.info.Frames, 21);
    EXPECT_EQ(a.info.Duration, (size - t) * 8 / 128000);
    EXPECT_FALSE(a.info.Vbr);
}

TEST(MpegInfo, LayerTwoUsesFactor144InEveryVersion) {
    // MPEG-2 Layer II at 64 kbit/s and 22050 Hz: 417-byte frames.
    const Bytes h = Hdr(2, 2, 8, 0);
    auto a = Analyse(Repeat(AudioFrame(h, 417), 12));
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.info.Frames, 12);
    EXPECT_EQ(a.info.Bitrate, 64);
    EXPECT_EQ(a.info.Samplerate, 22050u);
    // Frames built with half that length do not confirm each other.
    EXPECT_EQ(Analyse(Repeat(AudioFrame(h, 208), 24)).code, MPEGERR_NOFRAME);
}

TEST(MpegInfo, FreeFormatIsNeverAccepted) {
    // Padded free-format Layer I headers would otherwise give 4-byte frames that follow each
    // other back to back.
    auto a = Analyse(Repeat(Hdr(1, 1, 0, 0, true), 40));
    EXPECT_EQ(a.code, MPEGERR_NOFRAME);
    EXPECT_FALSE(a.info.Valid);
}

TEST(MpegInfo, VbrAverages) {
    struct Case {
        const char* what; Bytes header; int length; int x; int count; int total;
        uint16_t bitrate; int32_t duration;
    };
    const Case cases[] = {
        {"MPEG-1 Layer III", Hdr(1, 3, 9, 0), 417, 36, 201, 201, 127, 5},
        {"MPEG-2 Layer III mono, factor 72", Hdr(2, 3, 8, 0, false, 3), 208, 13, 50, 100, 126, 1},
        {"MPEG-2 Layer II, factor 144", Hdr(2, 2, 8, 0), 417, 21, 30, 30, 61, 1},
        {"MPEG-1 Layer I, factor 48", Hdr(1, 1, 4, 0, false, 0), 136, 36, 100, 100, 123, 0},
    };
    for (const auto& c : cases) {
        Bytes s = XingFrame(c.header, c.length, c.x, 0x0F, static_cast<uint32_t>(c.count)) +
                  Repeat(AudioFrame(c.header, c.length), c.total - 1);
        TMpegInfo info;
        info.Duration = 77;
        TMemoryStream stream(s);
        ASSERT_EQ(info.ReadFromStream(stream), 0) << c.what;
        EXPECT_TRUE(info.Vbr) << c.what;
        EXPECT_EQ(info.Frames, c.count) << c.what;
        EXPECT_EQ(info.Bitrate, c.bitrate) << c.what;
        EXPECT_EQ(info.Duration, c.duration) << c.what;
        EXPECT_EQ(info.FirstHeaderPosition, 0) << c.what;
    }
}

TEST(MpegInfo, InfoTagCountsAsConstantBitRate) {
    auto a = Analyse(XingFrame(kMp3_128, 417, 36, 0x0F, 3, "Info") + Repeat(AudioFrame(kMp3_128, 417), 9));
    ASSERT_EQ(a.code, 0);
    EXPECT_FALSE(a.info.Vbr);
    EXPECT_EQ(a.info.Frames, 10);
    EXPECT_EQ(a.info.Bitrate, 128);
}

TEST(MpegInfo, XingFrameNeedsConfirmationVbriFrameDoesNot) {
    const Bytes xing = XingFrame(kMp3_128, 417, 36, 0x0F, 100);
    EXPECT_EQ(Analyse(xing + Garbage(2000, 3)).code, MPEGERR_NOFRAME);

    // A VBRI frame is taken on its own; the following header only has to lie in the stream.
    const Bytes vbri = VbriFrame(kMp3_128, 417, 1000);
    auto a = Analyse(Garbage(30, 4) + vbri + Garbage(4, 5));
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.info.FirstHeaderPosition, 30);
    EXPECT_TRUE(a.info.Vbr);
    EXPECT_EQ(a.info.Frames, 1000);
    EXPECT_EQ(a.info.Bitrate, 0);     // 4 bytes of audio behind the frame
    EXPECT_EQ(a.info.Duration, 0);    // untouched while the average is 0
    EXPECT_EQ(Analyse(Garbage(30, 4) + vbri + Garbage(3, 5)).code, MPEGERR_NOFRAME);
}

TEST(MpegInfo, ZeroFrameCountFails) {
    TMpegInfo info;
    {
        TMemoryStream cbr(Repeat(AudioFrame(kMp3_128, 417), 30));
        ASSERT_EQ(info.ReadFromStream(cbr), 0);
    }
    ASSERT_EQ(info.Frames, 30);
    // MPEG-2 Layer III mono at 22050 Hz whose Xing header has no frame count.
    const Bytes h = Hdr(2, 3, 8, 0, false, 3, true, 0x08);
    TMemoryStream vbr(XingFrame(h, 208, 13, 0x0E, 77) + Repeat(AudioFrame(h, 208), 5));
    EXPECT_EQ(info.ReadFromStream(vbr), MPEGERR_NOFRAMECOUNT);
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.FirstHeaderPosition, -1);
    EXPECT_EQ(info.FileSize, 208 * 6);
    // The header facts are taken over ...
    EXPECT_EQ(info.Version, 2u);
    EXPECT_EQ(info.Samplerate, 22050u);
    EXPECT_EQ(info.ChannelMode, 3);
    EXPECT_TRUE(info.Protection);
    EXPECT_TRUE(info.Copyright);
    // ... the rest stays as the earlier analysis left it.
    EXPECT_EQ(info.Bitrate, 128);
    EXPECT_EQ(info.Frames, 30);
    EXPECT_EQ(info.Duration, 417 * 30 * 8 / 128000);
    EXPECT_FALSE(info.Vbr);
}

TEST(MpegInfo, FollowingHeadersMustLieInTheStream) {
    const Bytes two = Repeat(AudioFrame(kMp3_128, 417), 2);
    // The third sync needs only its two bytes: p3 + 3 may equal the size.
    auto three = Analyse(two + B({0xFF, 0xFB, 0x90}));
    EXPECT_EQ(three.code, 0);
    EXPECT_EQ(three.info.Frames, 2);
    EXPECT_EQ(Analyse(two + B({0xFF, 0xFB})).code, MPEGERR_NOFRAME);
    // A second header that is followed by garbage instead of a third sync.
    EXPECT_EQ(Analyse(two + B({0xFF, 0x00, 0x90, 0x64}) + Garbage(900, 6)).code, MPEGERR_NOFRAME);
}

TEST(MpegInfo, ShortAndNonMpegStreams) {
    const Bytes sync = B({0xFF, 0xFB, 0x90});
    for (size_t n = 0; n <= 3; ++n) {
        TMpegInfo info;
        info.Bitrate = 99;
        TMemoryStream s(Bytes(sync.begin(), sync.begin() + static_cast<long>(n)));
        EXPECT_EQ(info.ReadFromStream(s), MPEGERR_NOFRAME) << n;
        EXPECT_EQ(info.FileSize, static_cast<int64_t>(n));
        EXPECT_EQ(info.FirstHeaderPosition, -1);
        EXPECT_FALSE(info.Valid);
        EXPECT_EQ(info.Bitrate, 99);
    }
    std::string text;
    for (int i = 0; i < 400; ++i) text += "A plain text file, line " + std::to_string(i) + "\n";
    EXPECT_EQ(Analyse(S(text)).code, MPEGERR_NOFRAME);
}

TEST(MpegInfo, ScanStartsAtStreamPosition) {
    const Bytes s = Repeat(AudioFrame(kMp3_128, 417), 10);
    auto a = Analyse(s, 1);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.info.FirstHeaderPosition, 417);
    EXPECT_EQ(a.info.FileSize, 4170);
    EXPECT_EQ(a.info.Frames, 9);
}

// The checks for a VBR header see the 512-byte window when the frame and the header after it
// lie inside it, otherwise only those bytes. A 48-byte MPEG-2 frame (16 kbit/s, 24000 Hz) has
// the VBRI frame count at 50..53, past its own end, so whether it is found depends on where
// the frame lies relative to the windows, which start every 508 bytes from the scan's start:
// all 54 bytes must lie in the window (p + 54 <= window end).
TEST(MpegInfo, WindowDecidesWhatVbrChecksSee) {
    const Bytes h = Hdr(2, 3, 2, 1);
    ASSERT_EQ(TMpegInfo::ParseFrameHeader(h, 0).FrameLength, 48);
    Bytes vbri = AudioFrame(h, 48);
    std::memcpy(vbri.data() + 36, "VBRI", 4);
    const Bytes count = B({0, 0, 0, 0, 0, 10});  // offsets 48..53: frame count 10
    struct Case { int64_t start, p; bool found; };
    const Case cases[] = {
        {0, 300, true}, {0, 458, true}, {0, 459, false}, {0, 507, false}, {0, 508, true},
        {0, 966, true}, {0, 967, false}, {0, 1016, true},
        {100, 558, true}, {100, 559, false}, {100, 608, true},
    };
    for (const auto& c : cases) {
        Bytes s = Bytes(static_cast<size_t>(c.p), 0) + vbri + count + Bytes(1200, 0);
        auto a = Analyse(s, c.start);
        EXPECT_EQ(a.code, c.found ? 0 : MPEGERR_NOFRAME) << c.start << " " << c.p;
        if (c.found) {
            EXPECT_EQ(a.info.FirstHeaderPosition, c.p);
            EXPECT_EQ(a.info.Frames, 10);
        }
    }
}

TEST(MpegInfo, LongScanReadsEachByteOnce) {
    // False syncs everywhere (valid headers with nothing a frame later), and the real stream
    // starting just before a multiple of 64 KiB.
    Bytes noise = Garbage(200000, 7);
    for (size_t i = 100; i + 4 < noise.size(); i += 97) std::memcpy(noise.data() + i, kMp3_128.data(), 4);
    const int64_t start = 65536 * 2 - 2;
    Bytes s = Bytes(noise.begin(), noise.begin() + start) + Repeat(AudioFrame(kMp3_128, 417), 5);
    TReadCountingStream stream(s);
    TMpegInfo info;
    ASSERT_EQ(info.ReadFromStream(stream), 0);
    EXPECT_EQ(info.FirstHeaderPosition, start);
    EXPECT_EQ(info.Frames, 5);
    EXPECT_LE(stream.BytesRead, static_cast<int64_t>(s.size()));

    TReadCountingStream none(noise);
    EXPECT_EQ(info.ReadFromStream(none), MPEGERR_NOFRAME);
    EXPECT_LE(none.BytesRead, static_cast<int64_t>(noise.size()));
}

TEST(MpegInfo, ReadFromFileFailures) {
    TempDir dir;
    TMpegInfo info;
    info.FileSize = 77;
    info.FirstHeaderPosition = 5;
    EXPECT_EQ(info.ReadFromFile((dir.Path / "missing.mp3").string()), TAGERR_NOFILE);
    EXPECT_EQ(info.ReadFromFile(dir.Path.string()), TAGERR_NOFILE);
    EXPECT_EQ(info.FileSize, 77);
    EXPECT_EQ(info.FirstHeaderPosition, 5);

    const std::string file = dir.File("a.mp3", Repeat(AudioFrame(kMp3_128, 417), 3));
    EXPECT_EQ(info.ReadFromFile(file), 0);
    EXPECT_EQ(info.FileSize, 1251);
    if (geteuid() != 0) {  // root reads anything
        ::chmod(file.c_str(), 0);
        TMpegInfo locked;
        EXPECT_EQ(locked.ReadFromFile(file), TAGERR_OPENREAD);
        EXPECT_EQ(locked.FileSize, 0);
    }
}

TEST(MpegInfo, CorpusFiles) {
    struct Case {
        const char* file; ResultCode code; uint32_t version; uint8_t channelMode; uint16_t bitrate;
        uint32_t samplerate; int32_t frames; int32_t duration; bool vbr; int64_t first;
    };
    const Case cases[] = {
        // CBR behind an ID3v2 tag.
        {"mutagen/silence-44-s.mp3", TAGERR_NONE, 1, 1, 32, 44100, 144, 3, false, 1314},
        // Garbage before the first frame, which carries an Info tag (mono, offset 21).
        {"taglib/garbage.mp3", TAGERR_NONE, 1, 3, 64, 44100, 28, 0, false, 2255},
        // LAME Xing: 4 frames, average of 1669 bytes.
        {"mutagen/lame.mp3", TAGERR_NONE, 1, 1, 127, 44100, 4, 0, true, 0},
        // MPEG-2 and MPEG-2.5 Layer III Xing files: factor 72.
        {"mutagen/silence-44-s-mpeg2.mp3", TAGERR_NONE, 2, 1, 17, 24000, 157, 3, true, 0},
        {"mutagen/silence-44-s-mpeg25.mp3", TAGERR_NONE, 3, 1, 8, 12000, 80, 4, true, 0},
        // VBRI file cut short: the announced frames make an average below 1 kbit/s.
        {"mutagen/vbri.mp3", TAGERR_NONE, 1, 0, 0, 44100, 8506, 0, true, 1007},
        // Xing header with a frame count of 0.
        {"mutagen/bad-xing.mp3", MPEGERR_NOFRAMECOUNT, 1, 1, 0, 44100, 0, 0, false, -1},
        {"mutagen/emptyfile.mp3", MPEGERR_NOFRAME, 0, 0, 0, 0, 0, 0, false, -1},
        {"mutagen/too-short.mp3", MPEGERR_NOFRAME, 0, 0, 0, 0, 0, 0, false, -1},
    };
    for (const auto& c : cases) {
        TMpegInfo info;
        const std::string path = SharedDir() + "/corpus/" + c.file;
        EXPECT_EQ(info.ReadFromFile(path), c.code) << c.file;
        EXPECT_EQ(info.Version, c.version) << c.file;
        EXPECT_EQ(info.ChannelMode, c.channelMode) << c.file;
        EXPECT_EQ(info.Bitrate, c.bitrate) << c.file;
        EXPECT_EQ(info.Samplerate, c.samplerate) << c.file;
        EXPECT_EQ(info.Frames, c.frames) << c.file;
        EXPECT_EQ(info.Duration, c.duration) << c.file;
        EXPECT_EQ(info.Vbr, c.vbr) << c.file;
        EXPECT_EQ(info.FirstHeaderPosition, c.first) << c.file;
        EXPECT_EQ(info.FileSize, static_cast<int64_t>(std::filesystem::file_size(path))) << c.file;
    }
}

// The sync is looked for many bytes at a time: a frame is found wherever it starts relative
// to those blocks, behind bytes that are 0xFF but no sync (FF FF ... FF 7F), and a sync in
// the very last bytes that can hold one is looked at too.
TEST(MpegInfo, SyncFoundAtEveryOffset) {
    const Bytes frames = Repeat(AudioFrame(kMp3_128, 417), 3);
    for (size_t offset = 0; offset < 80; ++offset) {
        SCOPED_TRACE(offset);
        Bytes lead(offset, 0xFF);
        if (offset > 0) lead.back() = 0x7F;
        auto a = Analyse(lead + frames);
        ASSERT_EQ(a.code, 0);
        EXPECT_EQ(a.info.FirstHeaderPosition, static_cast<int64_t>(offset));
    }
    // FF E0 as the last two bytes of the stream is a sync candidate that cannot be a frame.
    for (size_t n = 2; n < 70; ++n) {
        Bytes tail = Garbage(n, 9);
        tail[n - 2] = 0xFF;
        tail[n - 1] = 0xFB;
        EXPECT_EQ(Analyse(tail).code, MPEGERR_NOFRAME);
    }
}

// The search passes over syncs whose header bytes name no frame; every header the parser
// accepts must still be stopped at: each second and third header byte behind a sync, in a
// run of three frames after bytes that hold syncs of every kind the search passes over.
TEST(MpegInfo, SearchStopsAtEveryHeaderTheParserAccepts) {
    Bytes lead;
    for (int b1 = 0xE0; b1 <= 0xFF; ++b1)
        for (int b2 : {0x00, 0xF0, 0x9C, 0x9D})  // free, forbidden, reserved sample rates
            lead = lead + B({0xFF, b1, b2, 0x40});
    for (int b1 : {0xE8, 0xE9, 0xF8, 0xF9, 0xF0, 0xF1})  // reserved version, reserved layer
        lead = lead + B({0xFF, b1, 0x90, 0x40});
    ASSERT_EQ(Analyse(lead).code, MPEGERR_NOFRAME);
    int accepted = 0;
    for (int b1 = 0xE0; b1 <= 0xFF; ++b1) {
        for (int b2 = 0; b2 <= 0xFF; ++b2) {
            for (int mode : {0x00, 0xC0}) {  // stereo, mono: Layer II allows some rates only with one
                const Bytes header = B({0xFF, b1, b2, mode});
                const TMpegFrameHeader h = TMpegInfo::ParseFrameHeader(header, 0);
                if (!h.Valid) continue;
                ++accepted;
                const auto a = Analyse(lead + Repeat(AudioFrame(header, h.FrameLength), 3));
                ASSERT_EQ(a.code, 0) << std::hex << b1 << " " << b2 << " " << mode;
                ASSERT_EQ(a.info.FirstHeaderPosition, static_cast<int64_t>(lead.size()))
                    << std::hex << b1 << " " << b2 << " " << mode;
            }
        }
    }
    EXPECT_GT(accepted, 1000);
}

TEST(MpegInfo, PlayTimeText) {
    const std::pair<int, const char*> times[] = {{0, "0:00"}, {7, "0:07"}, {65, "1:05"}, {187, "3:07"}, {3600, "60:00"}, {4512, "75:12"}};
    for (const auto& [seconds, text] : times) EXPECT_EQ(PlayTimeText(seconds), text) << seconds;
}
