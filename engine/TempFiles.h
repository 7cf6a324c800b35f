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

// Temporary files that belong to a write of one file. Beside the file they are hidden,
// "." + file name + ".klingmark-" + counter + suffix; a name too long to leave room for that
// in 255 bytes is replaced by a digest of it ("." + 32 hexadecimal digits). In the temporary
// folder (where the file's folder takes no new file) they are "klingmark-" + device + "-" +
// inode + "-" + counter + suffix. The writer holds a lock (flock) on its temporary file from
// its creation on, so one left by a writer that was killed is told from the work of a
// running writer by its free lock, and the leftovers of a file are found by their exact
// names, without listing the folder.
//
// Earlier versions put the writer's process id before the counter ("." + file name +
// ".klingmark-" + process id + "-" + counter + suffix, and likewise in the temporary folder);
// such files are still recognised, and are left over when their process no longer runs.
std::string SideTempStem(const std::string& targetName);
std::string SharedTempStem(uint64_t device, uint64_t inode);
// The suffix of a file that holds a write's new content while it is being built (removed by
// the next write of the target once its writer has gone), and of one that holds the
// complete new content while it is copied over the target (kept and named after a failure).
constexpr const char* kBuildingSuffix = ".tmp";
constexpr const char* kCompleteSuffix = ".new";

struct TLeftTemp {
    std::string Path;
    std::string Stem;
    bool Complete;         // ends in kCompleteSuffix
    bool OldForm = false;  // named with its writer's process id
};
// The leftovers of stem in folder (with its trailing "/"), in name order: the files of the
// current form found by their exact names (counters from 00 up to the first one under which
// nothing lies), and those of the earlier form from one listing of the folder per process
// (the earlier form is only left by earlier versions, so a listing cannot miss a new one).
std::vector<TLeftTemp> LeftTemps(const std::string& folder, const std::string& stem);
// The same test for one name found in folder; stem "" takes any stem.
std::optional<TLeftTemp> LeftTempOf(const std::string& folder, const std::string& name, const std::string& stem);
// Tells the look-up of LeftTemps that path is gone (removed by the caller).
void ForgetLeftTemp(const std::string& path);
// Every leftover in folder, whatever its stem, from a listing made now (for a walk that
// has no listing of its own).
std::vector<TLeftTemp> ListLeftTemps(const std::string& folder);

class TTempFile {
public:
    // Throws EStreamError (with the system's reason) when no file can be created.
    explicit TTempFile(const std::string& folder, const std::string& prefix = "TagTemp.t",
                       const std::string& suffix = "", const std::string& sibling = "");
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
