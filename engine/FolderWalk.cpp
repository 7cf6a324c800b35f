/*
 * Sorts one folder's entries into files and subfolders without descending, so a caller walks a
 * tree by calling ListFolder again with JoinPath(folder, name). The type readdir reports decides
 * most entries, and stat or lstat is asked only where that type leaves a doubt. The names are
 * returned without their folder.
 */
#include "FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace klingmark {

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

TFolderEntries ListFolder(const std::string& folder, const std::function<bool(const std::string& name)>& accept,
                          THiddenEntries hidden, bool allNames) {
    TFolderEntries entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        entries.Error = errno;
        return entries;
    }
    entries.Readable = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (allNames) entries.All.push_back(name);
        if (hidden == THiddenEntries::Skipped && name[0] == '.') continue;
        const unsigned char type = entry->d_type;
        if (type == DT_DIR) {
            entries.Folders.push_back(name);
            continue;
        }
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;
        // Only a link or an entry of unknown type is asked about; a plain file costs no call.
        struct stat st {};
        const std::string path = type == DT_REG ? std::string() : JoinPath(folder, name);
        // lstat does not follow links, so a link to a folder is not taken for a folder here; the
        // stat further down then finds no regular file and drops it.
        if (type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            entries.Folders.push_back(name);
            continue;
        }
        if (accept && !accept(name)) continue;
        if (type == DT_REG || (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))) entries.Files.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes repeated walks agree. All is left in the order
    // read.
    std::sort(entries.Files.begin(), entries.Files.end());
    std::sort(entries.Folders.begin(), entries.Folders.end());
    return entries;
}

}  // namespace klingmark
