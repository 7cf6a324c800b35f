// The result codes of the engine's operations. The numbers are fixed (they stand in the JSON
// of the command line and in scripts that read it), so one number may carry more than one
// meaning: 3 says something else after a read, a write and a stream analysis. Each meaning
// has a name of its own for the code that returns it; a caller that turns a code into words
// says which operation it came from (TResultOf).
#pragma once

namespace klingmark {

enum ResultCode : int {
    TAGERR_NONE = 0,
    TAGERR_NOFILE = 1,
    TAGERR_TEMPFILE = 2,
    // The file cannot be opened, or reading it failed.
    TAGERR_OPENREAD = 3,
    // Reading: the tag claims more bytes than the file holds.
    TAGERR_TAGPASTEND = 3,
    // Writing: the new content was made but could not be copied back into the file.
    TAGERR_AUDIONOTWRITTEN = 3,
    // Stream analysis: a Xing or VBRI header announces no frames, so there is no bit rate.
    MPEGERR_NOFRAMECOUNT = 3,
    TAGERR_OPENWRITE = 4,
    TAGERR_READ = 6,
    TAGERR_WRITE = 7,
    TAGERR_COPY = 8,
    TAGERR_NOTAG = 9,
    TAGERR_VERSION = 10,
    TAGERR_COMPRESSION = 11,
    TAGERR_OTHER = 12,
    MPEGERR_NOFRAME = 13,
};

// The operation a result code comes from, which decides what the code means.
enum class TResultOf {
    Read,    // reading a tag (also opening a file to read it)
    Write,   // writing or removing a tag (also opening a file to change it)
    Stream,  // analysing the MPEG audio stream
};

}  // namespace klingmark
