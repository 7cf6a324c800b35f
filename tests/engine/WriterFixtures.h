// Fixtures of the writer's tests: a temporary folder of the test's own, a music folder with
// one file, realistic file contents, and the writer's temporary files left in a folder.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ID3v2Tag.h"
#include "TestUtil.h"

namespace kmtest {

namespace fs = std::filesystem;
using namespace klingmark;

inline bool IsRoot() { return ::geteuid() == 0; }

// TMPDIR points to a folder of the test's own while the object lives.
class ScopedTmpDir {
public:
    ScopedTmpDir() : Path(FDir.Path / "tmp") {
        fs::create_directory(Path);
        if (const char* old = std::getenv("TMPDIR")) FOld = old;
        ::setenv("TMPDIR", Path.c_str(), 1);
    }
    ~ScopedTmpDir() {
        if (FOld) ::setenv("TMPDIR", FOld->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    fs::path Root() const { return FDir.Path; }

private:
    TempDir FDir;
    std::optional<std::string> FOld;

public:
    fs::path Path;
};

// The writer's temporary files in folder: "TagTemp.t" names, hidden ones beside a file
// (".song.mp3.klingmark-..."), and ones named after a file's device and inode.
inline std::vector<std::string> TempFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("TagTemp.t", 0) == 0 || name.rfind("klingmark-", 0) == 0 ||
            name.find(".klingmark-") != std::string::npos)
            names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes that never look like a tag header or a frame identifier by accident.
inline Bytes Audio(size_t n, int seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 7) % 251);
    return b;
}

inline Bytes V1Trailer() { return S("TAG") + Bytes(125, 'x'); }

struct FileFixture {
    ScopedTmpDir Tmp;
    fs::path Folder = Tmp.Root() / "music";
    std::string File = (Folder / "song.mp3").string();
    FileFixture() { fs::create_directory(Folder); }
    std::vector<std::string> Leftovers() const {
        auto a = TempFilesIn(Folder), b = TempFilesIn(Tmp.Path);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

// A file as other programs write them: a version-2.3 tag, audio of a few MiB (so the audio
// is copied in several blocks) and an ID3v1 trailer.
inline Bytes RealisticFile(int padding) {
    return Tag(3, 0, Frame(3, "TIT2", B({0}) + S("Old title")) + Frame(3, "TPE1", B({0}) + S("Artist")) +
                         Frame(3, "PRIV", S("owner") + B({0, 1, 2, 3})) + Bytes(static_cast<size_t>(padding), 0)) +
           Audio(2500000) + V1Trailer();
}

inline void Put(const std::string& path, const Bytes& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// Runs body in a child process; its wait status.
template <class Body>
inline int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

inline void Grow(TID3v2Tag& t) { t.SetComment(std::u16string(3000, u'c')); }
inline void Retitle(TID3v2Tag& t) { t.SetTitle(u"New title"); }

struct FileCase {
    const char* Name;
    int Padding;  // of the old tag; -1: none, and the new tag gets none either
    std::function<void(TID3v2Tag&)> Edit;  // null: remove the tag
    bool HardLink;
};

// Every way a write or removal reaches the file: replacing it, in place, and copying over a
// file with several hard links.
inline const FileCase kWritePaths[] = {
    {"rewrite", 10, Grow, false},
    {"rewrite without padding", -1, Grow, false},
    {"in place", 4000, Retitle, false},
    {"removal", 10, nullptr, false},
    {"rewrite, hard-linked", 10, Grow, true},
    {"removal, hard-linked", 10, nullptr, true},
};

}  // namespace kmtest
