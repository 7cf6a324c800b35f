// One folder's entries as a walk over a music library takes them, for the command line's
// `show -r` and the window's scan alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace klingmark {

enum class THiddenEntries { Listed, Skipped };

struct TFolderEntries {
    bool Readable = false;
    int Error = 0;                     // the system's reason when the folder could not be listed
    std::vector<std::string> Files;    // names, in byte order
    std::vector<std::string> Folders;  // names, in byte order
    std::vector<std::string> All;      // every name, when asked for
};

// Lists folder: the regular files (or links to them) whose names accept takes, and the real
// folders. Anything else (FIFO, socket, device, or a link to one) is never listed, so nobody
// opens it; links to folders are not followed, so a link loop cannot trap a walk. Names that
// begin with "." are left out when hidden says so. With allNames, All holds every name the
// folder lists (for a look at what else lies there, such as leftovers of killed writers).
TFolderEntries ListFolder(const std::string& folder, const std::function<bool(const std::string& name)>& accept,
                          THiddenEntries hidden, bool allNames = false);

// folder + "/" + name, without doubling a separator the folder ends in.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace klingmark
