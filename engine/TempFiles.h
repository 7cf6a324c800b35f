// Temporary files of the tag writer: "TagTemp.t" + counter, claimed by exclusive creation.
#pragma once

#include <memory>
#include <string>

#include "Streams.h"

namespace klingmark {

// The temporary folder: TMPDIR, else /tmp, trimmed of spaces and control characters at both
// ends, with a trailing "/".
std::string TempFolder();

// folder (with its trailing "/") + "TagTemp.t" + counter in upper-case hexadecimal, at least
// two digits.
std::string TempTagFileName(const std::string& folder, unsigned counter);

// A temporary file claimed in a folder. The counter runs from 00 upward; a name under which
// anything exists (a file, a folder, a symbolic link even when dangling) is skipped and never
// opened, and the file is created with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so a name
// planted by someone else can neither be followed nor shared. Closed and deleted when the
// object goes, unless Keep() was called.
class TTempFile {
public:
    // Throws EStreamError (with the system's reason) when no file can be created.
    explicit TTempFile(const std::string& folder);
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

private:
    std::string FName;
    std::unique_ptr<TFileStream> FStream;
    bool FKeep = false;
    bool FReleased = false;
};

}  // namespace klingmark
