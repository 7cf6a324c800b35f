// Temporary files of the tag writer.
#include "TempFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ID3v2Tag.h"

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

std::string CountedName(const std::string& folder, const std::string& prefix, unsigned counter,
                        const std::string& suffix) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X", counter);
    return folder + prefix + hex + suffix;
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
    return CountedName(folder, "TagTemp.t", counter, "");
}

std::string SideTempStem(const std::string& targetName) {
    return "." + targetName + ".klingmark-";
}

std::string SharedTempStem(uint64_t device, uint64_t inode) {
    return "klingmark-" + std::to_string(device) + "-" + std::to_string(inode) + "-";
}

std::string OwnTempPrefix(const std::string& stem) {
    return stem + std::to_string(::getpid()) + "-";
}

namespace {

// The length of the stem a temporary file's name begins with (SideTempStem or
// SharedTempStem), 0 when it begins with none.
size_t StemLength(const std::string& name) {
    const std::string shared = "klingmark-";
    if (name.compare(0, shared.size(), shared) == 0) {
        // "klingmark-" device "-" inode "-"
        size_t i = shared.size();
        for (int number = 0; number < 2; ++number) {
            const size_t start = i;
            while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
            if (i == start || i >= name.size() || name[i] != '-') return 0;
            ++i;
        }
        return i;
    }
    const size_t mark = name.rfind(".klingmark-");
    return name[0] == '.' && mark != std::string::npos && mark > 0 ? mark + std::strlen(".klingmark-") : 0;
}

}  // namespace

std::optional<TLeftTemp> LeftTempOf(const std::string& folder, const std::string& name, const std::string& stem) {
    // stem, process id, "-", counter, suffix
    size_t stemLength = stem.size();
    if (stem.empty()) stemLength = StemLength(name);
    else if (name.compare(0, stem.size(), stem) != 0) return std::nullopt;
    if (stemLength == 0) return std::nullopt;
    size_t i = stemLength, digits = 0;
    long pid = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && digits < 10) {
        pid = pid * 10 + (name[i++] - '0');
        ++digits;
    }
    if (digits == 0 || i >= name.size() || name[i] != '-' || pid <= 0) return std::nullopt;
    const bool complete = name.ends_with(kCompleteSuffix);
    if (!complete && !name.ends_with(kBuildingSuffix)) return std::nullopt;
    // A process that still runs may be writing right now; only the files of processes that
    // are gone are left over.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return std::nullopt;
    return TLeftTemp{folder + name, name.substr(0, stemLength), complete};
}

std::vector<TLeftTemp> LeftTemps(const std::string& folder, const std::string& stem) {
    std::vector<TLeftTemp> left;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return left;
    while (const dirent* entry = ::readdir(dir))
        if (auto found = LeftTempOf(folder, entry->d_name, stem)) left.push_back(std::move(*found));
    ::closedir(dir);
    std::sort(left.begin(), left.end(), [](const TLeftTemp& a, const TLeftTemp& b) { return a.Path < b.Path; });
    return left;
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

TTempFile::TTempFile(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    for (unsigned i = 0; i < kMaxTempNames; ++i) {
        std::string name = CountedName(folder, prefix, i, suffix);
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
