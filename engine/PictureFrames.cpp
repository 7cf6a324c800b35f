// Attached-picture content: APIC (ID3v2.3/2.4, with a MIME type) and PIC (ID3v2.2, with a
// three-letter image format).
#include "ID3v2Frames.h"

namespace klingmark {

// Walks the head of the picture content held in Data, fills info on the way and returns the index
// of the first image byte, or -1 when there is none. GetPictureInfo keeps only the info;
// GetPicture needs the index to write the image out.
int64_t TID3v2Frame::DecodePictureHead(TPictureInfo& info) const {
    info = TPictureInfo{};
    if (!Decodable) return -1;
    const int64_t n = static_cast<int64_t>(Data.size());
    info.Ok = true;
    int e;
    int64_t i;
    if (Version == FV_2) {
        // The fixed fields take five bytes (encoding, three-letter format, type); a terminator and
        // one image byte make seven the least that can hold a picture.
        if (n <= 6) {
            info = TPictureInfo{};
            return -1;
        }
        e = EncodingFromByte(Data[0]);
        info.Mime.assign(Data.begin() + 1, Data.begin() + 4);
        info.PictureType = Data[4];
        i = 5;
    } else {
        if (n <= 4) {
            info = TPictureInfo{};
            return -1;
        }
        e = EncodingFromByte(Data[0]);
        i = 1;
        while (i < n && Data[static_cast<size_t>(i)] != 0) ++i;
        info.Mime.assign(Data.begin() + 1, Data.begin() + i);
        ++i;
        if (i < n)
            info.PictureType = Data[static_cast<size_t>(i)];
        else
            info.Ok = false;
        ++i;
    }
    const int64_t s = i;
    if (e == 1 || e == 2) {
        // The terminator is a 00 00 pair at an even distance from the description's start.
        while (i < n - 1 && (Data[static_cast<size_t>(i)] != 0 || Data[static_cast<size_t>(i + 1)] != 0)) i += 2;
        info.Description = DecodeTextRange(s, i, e);
        i += 2;
    } else {
        while (i < n && Data[static_cast<size_t>(i)] != 0) ++i;
        info.Description = DecodeTextRange(s, i, e);
        i += 1;
    }
    // An empty image counts as a failure too. Unlike the early returns for short content, this one
    // keeps the fields decoded so far.
    if (i >= n) {
        info.Ok = false;
        return -1;
    }
    // Unheld counts image bytes that are not in Data, so the full length is reported even when the
    // image was not loaded.
    info.ImageLength = n - i + Unheld;
    return i;
}

TPictureInfo TID3v2Frame::GetPictureInfo() const {
    TPictureInfo info;
    DecodePictureHead(info);
    return info;
}

TPictureInfo TID3v2Frame::GetPicture(TStream& stream) const {
    // ImageLength includes Unheld, so the write below would run past the end of Data if this were
    // not ruled out first.
    if (Unheld > 0) throw EStreamError("the image of this picture was not read");
    TPictureInfo info;
    const int64_t image = DecodePictureHead(info);
    if (image >= 0) stream.Write(Data.data() + image, info.ImageLength);
    return info;
}

void TID3v2Frame::SetPicture(const std::string& mime, uint8_t pictureType, const std::u16string& description,
                             TStream& stream) {
    // Descriptions are short and usually ASCII; the encoding follows the description
    // alone, the tag's preference for UTF-16 does not apply here.
    const bool unicode = NeedsUnicode(description);
    if (pictureType > 20) pictureType = 0;
    std::string format = mime;
    // The head reserves exactly three bytes for the format in this version.
    if (Version == FV_2 && format.size() != 3) format = format == "image/png" ? "PNG" : "JPG";
    // UTF-16 needs two bytes for the byte order mark and two for the terminator. With "image/png"
    // and the description "Front" outside ID3v2.2, the head takes 12 bytes and this part 6, so the
    // image starts at 18.
    const size_t descriptionPart =
        unicode ? 4 + 2 * description.size() : Utf16ToUtf8(description).size() + 1;
    const int64_t imageSize = stream.Size();
    const size_t head = Version == FV_2 ? 1 + 3 + 1 : 1 + format.size() + 1 + 1;
    BeginNewContent(head + descriptionPart + static_cast<size_t>(imageSize));
    Data[0] = unicode ? 1 : 0;
    size_t at = 1;
    for (char c : format) Data[at++] = static_cast<uint8_t>(c);
    if (Version != FV_2) Data[at++] = 0;
    Data[at++] = pictureType;
    at += static_cast<size_t>(EncodeTextAt(description, static_cast<int64_t>(at), unicode));
    Data[at++] = 0;
    if (unicode) Data[at++] = 0;
    // The image is the whole stream, wherever the caller left its position.
    stream.Seek(0);
    stream.Read(Data.data() + at, imageSize);
    EndNewContent();
}

}  // namespace klingmark
