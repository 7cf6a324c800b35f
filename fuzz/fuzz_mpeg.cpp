// Analyses arbitrary bytes as an MPEG audio stream.
#include <cstddef>
#include <cstdint>

#include "ID3v2Tag.h"

using namespace klingmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TMpegInfo info;
    info.ReadFromStream(stream);
    return 0;
}
