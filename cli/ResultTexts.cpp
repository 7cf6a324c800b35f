// What a result code means in words, by the operation it comes from: the one place where the
// command line turns codes into text.
#include "Cli.h"
#include "TagFile.h"

namespace klingmark::cli {

namespace {

// Turns result codes into English through one table per kind of operation, because the same code
// can mean different things: TAGERR_OTHER is a damaged frame when reading, a tag that cannot be
// written when writing. The tables return null for a code they do not list, and ResultText then
// supplies a general text. The two IncompleteReadReason functions put into words why a read fell
// short.
const char* ReadText(ResultCode code) {
    switch (code) {
    case TAGERR_NONE: return "ok";
    case TAGERR_NOFILE: return "no such file";
    case TAGERR_TAGPASTEND: return "cannot be read completely (tag runs past the end of the file?)";
    case TAGERR_READ: return "tag ends early (a frame runs past the tag)";
    case TAGERR_NOTAG: return "no ID3v2 tag";
    case TAGERR_VERSION: return "unsupported ID3v2 version";
    case TAGERR_COMPRESSION: return "compressed ID3v2.2 tag (not supported)";
    case TAGERR_OTHER: return "damaged frame";
    default: return nullptr;
    }
}

// Success has no entry here, so ask for a text only after a write has failed.
const char* WriteText(ResultCode code) {
    switch (code) {
    case TAGERR_NOFILE: return "no such file";
    case TAGERR_TEMPFILE: return "a temporary file cannot be created";
    case TAGERR_AUDIONOTWRITTEN: return "the new content could not be copied into the file";
    case TAGERR_OPENWRITE: return "the file cannot be written";
    case TAGERR_WRITE: return "writing failed";
    case TAGERR_COPY: return "copying the audio data failed";
    case TAGERR_NOTAG: return "no ID3v2 tag";
    case TAGERR_OTHER: return "the tag cannot be written";
    default: return nullptr;
    }
}

const char* StreamText(ResultCode code) {
    switch (code) {
    case TAGERR_NONE: return "ok";
    case MPEGERR_NOFRAME: return "no MPEG audio frame found";
    case MPEGERR_NOFRAMECOUNT: return "cannot be analysed (unreadable, or a VBR header without frame count)";
    default: return nullptr;
    }
}

}  // namespace

std::string ResultText(TResultOf of, ResultCode code) {
    switch (of) {
    case TResultOf::Read:
        if (const char* text = ReadText(code)) return text;
        return "error";
    case TResultOf::Write:
        if (const char* text = WriteText(code)) return text;
        return "error " + std::to_string(code);
    case TResultOf::Stream:
        if (const char* text = StreamText(code)) return text;
        return "error";
    }
    // Each case above returns, so only a value without a case gets here.
    return "error";
}

// A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with six left
// and one with three left, giving "1,234,567". The sign is added last so that it is not counted as
// a digit.
std::string GroupedNumber(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

// An empty text means that the read was complete.
std::string IncompleteReadReason(const TID3v2Tag& tag, ResultCode readResult) {
    if (!IsIncompleteRead(tag, readResult)) return "";
    return IncompleteReadReason(readResult, tag.Exists, tag.UnreadLength);
}

std::string IncompleteReadReason(ResultCode readResult, bool tagExists, int64_t unreadLength) {
    switch (readResult) {
    case TAGERR_TAGPASTEND: return "the tag runs past the end of the file";
    case TAGERR_READ:
        // The same code covers two cases, told apart by whether a tag was found.
        return tagExists ? "a frame runs past the end of the tag" : "the file is shorter than a tag header (10 bytes)";
    case TAGERR_COMPRESSION: return "the tag is a compressed ID3v2.2 tag, which cannot be read";
    case TAGERR_OTHER: return "a frame of the tag is damaged";
    // Any other code, success included, is put down to unread bytes, so call this overload only
    // for a read known to be incomplete.
    default: return "the tag holds " + GroupedNumber(unreadLength) + " bytes that are not frames";
    }
}

}  // namespace klingmark::cli
