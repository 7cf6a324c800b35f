// JSON written straight into a line of output, key by key, in the form nlohmann-json's
// compact dump gives (text that is not UTF-8 has its bad bytes replaced by U+FFFD): a listing
// of a library builds no document per file.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace klingmark::cli {

// Appends text as a JSON string.
void AppendJsonString(std::string& out, std::string_view text);
// Appends a file name as a JSON string. A name is bytes, not always UTF-8: each byte that is
// not part of well-formed UTF-8 is written as the escape \udcXX (XX its value; the
// "surrogateescape" convention, which Python's os.fsencode turns back into the byte), so that
// two such names never print alike.
void AppendJsonFileName(std::string& out, std::string_view name);

// An object: the opening brace now, the keys in the order they are added, the closing
// brace on Close.
class TJsonObject {
public:
    explicit TJsonObject(std::string& out) : FOut(out) { FOut += '{'; }

    template <typename T>
    TJsonObject& Add(std::string_view key, T value) {
        if constexpr (std::is_enum_v<T>) {
            return Add(key, static_cast<std::underlying_type_t<T>>(value));  // a result code: its number
        } else {
            Key(key);
            if constexpr (std::is_same_v<T, bool>) {
                FOut += value ? "true" : "false";
            } else if constexpr (std::is_integral_v<T>) {
                char digits[24];
                FOut.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
            } else {
                AppendJsonString(FOut, value);
            }
            return *this;
        }
    }
    // The key of a value the caller writes itself.
    std::string& Key(std::string_view key) {
        if (!FFirst) FOut += ',';
        FFirst = false;
        FOut += '"';
        FOut += key;  // keys are plain words
        FOut += "\":";
        return FOut;
    }
    void Close() { FOut += '}'; }

private:
    std::string& FOut;
    bool FFirst = true;
};

}  // namespace klingmark::cli
