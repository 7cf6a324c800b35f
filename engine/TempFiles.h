// Temporary files of the tag writer, claimed by exclusive creation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Streams.h"

namespace klingmark {

// The temporary folder: TMPDIR, else /tmp, trimmed of spaces and control characters at both
// ends, with a trailing "/".
std::string TempFolder();

// folder (with its trailing "/") + "TagTemp.t" + counter in upper-case hexadecimal, at least
// two digits.
std::string TempTagFileName(const std::string& folder, unsigned counter);

// Temporary files that belong to a write of some file name that file and the process:
// beside the file they are hidden, "." + file name + ".klingmark-" + process id + "-" +
// counter + suffix; in the temporary folder (where the file's folder takes no new file) they
// are "klingmark-" + device + "-" + inode + "-" + process id + "-" + counter + suffix. So one
// left by a process that was killed can be told from the work of a running writer.
std::string SideTempStem(const std::string& targetName);
std::string SharedTempStem(uint64_t device, uint64_t inode);
// stem + this process's id + "-".
std::string OwnTempPrefix(const std::string& stem);
// The suffix of a file that holds a write's new content while it is being built (removed by
// the next write of the target once its process has gone), and of one that holds the
// complete new content while it is copied over the target (kept and named after a failure).
constexpr const char* kBuildingSuffix = ".tmp";
constexpr const char* kCompleteSuffix = ".new";

struct TLeftTemp {
    std::string Path;
    std::string Stem;
    bool Complete;  // ends in kCompleteSuffix
};
// The temporary files in folder (with its trailing "/") whose names begin with stem (any
// stem when it is empty) and whose process no longer runs, in name order.
std::vector<TLeftTemp> LeftTemps(const std::string& folder, const std::string& stem);
// The same test for one name found in folder.
std::optional<TLeftTemp> LeftTempOf(const std::string& folder, const std::string& name, const std::string& stem);

// A temporary file claimed in a folder, named prefix + counter + suffix (by default
// "TagTemp.t" + counter). The counter runs from 00 upward; a name under which
// anything exists (a file, a folder, a symbolic link even when dangling) is skipped and never
// opened, and the file is created with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so a name
// planted by someone else can neither be followed nor shared. Closed and deleted when the
// object goes, unless Keep() was called.
class TTempFile {
public:
    // Throws EStreamError (with the system's reason) when no file can be created.
    explicit TTempFile(const std::string& folder, const std::string& prefix = "TagTemp.t",
                       const std::string& suffix = "");
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    TFileStream& Stream() { return *FStream; }
    const std::string& Name() const { return FName; }
    int Handle() const { return FStream->Handle(); }
    // The file stays on disk when the object goes (its descriptor is still closed).
    void Keep() { FKeep = true; }
    // The file has become something else (renamed into place): neither deleted nor kept.
    void Release() { FReleased = true; }
    // Hands the open stream over (the file is then neither deleted nor kept by this object).
    std::unique_ptr<TFileStream> TakeStream() {
        FReleased = true;
        return std::move(FStream);
    }
    // The file now goes by another name (renamed by the caller): deleted or kept under that.
    void Renamed(const std::string& name) { FName = name; }

private:
    std::string FName;
    std::unique_ptr<TFileStream> FStream;
    bool FKeep = false;
    bool FReleased = false;
};

}  // namespace klingmark
