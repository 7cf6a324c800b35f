// Reading an ID3v2 tag: header, extended header, whole-tag unsynchronisation, frame area.
#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "ID3v2Tag.h"

namespace klingmark {

uint32_t SyncsafeToInt(const uint8_t b[4]) {
    // Bit 7 of each byte is deliberately not cleared: 00 00 01 80 gives 128.
    return (uint32_t{b[0]} << 21) | (uint32_t{b[1]} << 14) | (uint32_t{b[2]} << 7) | b[3];
}

void IntToSyncsafe(uint32_t value, uint8_t b[4]) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>((value >> (21 - 7 * i)) & 0x7F);
}

TID3v2Tag::TID3v2Tag() = default;
TID3v2Tag::~TID3v2Tag() = default;

void TID3v2Tag::ClearTag() {
    Frames.clear();
    Exists = false;
    Version = 3;
    Revision = 0;
    FlagUnsynchronisation = false;
    FlagCompression = false;
    FlagExtendedHeader = false;
    FlagFooter = false;
    Size = 0;
    PaddingSize = 0;
    PaddingEnabled = true;
    UnreadData = false;
    UnreadLength = 0;
    FFrameAreaStart = FFrameAreaEnd = 0;
    FExtendedHeaderPastArea = false;
}

namespace {

// Whether any of the n bytes is not zero. Padding is kilobytes long in most tags: it is
// looked at 64 bytes at a time, ORed together as words (which the compiler vectorises).
bool AnyNonZero(const uint8_t* bytes, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t words[8];
        std::memcpy(words, bytes + i, sizeof words);
        uint64_t any = 0;
        for (uint64_t w : words) any |= w;
        if (any != 0) return true;
    }
    return std::any_of(bytes + i, bytes + n, [](uint8_t b) { return b != 0; });
}

}  // namespace

bool TID3v2Tag::HoldsData(TStream& stream, int64_t from, int64_t to) {
    to = std::min(to, stream.Size());
    if (from >= to) return false;
    int64_t availableEnd = 0;
    if (const uint8_t* bytes = stream.View(from, to, availableEnd))
        return AnyNonZero(bytes, static_cast<size_t>(to - from));
    uint8_t chunk[16384];
    stream.Seek(from);
    while (from < to) {
        const int64_t n = stream.Read(chunk, std::min<int64_t>(to - from, sizeof chunk));
        if (n <= 0) break;
        if (AnyNonZero(chunk, static_cast<size_t>(n))) return true;
        from += n;
    }
    return false;
}

ResultCode TID3v2Tag::ReadFromFile(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return TAGERR_NOFILE;
    try {
        TFileStream stream(fileName, TFileMode::Read);
        return ReadFromStream(stream);
    } catch (...) {
        return TAGERR_OPENREAD;
    }
}

namespace {
// Up to this size a frame area is read in one piece even when its images are not wanted:
// one read costs less than a read per frame.
constexpr int64_t kWholeAreaRead = 64 * 1024;
}  // namespace

ResultCode TID3v2Tag::ReadFromStream(TStream& stream, TImageBytes images) {
    ClearTag();
    ResultCode code = ReadHeader(stream);
    if (!Exists || code != TAGERR_NONE) return code;
    try {
        if (FExtendedHeaderPastArea) {
            // Nothing is read as frames, so whatever the tag holds after its header is unread.
            TMemoryStream noFrames;
            const ResultCode framesRead = ReadFrames(0, noFrames);
            UnreadLength = std::max<int64_t>(0, FFrameAreaEnd - 10);
            UnreadData = HoldsData(stream, 10, FFrameAreaEnd);
            return framesRead;
        }
        int64_t areaLength = FFrameAreaEnd - FFrameAreaStart;
        stream.Seek(FFrameAreaStart);
        // Checked before allocating: a tag that claims more than the file holds fails here
        // without reserving its declared size. An unsynchronised tag is no exception: the
        // bytes behind a short file's tag are audio, not frames or padding.
        if (areaLength > stream.Remaining()) return TAGERR_TAGPASTEND;
        if (Version != 4 && FlagUnsynchronisation) {
            TMemoryStream frameStream;
            DecodeUnsynchronisedBody(stream, frameStream);
            return ReadFrames(0, frameStream);
        }
        int64_t availableEnd = 0;
        if (const uint8_t* inMemory = stream.View(FFrameAreaStart, FFrameAreaEnd, availableEnd)) {
            TByteViewStream frameStream(inMemory, areaLength);
            return ReadFrames(0, frameStream, images);
        }
        // Without the images of pictures a large area is read frame by frame, so that the
        // images are passed over instead of read.
        if (images == TImageBytes::Skipped && areaLength > kWholeAreaRead) {
            TWindowStream frameStream(stream, FFrameAreaStart, FFrameAreaEnd);
            return ReadFrames(0, frameStream, images);
        }
        // The area is read in one piece and not cleared first: on a library, clearing and
        // first-touching these pages cost more than reading them.
        auto area = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(areaLength));
        stream.ReadExactly(area.get(), areaLength);
        TByteViewStream frameStream(area.get(), areaLength);
        return ReadFrames(0, frameStream, images);
    } catch (...) {
        return TAGERR_OPENREAD;
    }
}

ResultCode TID3v2Tag::ReadHeader(TStream& stream) {
    try {
        uint8_t h[10];
        stream.Seek(0);
        stream.ReadExactly(h, 10);
        if (h[0] != 'I' || h[1] != 'D' || h[2] != '3') return TAGERR_NOTAG;
        if (h[3] < 2 || h[3] > 4) return TAGERR_VERSION;
        Size = static_cast<int32_t>(SyncsafeToInt(h + 6) + 10);
        Exists = true;
        const uint8_t flags = h[5];
        FlagUnsynchronisation = flags & 0x80;
        FlagCompression = h[3] == 2 && (flags & 0x40);
        FlagExtendedHeader = h[3] != 2 && (flags & 0x40);
        FlagFooter = h[3] == 4 && (flags & 0x10);
        if (FlagFooter) Size += 10;
        Version = h[3];
        Revision = h[4];
        FFrameAreaStart = 10;
        FFrameAreaEnd = FlagFooter ? int64_t{Size} - 10 : int64_t{Size};
        if (FlagExtendedHeader) {
            uint8_t e[4];
            stream.ReadExactly(e, 4);
            // Read as unsigned. An extended header that would end beyond the frame area
            // leaves no frame area at all, so nothing outside the tag is taken for frames;
            // the reader then counts the whole tag as unread.
            uint64_t end;
            if (Version == 4) {
                uint64_t extSize = (uint64_t{e[0]} << 21) + (uint64_t{e[1]} << 14) + (uint64_t{e[2]} << 7) + e[3];
                end = extSize < 4 ? UINT64_MAX : 10 + extSize;
            } else {
                uint64_t extSize = (uint64_t{e[0]} << 24) | (uint64_t{e[1]} << 16) | (uint64_t{e[2]} << 8) | e[3];
                end = 14 + extSize;
            }
            FExtendedHeaderPastArea = end > static_cast<uint64_t>(std::max<int64_t>(FFrameAreaEnd, 0));
            FFrameAreaStart = FExtendedHeaderPastArea ? FFrameAreaEnd : static_cast<int64_t>(end);
            stream.Seek(FFrameAreaStart);
        }
        return FlagCompression ? TAGERR_COMPRESSION : TAGERR_NONE;
    } catch (const EShortRead&) {
        return TAGERR_READ;
    } catch (...) {
        return TAGERR_OTHER;
    }
}

void TID3v2Tag::DecodeUnsynchronisedBody(TStream& source, TMemoryStream& target) {
    int64_t wanted = std::max<int64_t>(0, FFrameAreaEnd - source.Position());
    int64_t n = std::min(wanted, source.Remaining());
    TBuffer raw(static_cast<size_t>(n));
    n = source.Read(raw.data(), n);
    target.Bytes() = RemoveUnsynchronisation(raw.data(), static_cast<size_t>(std::max<int64_t>(n, 0)));
    target.Seek(0, TSeekOrigin::End);
    target.Truncate();
}

ResultCode TID3v2Tag::ReadFrames(int32_t startPosition, TStream& frameStream, TImageBytes images) {
    PaddingEnabled = false;
    UnreadData = false;
    UnreadLength = 0;
    const int idLen = Version == 2 ? 3 : 4;
    try {
        frameStream.Seek(startPosition);
        Frames.clear();
        const int64_t end = frameStream.Size();
        while (frameStream.Position() < end) {
            int64_t start = frameStream.Position();
            char id[4] = {};
            bool isFrame = end - start >= idLen;
            if (isFrame) {
                frameStream.ReadExactly(id, idLen);
                isFrame = std::all_of(id, id + idLen, IsFrameIdChar);
            }
            if (!isFrame) {
                PaddingSize = static_cast<int32_t>(end - start);
                PaddingEnabled = true;
                UnreadLength = end - start;
                UnreadData = HoldsData(frameStream, start, end);
                break;
            }
            auto frame = std::make_unique<TID3v2Frame>(std::string(id, idLen),
                                                       static_cast<TID3v2FrameVersions>(Version));
            frame->LoadFromStream(frameStream, images);
            frame->ForceUnicode = ForceUnicode;
            Frames.push_back(std::move(frame));
        }
        return TAGERR_NONE;
    } catch (const EShortRead&) {
        return TAGERR_READ;
    } catch (...) {
        return TAGERR_OTHER;
    }
}

std::string TID3v2Tag::GetFrameIDString(TFrameIDs kind) const {
    if (Version < 2 || Version > 4 || kind >= kFrameKindCount) return "";
    return ID3v2KnownFrames[kind].Identifiers[Version];
}

int32_t TID3v2Tag::FindFrameIndex(TFrameIDs kind) const {
    const std::string id = GetFrameIDString(kind);
    for (size_t i = 0; i < Frames.size(); ++i)
        if (Frames[i]->IDString == id) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace klingmark
