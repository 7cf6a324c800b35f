// The 18 named fields as the editor's grid and the command line show them: their order and
// their grid keys, each with the tag's accessors. The keys stand in stored files and in the
// JSON of the command line, so they keep their spelling.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "ID3v2Tag.h"

namespace klingmark {

constexpr size_t kTagFieldCount = 18;

struct TTagField {
    const char* Key;
    std::u16string (TID3v2Tag::*Get)() const;
    void (TID3v2Tag::*Set)(const std::u16string&);
};
extern const std::array<TTagField, kTagFieldCount> TagFields;

}  // namespace klingmark
