// Reads a tag from arbitrary bytes, then decodes everything the window and the command line
// would: the 18 fields and the contents of every frame.
#include <cstddef>
#include <cstdint>

#include "ID3v2Tag.h"

using namespace klingmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TID3v2Tag tag;
    tag.ReadFromStream(stream);
    for (const auto& field : TagFields) (tag.*field.Get)();
    for (auto& frame : tag.Frames) {
        frame->GetFrameType();
        frame->GetText();
        frame->GetCommentOrLyrics();
        TMemoryStream image;
        frame->GetPicture(image);
    }
    return 0;
}
