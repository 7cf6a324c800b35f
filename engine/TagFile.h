// A file's tag read and written under the file's lock: the read that an edit is based on and
// the write of that edit happen while no other writer of ours can change the file, and our
// readers never see a tag that is being written.
//
// Writers take the exclusive flock(2) lock of the file and hold it from the read to the end
// of the write; readers take the shared lock while they read. Programs that do not lock are
// not held off (Linux locks are advisory).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "ID3v2Tag.h"
#include "TempFiles.h"

namespace klingmark {

// How long a writer waits for another writer of the same file before it gives up, and how
// long a reader waits before it reads without the lock (and says so).
constexpr int kWriteLockWaitMs = 20000;
constexpr int kReadLockWaitMs = 1000;

// Whether a read left part of the tag unread: result 3, 6, 11 or 12, or bytes in the frame
// area that were not read as frames (UnreadData). Writing such a tag would drop what was not
// read, so writers refuse unless the user insists.
bool IsIncompleteRead(const TID3v2Tag& tag, ResultCode readResult);

// The complete new content of fileName that an interrupted write (a copy over a file with
// several hard links) left in a temporary file, or "" when there is none. Such a file may be
// spliced: the kept content is what the user last saved.
std::string FindInterruptedWrite(const std::string& fileName);

// Finds interrupted writes of many files with one listing of each folder (and of the
// temporary folder): for a walk over a library, also by several threads at once. The
// listings are not renewed.
class TInterruptedWriteFinder {
public:
    // For the file at path (its links resolved) that fstat(2) described as st.
    std::string Find(const std::string& path, const struct stat& st);
    // The names a walk found in folder: the folder need not be listed again.
    void Listed(const std::string& folder, const std::vector<std::string>& names);

private:
    std::mutex FMutex;
    std::map<std::string, std::vector<TLeftTemp>> FFolders;
    std::optional<std::vector<TLeftTemp>> FShared;
};

// Opens fileName for reading (regular files only) under the shared lock, as
// TTagFile::OpenForRead does, for a caller that reads more than the tag (the stream facts).
// Returns 0, TAGERR_NOFILE or TAGERR_OPENREAD (error says why). Interrupted writes are
// looked up through finder when one is given.
ResultCode OpenForReading(const std::string& fileName, std::unique_ptr<TFileStream>& stream, std::string& error,
                          std::string& lockNote, std::string& interruptedWrite,
                          TInterruptedWriteFinder* finder = nullptr);

// What a write is about to do to the front of a file (the tag region: everything in front of
// the audio), told while the lock is held and before the file is touched, so that a journal
// can keep the bytes that go and recognise the bytes that come.
struct TFrontChange {
    const std::string& Path;    // the file itself (symbolic links resolved), as opened
    dev_t Device = 0;
    ino_t Inode = 0;
    const TBuffer& OldRegion;   // the bytes in front of the audio now
    int64_t OldFileSize = 0;
    const TBuffer& NewHead;     // the new front: NewHead followed by NewPadding zero bytes
    int64_t NewPadding = 0;
    int64_t NewFileSize = 0;
};
using TBeforeChange = std::function<void(const TFrontChange& change)>;

class TTagFile {
public:
    TTagFile();
    ~TTagFile();
    TTagFile(const TTagFile&) = delete;
    TTagFile& operator=(const TTagFile&) = delete;

    // Opens fileName for reading and writing (a regular file only: a FIFO, device, socket or
    // folder is refused at once with "not a regular file"), takes its exclusive lock, waiting
    // for another writer up to kWriteLockWaitMs, and reads its tag into Tag. Returns the read's
    // result code (also in ReadResult); when the file could not be opened or locked:
    // TAGERR_NOFILE or TAGERR_OPENWRITE with the reason in Error, and IsOpen() is false.
    ResultCode OpenForEdit(const std::string& fileName);
    // Opens fileName for reading (regular files only), takes the shared lock (waiting up to
    // kReadLockWaitMs, then reading anyway with LockNote set) and reads its tag into Tag.
    // Returns the read's result code; TAGERR_NOFILE or TAGERR_OPENREAD (Error) when the file
    // could not be opened. The lock is held until Close(). With TImageBytes::Skipped the
    // images of pictures are not kept (a tag read so is for looking at, never for writing).
    ResultCode OpenForRead(const std::string& fileName, TImageBytes images = TImageBytes::Held);
    bool IsOpen() const;

    TID3v2Tag Tag;
    ResultCode ReadResult = TAGERR_NOFILE;
    bool ReadCompletely() const { return !IsIncompleteRead(Tag, ReadResult); }

    // After OpenForEdit: writes Tag into the file (in place when the old tag has room, else
    // the complete new file replaces the old one). The lock stays held until Close().
    ResultCode Write();
    // After OpenForEdit: cuts the tag out of the file. A tag whose size runs past the end of
    // the file is never cut (TAGERR_TAGPASTEND): the audio cannot be told from it.
    ResultCode RemoveTag();
    // After OpenForEdit: gives the name the file was opened by the new name to, never
    // replacing anything there (to existing: TAGERR_OPENWRITE with RenameErrno EEXIST). The
    // name must still name the file that is locked. The lock stays held.
    ResultCode Rename(const std::string& to);
    // After OpenForEdit: puts region in front of the audio in place of the first replaces
    // bytes of the file (replaces < 0: in place of the tag region as the writer measures it),
    // through the writer's machinery: in place when the lengths agree, else the complete new
    // file beside the old one, renamed into place. The lock stays held.
    ResultCode WriteRegion(const TBuffer& region, int64_t replaces);
    // The tag region as the writer measures it (see render::LearnOldSize) and the file's size,
    // of the file opened; false when it cannot be read.
    bool ReadRegion(TBuffer& region, int64_t& fileSize);
    // The file opened (symbolic links resolved), its device and inode; false when none is.
    bool Identity(std::string& path, dev_t& device, ino_t& inode) const;
    // The open file, for reading what a change needs to see (nullptr when none is open).
    TStream* Stream();
    // Called by Write, RemoveTag and WriteRegion once the new front is known, before the file
    // is touched.
    TBeforeChange BeforeChange;

    // The system's reason of a failed Rename (errno), 0 otherwise.
    int RenameErrno = 0;
    // Releases the lock and closes the file.
    void Close();

    // The reason of the last failure, in words.
    std::string Error;
    // A temporary file that holds content the file is missing after a failed write.
    std::string KeptTemp;
    // Set by the Open operations: an earlier interrupted write left the complete new content
    // of this file in that temporary file (see FindInterruptedWrite).
    std::string InterruptedWrite;
    // Set by OpenForRead when it read without the shared lock.
    std::string LockNote;

    struct TOpenFile;

private:
    void Reset();
    // Runs a change of the file opened for editing, after clearing up what killed writers
    // left beside it.
    ResultCode Change(const std::function<ResultCode(TOpenFile&)>& change);

    std::unique_ptr<TOpenFile> FFile;
};

}  // namespace klingmark
