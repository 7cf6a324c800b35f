// The tag and the audio stream facts of one file with one read of its start.
#include <sys/stat.h>

#include "Mp3Engine.h"

namespace klingmark {

TFileFactsResult ReadFileFacts(const std::string& fileName, TID3v2Tag& tag, TMpegInfo& mpeg) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return {TAGERR_NOFILE, TAGERR_NOFILE};
    // A folder is no file to the stream analysis; the tag reader fails to open it.
    if (S_ISDIR(st.st_mode)) return {TAGERR_OPENREAD, TAGERR_NOFILE};
    try {
        TFileStream file(fileName, TFileMode::Read);
        return ReadFileFacts(file, tag, mpeg);
    } catch (...) {
        return {TAGERR_OPENREAD, TAGERR_OPENREAD};  // cannot be opened: nothing was read
    }
}

TFileFactsResult ReadFileFacts(TStream& file, TID3v2Tag& tag, TMpegInfo& mpeg) {
    TFileFactsResult result{TAGERR_OPENREAD, TAGERR_OPENREAD};
    try {
        TCachedReadStream cached(file);
        // The tag and a little of the audio behind it is what both analyses read in nearly
        // every file: make room for that at once.
        int64_t end = 0;
        if (const uint8_t* h = cached.View(0, 10, end); h && h[0] == 'I' && h[1] == 'D' && h[2] == '3')
            cached.Reserve(int64_t{SyncsafeToInt(h + 6)} + 20 + (16 << 10));
        result.Tag = tag.ReadFromStream(cached);
        cached.Seek(0);
        result.Mpeg = mpeg.ReadFromStream(cached);
    } catch (...) {
        // The file's size could not be learnt; nothing was analysed.
    }
    return result;
}

}  // namespace klingmark
