// Helpers for building tag bytes in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "ID3v2Tag.h"

namespace kmtest {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}
inline Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 10-byte tag header whose size field holds size as syncsafe.
inline Bytes TagHeader(int version, int flags, uint32_t size, int revision = 0) {
    uint8_t s[4];
    klingmark::IntToSyncsafe(size, s);
    return B({'I', 'D', '3', version, revision, flags, s[0], s[1], s[2], s[3]});
}

// A frame header: 2.2 has 24-bit sizes, 2.3 plain 32-bit, 2.4 syncsafe.
inline Bytes FrameHeader(int version, const std::string& id, uint32_t size, int status = 0, int format = 0) {
    Bytes h = S(id);
    if (version == 2) return h + B({int(size >> 16 & 0xFF), int(size >> 8 & 0xFF), int(size & 0xFF)});
    if (version == 3)
        return h + B({int(size >> 24), int(size >> 16 & 0xFF), int(size >> 8 & 0xFF), int(size & 0xFF), status, format});
    return h + B({int(size >> 21 & 0x7F), int(size >> 14 & 0x7F), int(size >> 7 & 0x7F), int(size & 0x7F), status, format});
}

inline Bytes Frame(int version, const std::string& id, const Bytes& data, int status = 0, int format = 0) {
    return FrameHeader(version, id, static_cast<uint32_t>(data.size()), status, format) + data;
}

// A whole tag: header + body, with the size field set to body's length.
inline Bytes Tag(int version, int flags, const Bytes& body) {
    return TagHeader(version, flags, static_cast<uint32_t>(body.size())) + body;
}

inline klingmark::TMemoryStream Stream(const Bytes& b) { return klingmark::TMemoryStream(b); }

// A folder of its own below the temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "klingmark-test-XXXXXX").string();
        Path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(Path, ec);
    }
    std::string File(const std::string& name, const Bytes& content) const {
        std::string p = (std::filesystem::path(Path) / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                 static_cast<std::streamsize>(content.size()));
        return p;
    }
    std::filesystem::path Path;
};

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What follows a file's ID3v2 tag (the audio and an ID3v1 tag): the whole file when it has none.
inline Bytes AfterTag(const Bytes& file) {
    klingmark::TID3v2Tag tag;
    klingmark::TMemoryStream s(file);
    tag.ReadHeader(s);
    return Bytes(file.begin() + (tag.Exists ? tag.Size : 0), file.end());
}

inline std::string SharedDir() { return KLINGMARK_SHARED_DIR; }

}  // namespace kmtest
