// The one edit of a file that every writer of Klingmark goes through, whether the command line,
// the window's save or a job over many files: take the file's lock, read its tag, pass the
// write gate, let the caller change the tag, and write it (or cut it out, or rename the file)
// while the lock is still held. Nothing else in the program opens an MP3 file for writing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ID3v2Tag.h"
#include "Streams.h"

namespace klingmark {

// What a change does to the file once its tag is read.
enum class TEditAction {
    None,       // nothing to write
    WriteTag,   // write the changed tag
    RemoveTag,  // cut the tag out of the file
    Rename,     // give the file another name (TEdit::NewName), its content untouched
    WriteRegion,  // put TEdit::Region in front of the audio, byte for byte (a journal's way back)
};

enum class TEditStatus {
    Done,              // the file was changed (with DryRun: would be)
    Unchanged,         // the change asked for nothing
    NotOpened,         // the file could not be opened or locked (Code, Error)
    InterruptedWrite,  // refused: an interrupted write kept the file's new content (InterruptedWrite)
    IncompleteRead,    // refused: the tag was not read completely (ReadResult, TagExists, UnreadLength)
    ChangeRefused,     // the change failed the file (Error)
    Failed,            // writing, removing or renaming failed (Code, Error, KeptTemp, RenameErrno)
};

struct TEditResult;
class TJournalJob;

struct TEditOptions {
    // The write gate: a tag that was not read completely (result 3, 6, 11 or 12, or bytes that
    // are not frames) would lose what was not read, and a pending interrupted write holds the
    // complete content the user last saved. Both are refused unless the caller says so.
    bool WriteIncomplete = false;
    bool WriteOverInterrupted = false;
    // Read under the shared lock and let the change decide, but change nothing.
    bool DryRun = false;
    // With DryRun: the images of pictures are not read (the change sees their type,
    // description and length only). For a look at many files whose pictures do not matter.
    bool SkipImages = false;
    // Asked, while the lock is held, where the gate would refuse (status InterruptedWrite or
    // IncompleteRead, with what result tells of the file): true goes ahead. A window asks its
    // user here, so that what was asked about is what is written.
    std::function<bool(TEditStatus refusal, const TEditResult& facts)> Consent;
    // The job of the undo journal (Journal.h) this edit belongs to, or nullptr for none: it
    // is told what the change replaces before the file is touched, and when it is done.
    TJournalJob* Journal = nullptr;
};

struct TEditResult {
    TEditStatus Status = TEditStatus::Unchanged;
    ResultCode Code = TAGERR_NONE;        // of opening, or of the write
    ResultCode ReadResult = TAGERR_NONE;  // of reading the tag
    bool TagExists = false;
    int64_t UnreadLength = 0;             // bytes of the frame area that are not frames
    std::string Error;                    // the reason, in words
    std::string KeptTemp;                 // a temporary file that holds what the file is missing
    std::string InterruptedWrite;         // the complete new content an interrupted write left
    int RenameErrno = 0;                  // the system's reason of a failed rename

    bool Ok() const { return Status == TEditStatus::Done || Status == TEditStatus::Unchanged; }
    bool Changed() const { return Status == TEditStatus::Done; }
};

// What a change sees of the file, and what it decides.
struct TEdit {
    TID3v2Tag& Tag;            // the tag as the file holds it now, to be changed in place
    const std::string& File;   // the name the file was opened by
    TEditAction Action = TEditAction::None;
    std::string NewName;       // for Rename: the file's new path
    std::string Error;         // set to fail the file; nothing is written then
    TBuffer Region;            // for WriteRegion: the bytes to put in front of the audio
    int64_t RegionReplaces = -1;  // ... in place of this many bytes (< 0: the tag region)
    TStream* Stream = nullptr;    // the locked file, to read (never to write)
};
using TEditChange = std::function<void(TEdit& edit)>;

// Edits file: opens it and takes its exclusive lock (with DryRun the shared lock), reads its
// tag, refuses what the write gate refuses, runs change on the tag, and carries out what it
// decided while the lock is held. The file is left byte-identical whenever the result is
// not Done.
TEditResult EditTagFile(const std::string& file, const TEditOptions& options, const TEditChange& change);

// Why a tag is never cut out of a file whose tag header claims more than the file holds (not
// even when forced): the audio cannot be told from the tag, and cutting the claim would take
// all of it.
constexpr const char* kTagPastEndNotRemoved =
    "the tag's size runs past the end of the file, so the audio cannot be told from the tag; nothing removed";

// Appends a picture frame of the tag's version holding bytes (an image of type mime).
void AppendPictureFrame(TID3v2Tag& tag, const std::string& mime, uint8_t pictureType,
                        const std::u16string& description, TStream& bytes);

}  // namespace klingmark
