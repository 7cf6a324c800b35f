// Reads a tag from arbitrary bytes, then decodes everything the window and the command line
// would: the 18 fields and the contents of every frame. A listing's read of the same bytes
// (through the read cache, without the images of pictures) must find the same tag.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FieldTable.h"
#include "ID3v2Tag.h"

using namespace klingmark;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void ExpectSameListing(const uint8_t* data, size_t size, TID3v2Tag& whole, ResultCode result) {
    TMemoryStream bytes(std::vector<uint8_t>(data, data + size));
    TCachedReadStream cached(bytes);
    TID3v2Tag listed;
    Check(listed.ReadFromStream(cached, TImageBytes::Skipped) == result);
    Check(listed.Size == whole.Size && listed.PaddingSize == whole.PaddingSize &&
          listed.UnreadData == whole.UnreadData && listed.Frames.size() == whole.Frames.size());
    for (size_t i = 0; i < whole.Frames.size(); ++i) {
        const TID3v2Frame& a = *listed.Frames[i];
        const TID3v2Frame& b = *whole.Frames[i];
        Check(a.Header == b.Header && a.DataLength() == b.DataLength() && a.Data.size() <= b.Data.size());
        Check(std::equal(a.Data.begin(), a.Data.end(), b.Data.begin()));
        const TPictureInfo pa = a.GetPictureInfo(), pb = b.GetPictureInfo();
        Check(pa.Ok == pb.Ok && pa.Mime == pb.Mime && pa.PictureType == pb.PictureType &&
              pa.Description == pb.Description && pa.ImageLength == pb.ImageLength);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TID3v2Tag tag;
    const ResultCode result = tag.ReadFromStream(stream);
    for (const auto& field : TagFields) (tag.*field.Get)();
    for (auto& frame : tag.Frames) {
        frame->GetFrameType();
        frame->GetText();
        frame->GetCommentOrLyrics();
        TMemoryStream image;
        frame->GetPicture(image);
    }
    ExpectSameListing(data, size, tag, result);
    return 0;
}
