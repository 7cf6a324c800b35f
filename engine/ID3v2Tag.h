// The ID3v2 tag of one file: header facts and the owned, ordered list of raw frames;
// reading, writing and removal, the 18 field accessors, and the genre table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ID3v2Frames.h"
#include "MpegInfo.h"
#include "ResultCodes.h"
#include "Streams.h"

namespace klingmark {

uint32_t SyncsafeToInt(const uint8_t bytes[4]);
// Values of 2^28 and more lose their high bits.
void IntToSyncsafe(uint32_t value, uint8_t bytes[4]);

// The first name "TagTemp.t" + upper-case hexadecimal counter of at least two digits (00, 01,
// ... FF, 100, ...) in the temporary folder (TMPDIR, else /tmp) under which nothing exists,
// not even a dangling symbolic link. The writer claims its own files by exclusive creation.
std::string GetTempTagFileName();
// 2048 - (n mod 2048): the padding that brings n up to the next multiple of 2048 (1..2048).
int32_t ComputePadding(int64_t n);

using TFrameList = std::vector<std::unique_ptr<TID3v2Frame>>;

// What a write or a removal tells besides its result code.
struct TWriteReport {
    std::string Error;     // what the system reported for the failure, in words
    std::string KeptTemp;  // a temporary file kept because it holds data the file could not
                           // take (the complete new content, or the audio); else empty
};

class TID3v2Tag {
public:
    TID3v2Tag();
    virtual ~TID3v2Tag();
    TID3v2Tag(const TID3v2Tag&) = delete;
    TID3v2Tag& operator=(const TID3v2Tag&) = delete;
    // A tag read elsewhere (under a file's lock) can be handed over whole.
    TID3v2Tag(TID3v2Tag&&) = default;
    TID3v2Tag& operator=(TID3v2Tag&&) = default;

    TFrameList Frames;
    bool Exists = false;
    uint8_t Version = 3;
    uint8_t Revision = 0;
    bool FlagUnsynchronisation = false;
    bool FlagCompression = false;
    bool FlagExtendedHeader = false;
    bool FlagFooter = false;
    int32_t Size = 0;
    int32_t PaddingSize = 0;
    bool PaddingEnabled = false;
    bool ForceUnicode = true;
    // Set by reading, when the read returned 0 but the frame area holds bytes other than zero
    // that were not read as frames: behind the first identifier that is no frame identifier
    // (or in a tail too short for one), or anywhere after the header when the extended header
    // claims to run past the frame area. Writing the tag back would drop those bytes.
    bool UnreadData = false;
    // How many bytes of the frame area were not read as frames (the padding as read, or the
    // whole area after the header when the extended header runs past it).
    int64_t UnreadLength = 0;

    void ClearTag();

    // ---- reading ----
    ResultCode ReadFromFile(const std::string& fileName);
    // With TImageBytes::Skipped the images of pictures are not kept (see TID3v2Frame::Unheld):
    // for listing a tag, never for editing it.
    ResultCode ReadFromStream(TStream& stream, TImageBytes images = TImageBytes::Held);
    ResultCode ReadHeader(TStream& stream);
    ResultCode ReadFrames(int32_t startPosition, TStream& frameStream, TImageBytes images = TImageBytes::Held);
    // Reads the frame area from source's position and writes it to target without the
    // bytes inserted by unsynchronisation.
    void DecodeUnsynchronisedBody(TStream& source, TMemoryStream& target);

    std::string GetFrameIDString(TFrameIDs kind) const;
    int32_t FindFrameIndex(TFrameIDs kind) const;
    int32_t FindDescribedFrameIndex(TFrameIDs kind, const std::string& language,
                                    const std::u16string& description) const;

    // ---- writing ----
    // Each with a report for a caller that wants to say why a write failed, and what it kept.
    ResultCode WriteToFile(const std::string& fileName);
    ResultCode WriteToFile(const std::string& fileName, TWriteReport& report);
    ResultCode WriteToStream(TStream& stream);
    ResultCode WriteToStream(TStream& stream, TWriteReport& report);
    ResultCode RemoveFromFile(const std::string& fileName);
    ResultCode RemoveFromFile(const std::string& fileName, TWriteReport& report);
    ResultCode RemoveFromStream(TStream& stream);
    ResultCode RemoveFromStream(TStream& stream, TWriteReport& report);

    // ---- field accessors ----
    std::u16string GetFrameText(TFrameIDs kind) const;
    void SetFrameText(TFrameIDs kind, const std::u16string& value);
    std::u16string GetDescribedText(TFrameIDs kind, const std::string& language,
                                    const std::u16string& description) const;
    void SetDescribedText(TFrameIDs kind, std::string language, const std::u16string& description,
                          const std::u16string& value);
    static std::u16string EncodeGenre(const std::u16string& value);
    static std::u16string DecodeGenre(const std::u16string& stored);

    std::u16string GetTitle() const;
    void SetTitle(const std::u16string& value);
    std::u16string GetArtist() const;
    void SetArtist(const std::u16string& value);
    std::u16string GetAlbum() const;
    void SetAlbum(const std::u16string& value);
    std::u16string GetGenre() const;
    void SetGenre(const std::u16string& value);
    std::u16string GetTrack() const;
    void SetTrack(const std::u16string& value);
    std::u16string GetYear() const;
    // Stores an integer from 1 to 9999 (trimmed, padded to four characters as typed) and, in
    // a version-2.4 tag, an ID3v2.4 time stamp (trimmed); deletes the year frame for anything
    // else, the empty text included.
    void SetYear(const std::u16string& value);
    std::u16string GetComment() const;
    void SetComment(const std::u16string& value);
    std::u16string GetComposer() const;
    void SetComposer(const std::u16string& value);
    std::u16string GetOriginalArtist() const;
    void SetOriginalArtist(const std::u16string& value);
    std::u16string GetCopyright() const;
    void SetCopyright(const std::u16string& value);
    std::u16string GetEncodedBy() const;
    void SetEncodedBy(const std::u16string& value);
    std::u16string GetLanguages() const;
    void SetLanguages(const std::u16string& value);
    std::u16string GetSoftwareSettings() const;
    void SetSoftwareSettings(const std::u16string& value);
    std::u16string GetMediaType() const;
    void SetMediaType(const std::u16string& value);
    std::u16string GetPublisher() const;
    void SetPublisher(const std::u16string& value);
    std::u16string GetOriginalReleaseYear() const;
    void SetOriginalReleaseYear(const std::u16string& value);
    std::u16string GetOriginalAlbumTitle() const;
    void SetOriginalAlbumTitle(const std::u16string& value);
    std::u16string GetOriginalLyricist() const;
    void SetOriginalLyricist(const std::u16string& value);

private:
    // Where the frame area begins and ends (file offsets), as learnt by ReadHeader.
    int64_t FFrameAreaStart = 0;
    int64_t FFrameAreaEnd = 0;
    // ReadHeader found an extended header that claims to end beyond the frame area.
    bool FExtendedHeaderPastArea = false;
    // Whether [from, to) of stream (as far as it reaches) holds a byte other than zero.
    static bool HoldsData(TStream& stream, int64_t from, int64_t to);
};

// What the file list shows of a file: its tag and the facts of its audio stream, read with
// one pass over the start of the file instead of two. The results are the ones that
// tag.ReadFromFile and mpeg.ReadFromFile would give, except that the images of pictures are
// not kept (the tag lists them, but cannot be written back).
struct TFileFactsResult {
    ResultCode Tag;
    ResultCode Mpeg;
};
TFileFactsResult ReadFileFacts(const std::string& fileName, TID3v2Tag& tag, TMpegInfo& mpeg);
// The same for a file opened already (the results of the two ReadFromStream operations).
TFileFactsResult ReadFileFacts(TStream& file, TID3v2Tag& tag, TMpegInfo& mpeg);
// Only the stream facts, read as ReadFileFacts reads them (the file list's row).
ResultCode ReadStreamFacts(TStream& file, TMpegInfo& mpeg);

// Whether SetYear(value) on a tag of the given major version would delete the year frame
// although value holds text: callers warn before a typed year disappears. False for a
// value that is empty after trimming (that deletes the frame on purpose).
bool YearWouldBeDropped(const std::u16string& value, uint8_t version);

// The 148 genre names; index = genre number.
class TGenreList {
public:
    int Count() const;
    const std::string& operator[](int index) const;
    // Index of the first entry equal to name without regard to letter case; -1 when none.
    int IndexOf(const std::string& name) const;
    const std::vector<std::string>& Names() const;
};
extern const TGenreList GenreList;

}  // namespace klingmark
