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
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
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

namespace {

constexpr const char* kSideMark = ".klingmark-";

// 128 bits of a name, as 32 hexadecimal digits: two 64-bit FNV-1a passes with different
// starting points, enough to tell the long names of one folder apart.
std::string NameDigest(const std::string& name) {
    uint64_t a = 14695981039346656037ull, b = 0x6c62272e07bb0142ull;
    for (unsigned char c : name) {
        a = (a ^ c) * 1099511628211ull;
        b = (b ^ c) * 0x100000001b3ull;
        b ^= b >> 29;
    }
    char hex[40];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return hex;
}

}  // namespace

std::string SideTempStem(const std::string& targetName) {
    // Room for a counter of up to eight digits and the suffix within the 255 bytes of a name.
    std::string stem = "." + targetName + kSideMark;
    if (stem.size() + 8 + 4 > 255) stem = "." + NameDigest(targetName) + kSideMark;
    return stem;
}

std::string SharedTempStem(uint64_t device, uint64_t inode) {
    return "klingmark-" + std::to_string(device) + "-" + std::to_string(inode) + "-";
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
    const size_t mark = name.rfind(kSideMark);
    return name[0] == '.' && mark != std::string::npos && mark > 0 ? mark + std::strlen(kSideMark) : 0;
}

bool IsHexDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); }

// Whether a writer still works on the temporary file at path: it holds the file's lock. A
// name that is no regular file is nobody's leftover either (true: leave it alone).
bool InUse(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;
    struct stat st {};
    bool used = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (!used) {
        while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            // A file system without locks cannot tell: the file is taken for a leftover only
            // where the lock answers.
            used = true;
            break;
        }
    }
    ::close(fd);
    return used;
}

// Per process: the leftovers of the earlier form (with a process id) in each folder looked
// at, from one listing.
std::mutex OldFormMutex;
std::map<std::string, std::vector<TLeftTemp>>& OldFormLeftovers() {
    static std::map<std::string, std::vector<TLeftTemp>> folders;
    return folders;
}

// The earlier form: stem, process id, "-", counter, suffix; left over when the process is gone.
std::optional<TLeftTemp> OldFormLeftTemp(const std::string& folder, const std::string& name, size_t stemLength) {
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
    return TLeftTemp{folder + name, name.substr(0, stemLength), complete, true};
}

}  // namespace

std::optional<TLeftTemp> LeftTempOf(const std::string& folder, const std::string& name, const std::string& stem) {
    size_t stemLength = stem.size();
    if (stem.empty()) stemLength = StemLength(name);
    else if (name.compare(0, stem.size(), stem) != 0) return std::nullopt;
    if (stemLength == 0) return std::nullopt;
    // The current form: stem, counter in hexadecimal, suffix.
    size_t i = stemLength;
    while (i < name.size() && IsHexDigit(name[i])) ++i;
    if (i > stemLength && i < name.size() && name[i] == '-') return OldFormLeftTemp(folder, name, stemLength);
    if (i - stemLength < 2) return std::nullopt;
    const std::string suffix = name.substr(i);
    if (suffix != kCompleteSuffix && suffix != kBuildingSuffix) return std::nullopt;
    if (InUse(folder + name)) return std::nullopt;
    return TLeftTemp{folder + name, name.substr(0, stemLength), suffix == kCompleteSuffix};
}

std::vector<TLeftTemp> ListLeftTemps(const std::string& folder) {
    std::vector<TLeftTemp> left;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return left;
    while (const dirent* entry = ::readdir(dir))
        if (auto found = LeftTempOf(folder, entry->d_name, "")) left.push_back(std::move(*found));
    ::closedir(dir);
    std::sort(left.begin(), left.end(), [](const TLeftTemp& a, const TLeftTemp& b) { return a.Path < b.Path; });
    return left;
}

std::vector<TLeftTemp> LeftTemps(const std::string& folder, const std::string& stem) {
    std::vector<TLeftTemp> left;
    // The current form by its names: a writer takes the lowest free counter, so the names in
    // use are 00, 01, ... (rarely more than one); a gap opens only where someone removed a
    // lower one, so the look ends after two free counters in a row.
    constexpr unsigned kFreeCountersSeen = 2;
    for (unsigned counter = 0, free = 0; counter < kMaxTempNames && free < kFreeCountersSeen; ++counter) {
        ++free;
        for (const char* suffix : {kBuildingSuffix, kCompleteSuffix}) {
            const std::string name = CountedName("", stem, counter, suffix);
            if (!NameTaken(folder + name)) continue;
            free = 0;
            if (auto found = LeftTempOf(folder, name, stem)) left.push_back(std::move(*found));
        }
    }
    {
        std::lock_guard lock(OldFormMutex);
        auto& folders = OldFormLeftovers();
        auto it = folders.find(folder);
        if (it == folders.end()) {
            std::vector<TLeftTemp> old;
            for (auto& found : ListLeftTemps(folder))
                if (found.OldForm) old.push_back(std::move(found));
            it = folders.emplace(folder, std::move(old)).first;
        }
        for (const auto& found : it->second)
            if (found.Stem == stem && NameTaken(found.Path)) left.push_back(found);
    }
    std::sort(left.begin(), left.end(), [](const TLeftTemp& a, const TLeftTemp& b) { return a.Path < b.Path; });
    return left;
}

void ForgetLeftTemp(const std::string& path) {
    std::lock_guard lock(OldFormMutex);
    for (auto& [folder, left] : OldFormLeftovers())
        std::erase_if(left, [&](const TLeftTemp& l) { return l.Path == path; });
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

TTempFile::TTempFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                     const std::string& sibling) {
    for (unsigned i = 0; i < kMaxTempNames; ++i) {
        std::string name = CountedName(folder, prefix, i, suffix);
        if (NameTaken(name) || (!sibling.empty() && NameTaken(CountedName(folder, prefix, i, sibling)))) continue;
        try {
            FStream = std::make_unique<TFileStream>(name, TFileMode::CreateNew);
            // Held until the descriptor closes: whoever finds the file while we live sees it
            // locked and leaves it alone. Waits out a look that holds the shared lock for a
            // moment.
            while (::flock(FStream->Handle(), LOCK_EX) != 0 && errno == EINTR) {
            }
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
