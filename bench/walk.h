// The .mp3 files below a folder, files before subfolders and both in name order, the way
// `klingmark-cli show -r` walks.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

inline void CollectMp3Files(const std::filesystem::path& folder, std::vector<std::string>& files) {
    namespace fs = std::filesystem;
    std::vector<fs::path> here, subfolders;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            subfolders.push_back(it->path());
            continue;
        }
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".mp3") here.push_back(it->path());
    }
    std::sort(here.begin(), here.end());
    std::sort(subfolders.begin(), subfolders.end());
    for (auto& f : here) files.push_back(f.string());
    for (auto& d : subfolders) CollectMp3Files(d, files);
}

}  // namespace bench
