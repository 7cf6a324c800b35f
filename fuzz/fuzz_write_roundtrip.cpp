// Read, set a field, write into a memory stream, read again: the second read must succeed
// and hold the value, and the bytes after the tag must come through unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ID3v2Tag.h"

using namespace klingmark;

namespace {
[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "round trip: %s\n", what);
    abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> original(data, data + size);
    TMemoryStream stream(original);
    TID3v2Tag tag;
    ResultCode read = tag.ReadFromStream(stream);
    // Like the editor, only tags that were read completely (or files without one) are written.
    if (read != TAGERR_NONE && read != TAGERR_NOTAG) return 0;

    TID3v2Tag old;
    TMemoryStream probe(original);
    old.ReadHeader(probe);
    int64_t oldSize = old.Exists ? old.Size : 0;
    // A footer the header announces is part of the tag only when it is there ("3DI" and the
    // version); otherwise its ten bytes are audio.
    if (old.FlagFooter && oldSize >= 20 && oldSize <= static_cast<int64_t>(size)) {
        const uint8_t* footer = data + oldSize - 10;
        if (!(footer[0] == '3' && footer[1] == 'D' && footer[2] == 'I' && footer[3] == old.Version)) oldSize -= 10;
    }
    // A tag whose header claims more than the file holds leaves no audio to compare.
    bool audioKnown = oldSize <= static_cast<int64_t>(size);

    const std::u16string title = u"Fuzz \u00e4 title";
    tag.SetTitle(title);
    if (tag.WriteToStream(stream) != TAGERR_NONE) Fail("write failed");

    TID3v2Tag again;
    if (again.ReadFromStream(stream) != TAGERR_NONE) Fail("written tag does not read back");
    if (again.GetTitle() != title) Fail("title lost");
    const auto& bytes = stream.Bytes();
    if (again.Size < 0 || static_cast<size_t>(again.Size) > bytes.size()) Fail("tag size past the end");
    if (!audioKnown) return 0;
    size_t audio = size - static_cast<size_t>(oldSize);
    if (bytes.size() - static_cast<size_t>(again.Size) != audio ||
        std::memcmp(bytes.data() + again.Size, data + oldSize, audio) != 0)
        Fail("audio bytes changed");
    return 0;
}
