// One ID3v2 frame held raw (header bytes as stored, content bytes), the table of the 91
// known frame kinds, and the content codecs for text, comment/lyrics and picture frames.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Streams.h"

namespace klingmark {

using TBuffer = std::vector<uint8_t>;

// The ordinal equals the tag's major version.
enum TID3v2FrameVersions : uint8_t { dummy_0 = 0, dummy_1 = 1, FV_2 = 2, FV_3 = 3, FV_4 = 4 };

enum TFrameIDs : uint8_t {
    IDv2_UNKNOWN, IDv2_ENGINEEXPERIMENTAL, IDv2_ARTIST, IDv2_TITEL, IDv2_ALBUM, IDv2_YEAR,
    IDv2_GENRE, IDv2_TRACK, IDv2_COMPOSER, IDv2_ORIGINALARTIST, IDv2_COPYRIGHT,
    IDv2_ENCODEDBY, IDv2_LANGUAGES, IDv2_SOFTWARESETTINGS, IDv2_MEDIATYPE, IDv2_LENGTH,
    IDv2_PUBLISHER, IDv2_ORIGINALFILENAME, IDv2_ORIGINALLYRICIST, IDv2_ORIGINALRELEASEYEAR,
    IDv2_ORIGINALALBUMTITEL, IDv2_BPM, IDv2_PLAYLISTDELAY, IDv2_FILETYPE, IDv2_INITIALKEY,
    IDv2_BANDACCOMPANIMENT, IDv2_CONDUCTORREFINEMENT, IDv2_INTERPRETEDBY, IDv2_PARTOFASET,
    IDv2_ISRC, IDv2_CONTENTGROUPDESCRIPTION, IDv2_SUBTITLEREFINEMENT, IDv2_LYRICIST,
    IDv2_FILEOWNER, IDv2_INTERNETRADIONAME, IDv2_INTERNETRADIOOWNER, IDv2_ENCODINGTIME,
    IDv2_RECORDINGTIME, IDv2_RELEASETIME, IDv2_TAGGINGTIME, IDv2_MUSICIANCREDITLIST,
    IDv2_MOOD, IDv2_PRODUCEDNOTICE, IDv2_ALBUMSORTORDER, IDv2_PERFORMERSORTORDER,
    IDv2_TITLESORTORDER, IDv2_SETSUBTITLE, IDv2_USERDEFINEDTEXT, IDv2_AUDIOFILEURL,
    IDv2_ARTISTURL, IDv2_AUDIOSOURCEURL, IDv2_COMMERCIALURL, IDv2_COPYRIGHTURL,
    IDv2_PUBLISHERSURL, IDv2_RADIOSTATIONURL, IDv2_PAYMENTURL, IDv2_PICTURE, IDv2_LYRICS,
    IDv2_COMMENT, IDv2_RATING, IDv2_USERDEFINEDURL, IDv2_RECOMMENDEDBUFFERSIZE,
    IDv2_PLAYCOUNTER, IDv2_AUDIOENCRYPTION, IDv2_EVENTTIMINGCODES, IDv2_EQUALIZATION,
    IDv2_GENERALOBJECT, IDv2_LINKEDINFORMATION, IDv2_MUSICCDID, IDv2_MPEGLOOKUPTABLE,
    IDv2_REVERB, IDv2_VOLUMEADJUSTMENT, IDv2_SYNCHRONIZEDLYRICS, IDv2_SYNCEDTEMPOCODES,
    IDv2_UNIQUEFILEID, IDv2_COMMERCIALFRAME, IDv2_ENCRYPTIONMETHODREGISTRATION,
    IDv2_GROUPIDREGISTRATION, IDv2_OWNERSHIP, IDv2_PRIVATE, IDv2_POSITIONSYNCHRONISATION,
    IDv2_TERMSOFUSE, IDv2_SEEKPOINTINDEX, IDv2_SEEKFRAME, IDv2_SIGNATURE,
    IDv2_INVOLVEDPEOPLE, IDv2_ENCRYPTEDMETAFRAME, IDv2_RECORDINGDATES, IDv2_DATE, IDv2_TIME,
    IDv2_SIZE
};

constexpr int kFrameKindCount = 91;

struct TID3v2FrameDescriptionData {
    std::array<const char*, 5> Identifiers;  // indexed by TID3v2FrameVersions
    const char* Description;
};

extern const std::array<TID3v2FrameDescriptionData, kFrameKindCount> ID3v2KnownFrames;

// Flag names 0-3 live in header byte 8 (status), 4-9 in byte 9 (format).
enum TFrameFlagName : uint8_t {
    FF_TagAlterPreservation = 0, FF_FileAlterPreservation, FF_ReadOnly, FF_OtherStatus,
    FF_Compression, FF_Encryption, FF_GroupingIdentity, FF_Unsynchronisation,
    FF_DataLengthIndicator, FF_OtherFormat
};
// Indexed by version (2, 3, 4; 0 and 1 unused) and flag name.
extern const std::array<std::array<uint8_t, 10>, 5> FrameFlagMasks;

// Whether c may stand in a frame identifier: 0-9 and A-Z.
bool IsFrameIdChar(char c);
// Undoes unsynchronisation: drops each 0x00 that directly follows a 0xFF; everything else, the
// last byte included, stays.
TBuffer RemoveUnsynchronisation(const uint8_t* p, size_t n);

// ---- text primitives ----
// Encoding number 0..3 of a text-encoding byte.
int EncodingFromByte(uint8_t b);
// True when some code unit is above U+007F, so the text cannot go into encoding 0 as
// plain ASCII (read back identically both as UTF-8 and as ISO-8859-1).
bool NeedsUnicode(const std::u16string& text);
// Removes every code unit up to U+0020 (controls and space) from both ends; such units
// inside the text stay, U+0000 included.
std::u16string Trimmed(std::u16string text);

struct TCommentOrLyrics {
    std::u16string Text;
    std::string Language;
    std::u16string Description;
};

struct TPictureInfo {
    bool Ok = false;
    std::string Mime;
    uint8_t PictureType = 0;
    std::u16string Description;
    int64_t ImageLength = 0;  // the image's bytes, whether held or not
};

// Whether a read keeps the images of picture frames. A listing needs only a picture's format,
// type, description and length: without its image the frame is not copied out of the bytes
// read, which are most of a tag with a cover.
enum class TImageBytes { Held, Skipped };

class TID3v2Frame {
public:
    TID3v2Frame(const std::string& idString, TID3v2FrameVersions version);

    TID3v2FrameVersions Version;
    std::string IDString;
    TFrameIDs FrameType = IDv2_UNKNOWN;
    TBuffer Header;
    TBuffer Data;
    uint8_t GroupID = 0;
    std::array<uint8_t, 4> DataLengthIndicator{};
    bool ForceUnicode = false;
    bool Decodable = true;
    // Bytes of the content after Data that are not held (a picture's image read with
    // TImageBytes::Skipped). Such a frame shows its facts but cannot be written or hand out
    // its image; new content is always held whole.
    int64_t Unheld = 0;
    int64_t DataLength() const { return static_cast<int64_t>(Data.size()) + Unheld; }

    bool HasValidIDString() const;
    TFrameIDs GetFrameType();
    bool HasGroupID() const;
    bool IsUnsynchronised() const;
    bool HasDataLengthIndicator() const;
    void SetFrameFlag(int name);
    void ClearFrameFlag(int name);
    void ClearFlagsOnChange();
    // n = -1 means the length of Data.
    void SetDataSize(int32_t n);

    // Header bytes 8 and 9 (0 for version-2.2 frames).
    uint8_t StatusFlags() const { return Version == FV_2 ? 0 : Header[8]; }
    uint8_t FormatFlags() const { return Version == FV_2 ? 0 : Header[9]; }

    // Reads the rest of the header and the frame's bytes; the identifier was consumed by the
    // tag reader. Throws EShortRead when the frame runs past the stream, EStreamError when
    // the declared size is impossible.
    void LoadFromStream(TStream& stream, TImageBytes images = TImageBytes::Held);
    void SaveToStream(TStream& stream);
    void SaveUnsynchronisedToStream(TStream& stream);
    // Unsynchronises all of source (from its position) into target; true when a byte was inserted.
    static bool ApplyUnsynchronisation(TStream& source, TStream& target);

    // ---- text content ----
    std::u16string DecodeTextRange(int64_t from, int64_t to, int encoding) const;
    int64_t EncodeTextAt(const std::u16string& text, int64_t position, bool unicode);
    std::u16string GetText() const;
    void SetText(const std::u16string& text);

    // ---- comment and lyrics content ----
    TCommentOrLyrics GetCommentOrLyrics() const;
    void SetCommentOrLyrics(const std::string& language, const std::u16string& description,
                            const std::u16string& text);

    // ---- picture content ----
    // Writes the image bytes into stream at its position (EStreamError when they were not read).
    TPictureInfo GetPicture(TStream& stream) const;
    // The picture's facts without its image.
    TPictureInfo GetPictureInfo() const;
    // The image bytes are the whole content of stream.
    void SetPicture(const std::string& mime, uint8_t pictureType, const std::u16string& description,
                    TStream& stream);

private:
    // Every content setter starts with BeginNewContent (sizes Data) and ends with
    // EndNewContent (flags and size field).
    void BeginNewContent(size_t size);
    void EndNewContent();
    int IdLength() const { return Version == FV_2 ? 3 : 4; }
    int HeaderLength() const { return Version == FV_2 ? 6 : 10; }
    int64_t DecodeSize() const;
    // Decodes the picture's facts from Data; returns where the image starts, or -1 when
    // Data ends before it.
    int64_t DecodePictureHead(TPictureInfo& info) const;
};

// Text conversions shared by the codecs, the command line and the window.
// UTF-8 to UTF-16; each maximal subpart of an ill-formed sequence (as the Unicode standard
// counts them) becomes `replacement`.
std::u16string Utf8ToUtf16(const uint8_t* p, size_t n, char16_t replacement = u'\uFFFD');
std::u16string Utf8ToUtf16(const std::string& s, char16_t replacement = u'\uFFFD');
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& s);
bool IsWellFormedUtf8(const uint8_t* p, size_t n);
// 8-bit text as stored by other programs: well-formed UTF-8 is read as UTF-8, anything
// else as ISO-8859-1 (one byte, one character).
std::u16string Decode8Bit(const uint8_t* p, size_t n);

}  // namespace klingmark
