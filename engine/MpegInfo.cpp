// Finding the first genuine MPEG audio frame and deriving the stream facts.
//
// A candidate counts only when a second valid header begins exactly one frame length later
// and a third frame sync follows that, or when its frame carries a VBRI header. The scan
// runs from the first byte of the stream through any leading tag; the three-frame
// confirmation keeps it from stopping at sync-like bytes inside tag data.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>
#include <sys/stat.h>

#include "ID3v2Tag.h"

namespace klingmark {

namespace {

// Bit rates in kbit/s by index 1 to 14 (ISO/IEC 11172-3, ISO/IEC 13818-3).
constexpr int32_t kBitrates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 Layer I
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 Layers II, III
};

// Sample rates in Hz by version (1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5) and index 0 to 2.
constexpr int32_t kSamplerates[4][3] = {
    {0, 0, 0}, {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

constexpr uint8_t kVersionFromBits[4] = {3, 0, 2, 1};

// The analysis looks at the stream through windows of this size; whether a frame lies inside
// the current window decides which bytes count as available to the VBR header checks.
constexpr int64_t kWindow = 512;
// A window is refilled from the candidate whose four bytes reach its last byte, so
// consecutive full windows start this far apart.
constexpr int64_t kWindowStep = kWindow - 4;

// The bytes of the stream from a moving start position onwards, read in blocks: each byte is
// read from the stream once as the scan moves forward, whatever the analysis looks at around
// the current candidate. The first block is small, since most files have their first frame
// within a few kilobytes; blocks grow while the scan goes on through a large tag (pictures).
class TScanCache {
public:
    TScanCache(TStream& stream, int64_t streamSize, int64_t position)
        : FStream(stream), FSize(streamSize), FBase(position), FStreamPosition(position) {}

    // Makes [from, end) available and returns a pointer to from. Bytes before from are
    // dropped; from never moves backwards between calls. Throws EShortRead when the stream
    // delivers fewer bytes than its size promised.
    const uint8_t* Ensure(int64_t from, int64_t end) {
        // A stream that holds its bytes in memory is looked at in place.
        int64_t availableEnd = 0;
        if (const uint8_t* inMemory = FStream.View(from, end, availableEnd)) {
            FInView = true;
            FViewEnd = availableEnd;
            return inMemory;
        }
        FInView = false;
        if (from < FBase || end > FBase + FLength) Refill(from, end);
        return FBytes.get() + (from - FBase);
    }
    int64_t End() const { return FInView ? FViewEnd : FBase + FLength; }

private:
    static constexpr int64_t kFirstBlock = 16 * 1024;
    static constexpr int64_t kLargestBlock = 64 * 1024;

    void Refill(int64_t from, int64_t end) {
        int64_t keep = 0;
        if (from >= FBase && from < End()) keep = End() - from;
        const int64_t want = std::min(std::max(end - from, FBlock), FSize - from);
        FBlock = std::min(FBlock * 2, kLargestBlock);
        if (want > FCapacity) {
            // Not zero-filled: every byte handed out has been read.
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[static_cast<size_t>(want)]);
            if (keep > 0) std::memcpy(bigger.get(), FBytes.get() + (from - FBase), static_cast<size_t>(keep));
            FBytes = std::move(bigger);
            FCapacity = want;
        } else if (keep > 0) {
            std::memmove(FBytes.get(), FBytes.get() + (from - FBase), static_cast<size_t>(keep));
        }
        FBase = from;
        FLength = keep;
        if (FLength >= want) return;
        const int64_t readFrom = FBase + FLength;
        if (FStreamPosition != readFrom) FStreamPosition = FStream.Seek(readFrom);
        while (FLength < want) {
            const int64_t got = FStream.Read(FBytes.get() + FLength, want - FLength);
            if (got <= 0) break;
            FLength += got;
            FStreamPosition += got;
        }
        if (FBase + FLength < end) throw EShortRead("MPEG stream ends before its size");
    }

    TStream& FStream;
    int64_t FSize;
    int64_t FBase;
    int64_t FStreamPosition;
    std::unique_ptr<uint8_t[]> FBytes;
    int64_t FCapacity = 0;
    int64_t FLength = 0;
    int64_t FBlock = kFirstBlock;
    bool FInView = false;  // the last Ensure pointed into the stream's own bytes
    int64_t FViewEnd = 0;
};

}  // namespace

int32_t TMpegInfo::FrameSizeFactor(uint8_t version, uint8_t layer) {
    if (layer == 1) return 48;
    // A Layer II frame holds 1152 samples in every version, so it keeps 144 in MPEG-2 and
    // MPEG-2.5 too; only Layer III halves its frame (576 samples) there.
    if (layer == 2 || version == 1) return 144;
    return 72;
}

int32_t TMpegInfo::GetFrameLength(uint8_t version, uint8_t layer, int32_t bitrate, int32_t samplerate,
                                  bool padding) {
    if (samplerate == 0) return -2;
    const int64_t pad = padding ? 1 : 0;
    if (layer == 1) return static_cast<int32_t>((int64_t{12000} * bitrate / samplerate + pad) * 4);
    return static_cast<int32_t>(int64_t{FrameSizeFactor(version, layer)} * 1000 * bitrate / samplerate + pad);
}

TMpegFrameHeader TMpegInfo::ParseFrameHeader(std::span<const uint8_t> data, int64_t position) {
    TMpegFrameHeader h;
    if (position < 0 || position + 4 > static_cast<int64_t>(data.size())) return h;
    const uint8_t* b = data.data() + position;
    if (b[0] != 0xFF || b[1] < 0xE0) return h;

    h.Version = kVersionFromBits[(b[1] >> 3) & 3];
    h.Layer = static_cast<uint8_t>(4 - ((b[1] >> 1) & 3));
    h.Protection = (b[1] & 1) == 0;
    const int bitrateIndex = b[2] >> 4;
    const int samplerateIndex = (b[2] >> 2) & 3;
    h.Padding = (b[2] & 2) != 0;
    h.ChannelMode = static_cast<uint8_t>(b[3] >> 6);
    h.ModeExtension = static_cast<uint8_t>((b[3] >> 4) & 3);
    h.Copyright = (b[3] & 8) != 0;
    h.Original = (b[3] & 4) != 0;
    h.Emphasis = static_cast<uint8_t>(b[3] & 3);
    if (h.Version == 0 || h.Layer == 4) return h;

    // Free format (index 0) has no bit rate to derive a frame length from; 15 is forbidden.
    if (bitrateIndex == 0 || bitrateIndex == 15) return h;
    const int row = h.Version == 1 ? h.Layer - 1 : (h.Layer == 1 ? 3 : 4);
    h.Bitrate = kBitrates[row][bitrateIndex - 1];
    h.Samplerate = samplerateIndex < 3 ? kSamplerates[h.Version][samplerateIndex] : 0;

    if (h.Layer == 2) {
        const bool mono = h.ChannelMode == 3;
        switch (h.Bitrate) {
        case 32: case 48: case 56: case 80:
            if (!mono) return h;
            break;
        case 224: case 256: case 320: case 384:
            if (mono) return h;
            break;
        default: break;
        }
    }

    const int32_t length = GetFrameLength(h.Version, h.Layer, h.Bitrate, h.Samplerate, h.Padding);
    if (length < 1) return h;
    h.FrameLength = static_cast<uint16_t>(length);
    h.Valid = true;
    return h;
}

namespace {

// A candidate for a frame header: a frame sync (0xFF and a byte of at least 0xE0: eleven set
// bits) whose second byte names a version and a layer and whose third byte a bit rate other
// than free or forbidden and a sample rate. Every header ParseFrameHeader accepts is one;
// the rest of its checks are left to it. Reads b[0] to b[2].
constexpr bool IsHeaderCandidate(const uint8_t* b) {
    return b[0] == 0xFF && b[1] >= 0xE0 && (b[1] & 0x18) != 0x08 && (b[1] & 0x06) != 0 &&
           (b[2] & 0xF0) != 0xF0 && (b[2] & 0xF0) != 0 && (b[2] & 0x0C) != 0x0C;
}

// The first candidate i below n, n when there is none; data[n] and data[n + 1] must be
// readable. Many positions at a time: pictures in front of the audio are full of 0xFF bytes
// and of syncs that name no frame, and returning to the analysis for each of them costs
// more than the search.
size_t FindHeaderCandidateBytewise(const uint8_t* data, size_t i, size_t n) {
    for (; i < n; ++i)
        if (IsHeaderCandidate(data + i)) return i;
    return n;
}

#if defined(__x86_64__)
// The first candidate among the syncs found in a block that starts at data[i] (bit k of
// syncs: a sync at i + k), or SIZE_MAX.
size_t FirstCandidate(const uint8_t* data, size_t i, uint64_t syncs) {
    for (; syncs != 0; syncs &= syncs - 1) {
        const size_t at = i + static_cast<size_t>(__builtin_ctzll(syncs));
        if (IsHeaderCandidate(data + at)) return at;
    }
    return SIZE_MAX;
}

size_t FindHeaderCandidateSse2(const uint8_t* data, size_t n) {
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i e0 = _mm_set1_epi8(static_cast<char>(0xE0));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        const __m128i sync = _mm_and_si128(_mm_cmpeq_epi8(first, ff),
                                           _mm_cmpeq_epi8(_mm_max_epu8(second, e0), second));
        if (const int mask = _mm_movemask_epi8(sync))
            if (const size_t at = FirstCandidate(data, i, static_cast<unsigned>(mask)); at != SIZE_MAX) return at;
    }
    return FindHeaderCandidateBytewise(data, i, n);
}

__attribute__((target("avx2"))) inline uint64_t ByteMask(__m256i bytes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

// 0xFF at each of the 32 positions from p on whose byte is 0xFF and whose next byte is at
// least 0xE0, 0 elsewhere: a byte b at least 0xE0 is one with b | 0x1F == 0xFF, so a sync is a
// byte whose AND with that of its successor is 0xFF.
__attribute__((target("avx2"))) inline __m256i Syncs32(const uint8_t* p) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i both = _mm256_and_si256(first, _mm256_or_si256(second, _mm256_set1_epi8(0x1F)));
    return _mm256_cmpeq_epi8(both, _mm256_set1_epi8(static_cast<char>(0xFF)));
}

// 64 positions per step, with one branch that is nearly never taken in picture data: its
// 0xFF bytes are followed by 0x00 or by a marker below 0xE0 far more often than not.
__attribute__((target("avx2"))) size_t FindHeaderCandidateAvx2(const uint8_t* data, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i low = Syncs32(data + i);
        const __m256i high = Syncs32(data + i + 32);
        const __m256i any = _mm256_or_si256(low, high);
        if (__builtin_expect(_mm256_testz_si256(any, any), 1)) continue;
        if (const size_t at = FirstCandidate(data, i, ByteMask(low) | ByteMask(high) << 32); at != SIZE_MAX)
            return at;
    }
    return FindHeaderCandidateBytewise(data, i, n);
}

size_t FindHeaderCandidate(const uint8_t* data, size_t n) {
    static const auto search = __builtin_cpu_supports("avx2") ? FindHeaderCandidateAvx2 : FindHeaderCandidateSse2;
    return search(data, n);
}
#else
size_t FindHeaderCandidate(const uint8_t* data, size_t n) { return FindHeaderCandidateBytewise(data, 0, n); }
#endif

uint32_t BigEndian32(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

TVbrHeaderInfo TMpegInfo::CheckXingHeader(const TMpegFrameHeader& header, std::span<const uint8_t> data,
                                          int64_t position) {
    TVbrHeaderInfo info;
    // Behind the 4-byte header and the side information.
    const bool mono = header.ChannelMode == 3;
    const int64_t offset = header.Version == 1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    const int64_t x = position + offset;
    if (position < 0 || x + 12 > static_cast<int64_t>(data.size())) return info;
    const uint8_t* b = data.data() + x;
    if (std::memcmp(b, "Xing", 4) != 0) return info;
    info.Frames = (b[7] & 1) ? static_cast<int32_t>(BigEndian32(b + 8)) : 0;
    info.FrameLength = header.FrameLength;
    info.Found = true;
    return info;
}

TVbrHeaderInfo TMpegInfo::CheckVbriHeader(const TMpegFrameHeader& header, std::span<const uint8_t> data,
                                          int64_t position) {
    TVbrHeaderInfo info;
    if (position < 0 || position + 54 > static_cast<int64_t>(data.size())) return info;
    const uint8_t* b = data.data() + position;
    if (std::memcmp(b + 36, "VBRI", 4) != 0) return info;
    info.Frames = static_cast<int32_t>(BigEndian32(b + 50));
    info.FrameLength = header.FrameLength;
    info.Found = true;
    return info;
}

std::string PlayTimeText(int32_t seconds) {
    std::string s = std::to_string(seconds % 60);
    if (s.size() < 2) s.insert(0, 1, '0');
    return std::to_string(seconds / 60) + ":" + s;
}

ResultCode TMpegInfo::ReadFromFile(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return TAGERR_NOFILE;
    try {
        TFileStream stream(fileName, TFileMode::Read);
        return ReadFromStream(stream);
    } catch (...) {
        return TAGERR_OPENREAD;
    }
}

ResultCode TMpegInfo::ReadFromStream(TStream& stream) {
    try {
        const int64_t start = stream.Position();
        const int64_t size = stream.Size();
        Valid = false;
        FirstHeaderPosition = -1;
        FileSize = size;

        TScanCache cache(stream, size, start);
        TMpegFrameHeader first;
        TVbrHeaderInfo vbr;
        int64_t accepted = -1;

        // Examines the candidate at p, whose first two bytes are a frame sync.
        auto confirm = [&](int64_t p) -> bool {
            const uint8_t* d = cache.Ensure(p, p + 4);
            TMpegFrameHeader h1 = ParseFrameHeader(std::span<const uint8_t>(d, 4), 0);
            if (!h1.Valid) return false;
            const int64_t length1 = h1.FrameLength;
            const int64_t p2 = p + length1;
            if (p2 + 3 >= size) return false;

            // The 512-byte window holding p; a frame that ends inside it together with the
            // following header is looked at in the window, any other one on its own bytes.
            const int64_t windowStart = start + (p - start) / kWindowStep * kWindowStep;
            const int64_t windowEnd = windowStart + std::min(kWindow, size - windowStart);
            const int64_t frameEnd = p2 + 4;
            const int64_t available = frameEnd <= windowEnd ? windowEnd : frameEnd;
            d = cache.Ensure(p, available);
            const std::span<const uint8_t> frame(d, static_cast<size_t>(available - p));

            TVbrHeaderInfo found = CheckXingHeader(h1, frame, 0);
            if (!found.Found) {
                found = CheckVbriHeader(h1, frame, 0);
                if (found.Found) {
                    first = h1;
                    vbr = found;
                    return true;
                }
            }
            TMpegFrameHeader h2 = ParseFrameHeader(frame, length1);
            if (!h2.Valid) return false;
            const int64_t p3 = p2 + h2.FrameLength;
            if (p3 + 3 > size) return false;
            d = cache.Ensure(p, p3 + 2);
            if (d[p3 - p] != 0xFF || d[p3 - p + 1] < 0xE0) return false;
            first = h1;
            vbr = found;
            return true;
        };

        int64_t p = start;
        while (p + 3 < size && accepted < 0) {
            const uint8_t* d = cache.Ensure(p, p + 4);
            // Candidates whose four bytes are all in the cache: q + 3 < End().
            const int64_t limit = std::min(cache.End(), size) - 3;
            // limit + 2 < End(): the two bytes after the last candidate are in the cache as well.
            const int64_t q = p + static_cast<int64_t>(FindHeaderCandidate(d, static_cast<size_t>(limit - p)));
            if (q == limit) {
                p = limit;
                continue;
            }
            if (confirm(q)) accepted = q;
            p = q + 1;
        }
        if (accepted < 0) return MPEGERR_NOFRAME;

        Version = first.Version;
        Layer = first.Layer;
        Protection = first.Protection;
        Samplerate = static_cast<uint32_t>(first.Samplerate);
        ChannelMode = first.ChannelMode;
        ModeExtension = first.ModeExtension;
        Copyright = first.Copyright;
        Original = first.Original;
        Emphasis = first.Emphasis;

        if (vbr.Found) {
            // Without a frame count the average bit rate is undefined.
            if (vbr.Frames == 0) return MPEGERR_NOFRAMECOUNT;
            const int64_t behind = size - accepted - vbr.FrameLength;
            const double average = static_cast<double>(behind) * (Samplerate / 1000.0) /
                                   (static_cast<double>(vbr.Frames) * FrameSizeFactor(first.Version, first.Layer));
            // Only a damaged header gives an average outside 16 bits; it is kept modulo 2^16.
            Bitrate = static_cast<uint16_t>(static_cast<int64_t>(std::trunc(average)));
            Vbr = true;
            if (Bitrate != 0) Duration = static_cast<int32_t>(behind * 8 / (int64_t{Bitrate} * 1000));
            Frames = vbr.Frames;
        } else {
            Frames = static_cast<int32_t>((size - accepted) / first.FrameLength);
            Bitrate = static_cast<uint16_t>(first.Bitrate);
            Vbr = false;
            if (Bitrate != 0) Duration = static_cast<int32_t>((size - accepted) * 8 / (int64_t{Bitrate} * 1000));
        }
        Valid = true;
        FirstHeaderPosition = accepted;
        return TAGERR_NONE;
    } catch (...) {
        return TAGERR_OPENREAD;
    }
}

}  // namespace klingmark
