// The tag and the audio stream facts of one file with one read of its start.
#include <sys/stat.h>

#include "ID3v2Tag.h"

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

namespace {

// The tag and a little of the audio behind it is what both analyses read in nearly every file
// (the stream analysis looks for the first frame from byte 0 on): read that at once, after a
// first read that holds all of a small tag. Each thread keeps the cache's room from file to file.
template <typename Analyse>
void WithFileStart(TStream& file, Analyse analyse) {
    thread_local TCachedReadStream::TRoom room;
    TCachedReadStream cached(file, room);
    cached.Reserve(8 << 10);
    int64_t end = 0;
    if (const uint8_t* h = cached.View(0, 10, end); h && h[0] == 'I' && h[1] == 'D' && h[2] == '3')
        cached.Reserve(int64_t{SyncsafeToInt(h + 6)} + 20 + (4 << 10));
    analyse(cached);
}

}  // namespace

TFileFactsResult ReadFileFacts(TStream& file, TID3v2Tag& tag, TMpegInfo& mpeg) {
    TFileFactsResult result{TAGERR_OPENREAD, TAGERR_OPENREAD};
    try {
        WithFileStart(file, [&](TCachedReadStream& cached) {
            // The images of pictures stay in the cache and are not copied into the tag.
            result.Tag = tag.ReadFromStream(cached, TImageBytes::Skipped);
            cached.Seek(0);
            result.Mpeg = mpeg.ReadFromStream(cached);
        });
    } catch (...) {
        // The file's size could not be learnt; nothing was analysed.
    }
    return result;
}

ResultCode ReadStreamFacts(TStream& file, TMpegInfo& mpeg) {
    ResultCode result = TAGERR_OPENREAD;
    try {
        WithFileStart(file, [&](TCachedReadStream& cached) { result = mpeg.ReadFromStream(cached); });
    } catch (...) {
    }
    return result;
}

}  // namespace klingmark
