// The steps that the stream writer (TagWriter.cpp) and the file writer (TagFile.cpp) share:
// turning a tag into bytes and deciding where they go (TTagPlan), learning how long the old
// tag is, and overwriting it in place.
#pragma once

#include <exception>
#include <string>

#include "ID3v2Tag.h"

namespace klingmark::render {

// The largest tag body (everything after the header) a syncsafe size field can hold.
constexpr int64_t kMaxTagBody = (int64_t{1} << 28) - 1;
// A write goes in place only when the old tag has more than this many bytes to spare.
constexpr int64_t kInPlaceSpare = 30;

// The header ("ID3", version, revision, flags, size 0) and the frames in list order, with
// the unsynchronisation the tag asks for.
TBuffer BuildTag(TID3v2Tag& tag);

// A tag turned into the bytes that go in front of the audio, and where they go: the one
// place that knows the in-place rule and the padding. The writers only place the bytes:
// in place they overwrite the old tag, otherwise they write Bytes, Padding zero bytes and
// the AudioLength bytes that stood behind the old tag.
class TTagPlan {
public:
    // Renders the header and the frames (BuildTag). A tag without frames is given a title of
    // one space first: a tag holds at least one frame.
    explicit TTagPlan(TID3v2Tag& tag);

    // Learns the old tag at the start of stream and decides: the new tag goes in place when
    // padding is on, the old tag has more than kInPlaceSpare bytes to spare and its size fits
    // the size field. False when the stream's header could not be read (see LearnOldSize).
    bool Measure(TStream& stream);
    // The padding and the size, for the tag object as well, and the size field of Bytes.
    // In place the padding fills the old tag up; otherwise it is ComputePadding of the tag,
    // the audio and v1Length (an ID3v1 trailer behind the audio counts a second time), or
    // none when padding is off. TAGERR_OTHER (with error) when the size field cannot hold
    // the tag.
    ResultCode Fit(int64_t v1Length, std::string& error);

    int64_t TagLength() const { return static_cast<int64_t>(Bytes.size()); }
    // The whole new content of a rewrite.
    int64_t NewLength() const { return TagLength() + Padding + AudioLength; }

    TBuffer Bytes;            // header and frames, without the padding
    int64_t OldSize = 0;      // the old tag as stored, 0 when there is none
    int64_t AudioLength = 0;  // everything behind the old tag
    bool InPlace = false;
    int32_t Padding = 0;

private:
    TID3v2Tag& FTag;
};
void PutTagSize(TBuffer& tag, int32_t size);
void WriteZeros(TStream& stream, int64_t count);
// 128 when the last 128 bytes of the stream begin with "TAG".
int64_t V1TrailerLength(TStream& stream);
// The system's words for the failure just caught, when it left them in errno.
std::string Reason(const std::exception& e);
// The system's reason for errno value error, in words.
std::string SystemReason(int error);
// A failed copy as a result code: a refused write 7, a short read 8, anything else 12.
ResultCode CodeOfCopy(const std::exception_ptr& failure);
// Overwrites the old tag (oldSize bytes) with tag and zero bytes up to oldSize, in one write,
// so that the file never holds a mix of the two tags nor old frames in the new padding. The
// bytes overwritten are kept and put back when the write is refused halfway. Returns 0,
// TAGERR_WRITE (old tag put back) or TAGERR_OTHER (not read).
// old: the file's first min(oldSize, size) bytes when the caller has read them already.
ResultCode WriteInPlace(TStream& stream, const TBuffer& tag, int64_t oldSize, std::string& error,
                        const TBuffer* old = nullptr);
// The length of the tag at the start of stream as stored, 0 when there is none: the header's
// size, but never more than the stream holds, and without the 10 bytes of a footer that the
// header announces but that are not a footer ("3DI" and the version): those stay in front of
// the audio. False when the header could not be read at all (not a short file: a failing
// read), where guessing "no tag" would put a second tag in front of the first. exists tells
// whether a tag header was found, pastEnd whether its size runs past the end of the stream.
bool LearnOldSize(TStream& stream, int64_t& oldSize, bool* exists = nullptr, bool* pastEnd = nullptr);

}  // namespace klingmark::render
