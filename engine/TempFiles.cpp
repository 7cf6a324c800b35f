// Temporary files of the tag writer.
#include "TempFiles.h"

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "Mp3Engine.h"

namespace klingmark {

namespace {

// Enough for any folder that people use; a folder holding this many TagTemp names is
// treated as unusable rather than searched forever.
constexpr unsigned kMaxTempNames = 1u << 16;

bool NameTaken(const std::string& name) {
    struct stat st {};
    // lstat: a symbolic link counts as taken even when it points nowhere.
    return ::lstat(name.c_str(), &st) == 0;
}

bool IsTrimmed(char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

}  // namespace

std::string TempFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string folder = env ? env : "";
    size_t b = 0, e = folder.size();
    while (b < e && IsTrimmed(folder[b])) ++b;
    while (e > b && IsTrimmed(folder[e - 1])) --e;
    folder = folder.substr(b, e - b);
    if (folder.empty()) folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string TempTagFileName(const std::string& folder, unsigned counter) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X", counter);
    return folder + "TagTemp.t" + hex;
}

std::string GetTempTagFileName() {
    const std::string folder = TempFolder();
    for (unsigned i = 0; i < kMaxTempNames; ++i) {
        std::string name = TempTagFileName(folder, i);
        if (!NameTaken(name)) return name;
    }
    return TempTagFileName(folder, kMaxTempNames);
}

int32_t ComputePadding(int64_t n) {
    return static_cast<int32_t>(2048 - (n % 2048));
}

TTempFile::TTempFile(const std::string& folder) {
    for (unsigned i = 0; i < kMaxTempNames; ++i) {
        std::string name = TempTagFileName(folder, i);
        if (NameTaken(name)) continue;
        try {
            FStream = std::make_unique<TFileStream>(name, TFileMode::CreateNew);
            FName = std::move(name);
            return;
        } catch (const EStreamError& e) {
            // Someone took the name between the look and the creation: try the next one.
            // (Another writer may have removed it again already, so the error decides, not
            // a second look.) Anything else (no permission, no space, no folder) ends the search.
            if (e.Errno == EEXIST || NameTaken(name)) continue;
            throw;
        }
    }
    throw EStreamError(folder + ": no free temporary file name");
}

TTempFile::~TTempFile() {
    FStream.reset();
    if (!FKeep && !FReleased && !FName.empty()) ::unlink(FName.c_str());
}

}  // namespace klingmark
