// The file layer of the tag writer: opening and locking the file, deciding between writing
// in place and replacing the file, placing the bytes, and cleaning up after writers that
// were killed.
//
// A file is never left half-written where the system lets us avoid it: a write that fits
// into the old tag puts header, frames and padding in place with one write call; any other
// write builds the complete new file beside the old one (under a hidden name that names the
// file and the process) and renames it into place. Only where a rename would break
// something (a file with several hard links, a folder we may not write, an owner we cannot
// keep) is the new content copied over the old file; the complete content then waits under
// a name ending in ".new" until the copy is done, and a failure or a kill in between leaves
// it there, where the next read of the file finds it and names it.
#include "TagFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FolderWalk.h"
#include "TagEdit.h"
#include "TagRender.h"
#include "TempFiles.h"

namespace klingmark {

using namespace render;

// ---- the write gate ----

bool IsIncompleteRead(const TID3v2Tag& tag, ResultCode readResult) {
    switch (readResult) {
    case TAGERR_TAGPASTEND:
    case TAGERR_READ:
    case TAGERR_COMPRESSION:
    case TAGERR_OTHER:
        return true;
    case TAGERR_NONE:
        return tag.UnreadData;
    default:
        return false;
    }
}

// ---- opening and locking ----

namespace {

// Takes the flock(2) lock operation (LOCK_EX or LOCK_SH), trying again for waitMs. A file
// system without locks is no reason to refuse: true then as well.
bool TakeLock(int fd, int operation, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The folder of a path with its trailing "/" ("./" for a bare name).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

struct TTagFile::TOpenFile {
    std::string Given;   // the name it was opened by
    std::string Path;    // the file itself, symbolic links resolved
    std::string Folder;  // its folder, with a trailing "/"
    struct stat Stat {};
    std::unique_ptr<TFileStream> File;
    bool Writable = false;
    // What killed writers left (see LeftTempsOf), once listed.
    std::vector<TLeftTemp> Left;
    bool LeftKnown = false;
};
using TTarget = TTagFile::TOpenFile;

namespace {

// Opens the file for reading and writing and takes its exclusive lock. A writer that
// replaced the file while we waited for the lock leaves us the old file: the new one is
// opened and locked instead. Returns 0, TAGERR_NOFILE or TAGERR_OPENWRITE.
ResultCode OpenTarget(const std::string& fileName, TTarget& target, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteLockWaitMs);
    for (bool waited = false;; waited = true) {
        target.File.reset();
        struct stat st {};
        if (::stat(fileName.c_str(), &st) != 0) {
            int e = errno;
            // The name never comes back by our hand: a writer that finds it gone fails.
            if (waited) {
                error = "the file was renamed or removed by another program while waiting for its lock; not written";
                return TAGERR_OPENWRITE;
            }
            error = std::strerror(e);
            return e == ENOENT || e == ENOTDIR ? TAGERR_NOFILE : TAGERR_OPENWRITE;
        }
        // The new file replaces the file a symbolic link names, so the link stays a link. A name
        // that is no link is the file's own (its folders may be links: a rename goes through
        // them as well), and most names are none.
        struct stat own {};
        if (::lstat(fileName.c_str(), &own) == 0 && !S_ISLNK(own.st_mode)) {
            target.Path = fileName;
        } else {
            char* real = ::realpath(fileName.c_str(), nullptr);
            if (!real) {
                int e = errno;
                error = std::strerror(e);
                return e == ENOENT ? TAGERR_NOFILE : TAGERR_OPENWRITE;
            }
            target.Path = real;
            std::free(real);
        }
        target.Folder = FolderOf(target.Path);
        if (!S_ISREG(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? "is a folder, not a regular file" : "not a regular file";
            return TAGERR_OPENWRITE;
        }
        // A file nobody may write is read-only for us too, even where the superuser could open it.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            error = "the file is read-only";
            return TAGERR_OPENWRITE;
        }
        try {
            target.File = std::make_unique<TFileStream>(target.Path, TFileMode::ReadWrite);
        } catch (const ENotRegularFile&) {
            error = "not a regular file";
            return TAGERR_OPENWRITE;
        } catch (const std::exception& e) {
            error = e.what();
            struct stat again {};
            return ::stat(target.Path.c_str(), &again) != 0 ? TAGERR_NOFILE : TAGERR_OPENWRITE;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!TakeLock(target.File->Handle(), LOCK_EX, static_cast<int>(std::max<int64_t>(0, left.count())))) {
            error = "another program is writing the file (it held the file's lock for " +
                    std::to_string(kWriteLockWaitMs / 1000) + " s)";
            return TAGERR_OPENWRITE;
        }
        struct stat named {};
        if (::fstat(target.File->Handle(), &target.Stat) != 0) {
            error = SystemReason(errno);
            return TAGERR_OPENWRITE;
        }
        if (::stat(target.Path.c_str(), &named) == 0 && named.st_ino == target.Stat.st_ino &&
            named.st_dev == target.Stat.st_dev)
            return TAGERR_NONE;
        // Another writer put a new file in place while we waited: that one is the file now.
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "the file kept being replaced by another program";
            return TAGERR_OPENWRITE;
        }
    }
}

// Opens the file for reading and takes its shared lock, waiting a little for a writer. This
// is the path of every file of a library walk, so it costs one lstat, the open and its
// fstat, and the lock.
ResultCode OpenShared(const std::string& fileName, TTarget& target, std::string& error, std::string& lockNote) {
    // What a write leaves lies beside the file itself, not beside a link to it. Most names
    // are no links: the first open learns that without asking the system a second time.
    bool link = false;
    try {
        try {
            target.File = std::make_unique<TFileStream>(fileName, TFileMode::ReadNoLink);
        } catch (const EStreamError& e) {
            if (e.Errno != ELOOP) throw;
            link = true;
            target.File = std::make_unique<TFileStream>(fileName, TFileMode::Read);
        }
    } catch (const ENotRegularFile&) {
        error = "not a regular file";
        return TAGERR_OPENREAD;
    } catch (const EStreamError& e) {
        error = e.Errno == EISDIR ? "is a folder, not a regular file"
                                  : e.Errno != 0 ? std::strerror(e.Errno) : e.what();
        return e.Errno == ENOENT || e.Errno == ENOTDIR ? TAGERR_NOFILE : TAGERR_OPENREAD;
    }
    target.Stat = target.File->OpenedStat();
    char* real = link ? ::realpath(fileName.c_str(), nullptr) : nullptr;
    target.Path = real ? real : fileName;
    std::free(real);
    target.Folder = FolderOf(target.Path);
    if (!TakeLock(target.File->Handle(), LOCK_SH, kReadLockWaitMs))
        lockNote = "another program is writing the file; read without waiting for it to finish";
    return TAGERR_NONE;
}

// ---- what killed writers left behind ----

bool SameContent(const std::string& a, const std::string& b) {
    try {
        TFileStream x(a, TFileMode::Read), y(b, TFileMode::Read);
        if (x.Size() != y.Size()) return false;
        std::vector<uint8_t> bx(1 << 16), by(1 << 16);
        for (;;) {
            const int64_t n = x.Read(bx.data(), static_cast<int64_t>(bx.size()));
            if (n <= 0) return true;
            y.ReadExactly(by.data(), n);
            if (!std::equal(bx.begin(), bx.begin() + n, by.begin())) return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}

// What writers of the file that no longer run left beside it and in the temporary folder;
// looked up once for a file opened (the lock keeps our other writers away meanwhile).
const std::vector<TLeftTemp>& LeftTempsOf(TTarget& target) {
    if (!target.LeftKnown) {
        target.Left = LeftTemps(target.Folder, SideTempStem(NameOf(target.Path)));
        auto shared = LeftTemps(TempFolder(), SharedTempStem(target.Stat.st_dev, target.Stat.st_ino));
        target.Left.insert(target.Left.end(), shared.begin(), shared.end());
        target.LeftKnown = true;
    }
    return target.Left;
}

// Removes what writers of this file that no longer run left behind: unfinished new files,
// and complete ones whose copy over the file had finished. A complete new file that differs
// from the file stays: it may be the only whole copy of what the user saved.
void RemoveLeftovers(TTarget& target) {
    std::vector<TLeftTemp> kept;
    for (const auto& left : LeftTempsOf(target)) {
        if (!left.Complete || SameContent(left.Path, target.Path)) {
            ::unlink(left.Path.c_str());
            ForgetLeftTemp(left.Path);
        } else {
            kept.push_back(left);
        }
    }
    target.Left = std::move(kept);
}

// ---- placing the bytes ----

// Extended attributes (POSIX access control lists among them) go with the file's content.
// False when one of them cannot be copied.
bool CopyExtendedAttributes(int from, int to) {
    ssize_t n = ::flistxattr(from, nullptr, 0);
    if (n < 0) return errno == ENOTSUP;  // a file system without them: nothing to copy
    std::vector<char> names(static_cast<size_t>(n));
    n = n > 0 ? ::flistxattr(from, names.data(), names.size()) : 0;
    if (n < 0) return false;
    for (const char* name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
        ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) return false;
        std::vector<char> value(static_cast<size_t>(length));
        length = ::fgetxattr(from, name, value.data(), value.size());
        if (length < 0 || ::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0) != 0) return false;
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives a file a new name in the same folder without replacing anything there.
// False with the reason in errno.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system that cannot rename without replacing: a link that fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
        errno = e;
        return false;
    }
    return true;
}

// Creates the file the new content is built in: beside the target under a hidden name, or,
// when the folder takes no new file, in the temporary folder. renameOver tells whether the
// new file may take the target's place by a rename: a rename would split a file with several
// hard links in two, and the new file needs the same owner, group, permission bits and
// extended attributes as the old one (the owner first: changing it clears set-id bits);
// where one of them cannot be kept the content is copied over the target instead.
ResultCode CreateNewFile(TTarget& target, std::optional<TTempFile>& temp, bool& renameOver, std::string& error) {
    try {
        temp.emplace(target.Folder, SideTempStem(NameOf(target.Path)), kBuildingSuffix, kCompleteSuffix);
    } catch (const std::exception&) {
        // The folder takes no new file: the content is built in the temporary folder.
    }
    renameOver = temp && target.Stat.st_nlink == 1 &&
                 ::fchown(temp->Handle(), target.Stat.st_uid, target.Stat.st_gid) == 0 &&
                 ::fchmod(temp->Handle(), target.Stat.st_mode & 07777) == 0 &&
                 CopyExtendedAttributes(target.File->Handle(), temp->Handle());
    if (temp) return TAGERR_NONE;
    try {
        temp.emplace(TempFolder(), SharedTempStem(target.Stat.st_dev, target.Stat.st_ino), kBuildingSuffix,
                     kCompleteSuffix);
    } catch (const std::exception& e) {
        error = e.what();
        return TAGERR_TEMPFILE;
    }
    return TAGERR_NONE;
}

// Whether the target's path still names the file we hold locked. A program that renamed or
// removed it meanwhile (one that does not wait for our lock) must not find the name made anew.
bool StillNamed(const TTarget& target, std::string& error) {
    struct stat named {};
    if (::stat(target.Path.c_str(), &named) == 0 && named.st_ino == target.Stat.st_ino &&
        named.st_dev == target.Stat.st_dev)
        return true;
    error = "the file was renamed or removed by another program while it was being written; not written";
    return false;
}

// Renames the complete new file over the target, which then holds the new file, locked.
ResultCode RenameOver(TTarget& target, TTempFile& temp, std::string& error) {
    // The new file is locked since its creation, so that a writer waiting for the old file
    // finds it locked when it turns to the new one.
    if (!StillNamed(target, error)) return TAGERR_OPENWRITE;
    if (::rename(temp.Name().c_str(), target.Path.c_str()) != 0) {
        error = SystemReason(errno);
        return TAGERR_OPENWRITE;
    }
    target.File = temp.TakeStream();
    ::fstat(target.File->Handle(), &target.Stat);
    target.LeftKnown = false;
    SyncFolder(target.Folder);
    return TAGERR_NONE;
}

// Copies the complete new content (newLength bytes in temp) over the target itself.
// codeOfCopyBack turns a failure of the copy into a result code.
ResultCode CopyOver(TTarget& target, TTempFile& temp, int64_t newLength,
                    const std::function<ResultCode(std::exception_ptr)>& codeOfCopyBack, std::string& error,
                    std::string& keptTemp) {
    // First the complete content gets the name that says so, so that whatever happens next,
    // it is found and named.
    if (!StillNamed(target, error)) return TAGERR_OPENWRITE;
    std::string complete = temp.Name();
    complete.replace(complete.size() - std::strlen(kBuildingSuffix), std::string::npos, kCompleteSuffix);
    if (!RenameNoReplace(temp.Name(), complete)) {
        error = SystemReason(errno);
        return TAGERR_TEMPFILE;
    }
    temp.Renamed(complete);
    SyncFolder(FolderOf(complete));
    // Claim the room first, so that a full disk stops the write before the file is touched.
    const int fd = target.File->Handle();
    if (newLength > target.Stat.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, newLength) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        error = SystemReason(errno);
        return TAGERR_WRITE;
    }
    try {
        errno = 0;
        TFileStream& file = *target.File;
        file.Seek(0);
        temp.Stream().Seek(0);
        file.CopyFrom(temp.Stream(), newLength);
        file.Truncate();
        file.Sync();
    } catch (const std::exception& e) {
        error = Reason(e);
        temp.Keep();
        keptTemp = temp.Name();
        return codeOfCopyBack(std::current_exception());
    }
    ::fstat(fd, &target.Stat);
    return TAGERR_NONE;
}

// Writes the complete new content of the target (newLength bytes, produced by produce into
// a stream) and puts it in the target's place: by a rename where that keeps everything the
// file is, else by a copy over it. After a rename the target holds the new file, locked.
using TProducer = std::function<ResultCode(TStream&)>;

ResultCode ReplaceContent(TTarget& target, int64_t newLength, const TProducer& produce,
                          const std::function<ResultCode(std::exception_ptr)>& codeOfCopyBack,
                          std::string& error, std::string& keptTemp) {
    std::optional<TTempFile> temp;
    bool renameOver = false;
    if (ResultCode code = CreateNewFile(target, temp, renameOver, error)) return code;
    if (ResultCode code = produce(temp->Stream())) return code;
    try {
        errno = 0;
        temp->Stream().Sync();
    } catch (const std::exception& e) {
        error = Reason(e);
        return TAGERR_WRITE;
    }
    if (renameOver) return RenameOver(target, *temp, error);
    return CopyOver(target, *temp, newLength, codeOfCopyBack, error, keptTemp);
}

// Copies the audio behind the old tag (length bytes from offset from) to out; a failure
// gives the reason in error and the code codeOf makes of it.
ResultCode CopyAudio(TFileStream& file, int64_t from, int64_t length, TStream& out, std::string& error,
                     const std::function<ResultCode(const std::exception_ptr&)>& codeOf) {
    try {
        errno = 0;
        file.Seek(from);
        out.CopyFrom(file, length);
        return TAGERR_NONE;
    } catch (const std::exception& e) {
        error = Reason(e);
        return codeOf(std::current_exception());
    }
}

// The first length bytes of the file, for the journal's look at the front that goes.
TBuffer ReadFront(TFileStream& file, int64_t length) {
    TBuffer front(static_cast<size_t>(std::max<int64_t>(0, length)));
    file.Seek(0);
    file.ReadExactly(front.data(), static_cast<int64_t>(front.size()));
    return front;
}

// Tells before (when set) what the file's front becomes: the first oldLength bytes of the
// size bytes of the file (as the writer just measured them, under the lock) give way to
// newHead and newPadding zero bytes. Returns the old front it read (nothing when before is
// not set), for a write in place to put back should it fail.
std::optional<TBuffer> TellBefore(const TBeforeChange* before, TTarget& target, int64_t size, int64_t oldLength,
                                  const TBuffer& newHead, int64_t newPadding) {
    if (!before || !*before) return std::nullopt;
    TFileStream& file = *target.File;
    TBuffer old = ReadFront(file, std::min(oldLength, size));
    const int64_t newSize = static_cast<int64_t>(newHead.size()) + newPadding + (size - static_cast<int64_t>(old.size()));
    (*before)(TFrontChange{target.Path, target.Stat.st_dev, target.Stat.st_ino, old, size, newHead, newPadding, newSize});
    return old;
}

ResultCode WriteTagToTarget(TID3v2Tag& tag, TTarget& target, std::string& error, std::string& keptTemp,
                            const TBeforeChange* before = nullptr) {
    TFileStream& file = *target.File;
    TTagPlan plan(tag);
    if (!plan.Measure(file)) {
        error = "the file's header cannot be read";
        return TAGERR_OTHER;
    }
    int64_t v1Length = 0;
    if (!plan.InPlace) {
        try {
            v1Length = V1TrailerLength(file);
        } catch (const std::exception& e) {
            error = e.what();
            return TAGERR_COPY;
        }
    }
    if (ResultCode code = plan.Fit(v1Length, error)) return code;
    if (plan.InPlace) {
        // The new front is the tag and zeros up to the old size: made once, for the journal's
        // look at it and for the write.
        TBuffer front = std::move(plan.Bytes);
        front.resize(static_cast<size_t>(plan.OldSize), 0);
        const auto old = TellBefore(before, target, plan.OldSize + plan.AudioLength, plan.OldSize, front, 0);
        return WriteInPlace(file, front, plan.OldSize, error, old ? &*old : nullptr);
    }
    TellBefore(before, target, plan.OldSize + plan.AudioLength, plan.OldSize, plan.Bytes, plan.Padding);

    TProducer produce = [&](TStream& out) -> ResultCode {
        try {
            errno = 0;
            out.WriteExactly(plan.Bytes.data(), plan.TagLength());
            WriteZeros(out, plan.Padding);
        } catch (const std::exception& e) {
            error = Reason(e);
            return TAGERR_WRITE;
        }
        return CopyAudio(file, plan.OldSize, plan.AudioLength, out, error,
                         [](const std::exception_ptr&) { return TAGERR_COPY; });
    };
    return ReplaceContent(target, plan.NewLength(), produce, [](std::exception_ptr) { return TAGERR_AUDIONOTWRITTEN; },
                          error, keptTemp);
}

ResultCode RemoveTagFromTarget(TTarget& target, std::string& error, std::string& keptTemp,
                               const TBeforeChange* before = nullptr) {
    TFileStream& file = *target.File;
    int64_t oldSize = 0;
    bool exists = false, pastEnd = false;
    if (!LearnOldSize(file, oldSize, &exists, &pastEnd)) {
        error = "the file's header cannot be read";
        return TAGERR_OTHER;
    }
    if (!exists) return TAGERR_NOTAG;
    if (pastEnd) {
        error = kTagPastEndNotRemoved;
        return TAGERR_TAGPASTEND;
    }
    const int64_t audioLength = std::max<int64_t>(0, file.Size() - oldSize);
    TellBefore(before, target, oldSize + audioLength, oldSize, TBuffer{}, 0);
    TProducer produce = [&](TStream& out) { return CopyAudio(file, oldSize, audioLength, out, error, CodeOfCopy); };
    return ReplaceContent(target, audioLength, produce, CodeOfCopy, error, keptTemp);
}

// Puts region in front of the audio in place of the first replaces bytes (replaces < 0: the
// tag region as measured): the way back to a front a journal kept, byte for byte.
ResultCode WriteRegionToTarget(const TBuffer& region, int64_t replaces, TTarget& target, std::string& error,
                               std::string& keptTemp, const TBeforeChange* before) {
    TFileStream& file = *target.File;
    const int64_t size = file.Size();
    if (replaces < 0 && !LearnOldSize(file, replaces)) {
        error = "the file's header cannot be read";
        return TAGERR_OTHER;
    }
    if (replaces > size) {
        error = "the file is shorter than the front to be replaced";
        return TAGERR_OTHER;
    }
    const auto old = TellBefore(before, target, size, replaces, region, 0);
    const int64_t length = static_cast<int64_t>(region.size());
    // The same length goes in place with one write, as a tag that fits does.
    if (length == replaces)
        return length == 0 ? TAGERR_NONE : WriteInPlace(file, region, replaces, error, old ? &*old : nullptr);
    const int64_t audioLength = size - replaces;
    TProducer produce = [&](TStream& out) -> ResultCode {
        try {
            errno = 0;
            out.WriteExactly(region.data(), length);
        } catch (const std::exception& e) {
            error = Reason(e);
            return TAGERR_WRITE;
        }
        return CopyAudio(file, replaces, audioLength, out, error, CodeOfCopy);
    };
    return ReplaceContent(target, length + audioLength, produce,
                          [](std::exception_ptr) { return TAGERR_AUDIONOTWRITTEN; }, error, keptTemp);
}

// Runs body on the opened target. What body lets escape means the file could not be worked
// on: code 4, with the reason in error.
template <class Body>
ResultCode Guarded(std::string& error, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        error = e.what();
        return TAGERR_OPENWRITE;
    } catch (...) {
        return TAGERR_OPENWRITE;
    }
}

std::string FindInterruptedWriteOf(TTarget& target, TInterruptedWriteFinder* finder) {
    if (finder) return finder->Find(target.Path, target.Stat);
    for (const auto& left : LeftTempsOf(target))
        if (left.Complete) return left.Path;
    return "";
}

}  // namespace

// ---- the file operations of the tag ----

namespace {

// Opens and locks the file, clears up what killed writers left beside it, and runs change.
template <class Change>
ResultCode ChangeFile(const std::string& fileName, std::string& error, std::string& keptTemp, Change change) {
    error.clear();
    keptTemp.clear();
    TTarget target;
    if (ResultCode code = OpenTarget(fileName, target, error)) return code;
    target.Given = fileName;
    return Guarded(error, [&] {
        RemoveLeftovers(target);
        return change(target);
    });
}

}  // namespace

ResultCode TID3v2Tag::WriteToFile(const std::string& fileName) {
    TWriteReport report;
    return WriteToFile(fileName, report);
}

ResultCode TID3v2Tag::WriteToFile(const std::string& fileName, TWriteReport& report) {
    report = TWriteReport{};
    return ChangeFile(fileName, report.Error, report.KeptTemp, [&](TTarget& target) {
        return WriteTagToTarget(*this, target, report.Error, report.KeptTemp);
    });
}

ResultCode TID3v2Tag::RemoveFromFile(const std::string& fileName) {
    TWriteReport report;
    return RemoveFromFile(fileName, report);
}

ResultCode TID3v2Tag::RemoveFromFile(const std::string& fileName, TWriteReport& report) {
    report = TWriteReport{};
    return ChangeFile(fileName, report.Error, report.KeptTemp,
                      [&](TTarget& target) { return RemoveTagFromTarget(target, report.Error, report.KeptTemp); });
}

std::string FindInterruptedWrite(const std::string& fileName) {
    TTarget target;
    char* real = ::realpath(fileName.c_str(), nullptr);
    if (!real) return "";
    target.Path = real;
    std::free(real);
    target.Folder = FolderOf(target.Path);
    if (::stat(target.Path.c_str(), &target.Stat) != 0) return "";
    return FindInterruptedWriteOf(target, nullptr);
}

void TInterruptedWriteFinder::Listed(const std::string& folder, const std::vector<std::string>& names) {
    const std::string key = FolderOf(JoinPath(folder, "-"));
    std::vector<TLeftTemp> found;
    for (const auto& name : names)
        if (auto left = LeftTempOf(key, name, ""); left && left->Complete) found.push_back(std::move(*left));
    std::sort(found.begin(), found.end(), [](const TLeftTemp& a, const TLeftTemp& b) { return a.Path < b.Path; });
    std::lock_guard lock(FMutex);
    FFolders.emplace(key, std::move(found));
}

std::string TInterruptedWriteFinder::Find(const std::string& path, const struct stat& st) {
    const auto complete = [](const std::string& folder) {
        std::vector<TLeftTemp> found;
        for (auto& left : ListLeftTemps(folder))
            if (left.Complete) found.push_back(std::move(left));
        return found;
    };
    const std::string folder = FolderOf(path);
    std::lock_guard lock(FMutex);
    auto it = FFolders.find(folder);
    if (it == FFolders.end()) it = FFolders.emplace(folder, complete(folder)).first;
    for (const auto& left : it->second)
        if (left.Stem == SideTempStem(NameOf(path))) return left.Path;
    if (!FShared) FShared = complete(TempFolder());
    for (const auto& left : *FShared)
        if (left.Stem == SharedTempStem(st.st_dev, st.st_ino)) return left.Path;
    return "";
}

ResultCode OpenForReading(const std::string& fileName, std::unique_ptr<TFileStream>& stream, std::string& error,
                          std::string& lockNote, std::string& interruptedWrite, TInterruptedWriteFinder* finder) {
    TTarget target;
    ResultCode code = OpenShared(fileName, target, error, lockNote);
    if (code != TAGERR_NONE) return code;
    interruptedWrite = FindInterruptedWriteOf(target, finder);
    stream = std::move(target.File);
    return TAGERR_NONE;
}

// ---- TTagFile ----

TTagFile::TTagFile() = default;
TTagFile::~TTagFile() = default;

bool TTagFile::IsOpen() const { return FFile && FFile->File; }

void TTagFile::Close() { FFile.reset(); }

void TTagFile::Reset() {
    Close();
    Error.clear();
    KeptTemp.clear();
    InterruptedWrite.clear();
    LockNote.clear();
    Tag.ClearTag();
}

ResultCode TTagFile::OpenForEdit(const std::string& fileName) {
    Reset();
    auto file = std::make_unique<TOpenFile>();
    ResultCode code = OpenTarget(fileName, *file, Error);
    if (code != TAGERR_NONE) return ReadResult = code;
    file->Writable = true;
    file->Given = fileName;
    FFile = std::move(file);
    return ReadResult = Guarded(Error, [&] {
        // Under the lock, what killed writers left goes first: a complete copy equal to the
        // file was copied back in full and tells of no interrupted write.
        RemoveLeftovers(*FFile);
        InterruptedWrite = FindInterruptedWriteOf(*FFile, nullptr);
        return Tag.ReadFromStream(*FFile->File);
    });
}

ResultCode TTagFile::OpenForRead(const std::string& fileName, TImageBytes images) {
    Reset();
    auto file = std::make_unique<TOpenFile>();
    ResultCode code = OpenShared(fileName, *file, Error, LockNote);
    if (code != TAGERR_NONE) return ReadResult = code;
    FFile = std::move(file);
    return ReadResult = Guarded(Error, [&] {
        InterruptedWrite = FindInterruptedWriteOf(*FFile, nullptr);
        return Tag.ReadFromStream(*FFile->File, images);
    });
}

ResultCode TTagFile::Change(const std::function<ResultCode(TOpenFile&)>& change) {
    Error.clear();
    KeptTemp.clear();
    if (!FFile || !FFile->Writable) {
        Error = "the file is not open for writing";
        return TAGERR_OPENWRITE;
    }
    return Guarded(Error, [&] {
        RemoveLeftovers(*FFile);
        return change(*FFile);
    });
}

ResultCode TTagFile::Write() {
    return Change([this](TOpenFile& file) { return WriteTagToTarget(Tag, file, Error, KeptTemp, &BeforeChange); });
}

ResultCode TTagFile::RemoveTag() {
    return Change([this](TOpenFile& file) { return RemoveTagFromTarget(file, Error, KeptTemp, &BeforeChange); });
}

ResultCode TTagFile::WriteRegion(const TBuffer& region, int64_t replaces) {
    return Change([&](TOpenFile& file) {
        return WriteRegionToTarget(region, replaces, file, Error, KeptTemp, &BeforeChange);
    });
}

bool TTagFile::ReadRegion(TBuffer& region, int64_t& fileSize) {
    if (!IsOpen()) return false;
    try {
        int64_t length = 0;
        if (!LearnOldSize(*FFile->File, length)) return false;
        fileSize = FFile->File->Size();
        region = ReadFront(*FFile->File, std::min(length, fileSize));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TTagFile::Identity(std::string& path, dev_t& device, ino_t& inode) const {
    if (!IsOpen()) return false;
    path = FFile->Path;
    device = FFile->Stat.st_dev;
    inode = FFile->Stat.st_ino;
    return true;
}

TStream* TTagFile::Stream() { return IsOpen() ? FFile->File.get() : nullptr; }

ResultCode TTagFile::Rename(const std::string& to) {
    RenameErrno = 0;
    return Change([&](TOpenFile& file) {
        // The name given may be a symbolic link: the link is renamed, as a shell's mv does.
        struct stat named {};
        if (::stat(file.Given.c_str(), &named) != 0 || named.st_ino != file.Stat.st_ino ||
            named.st_dev != file.Stat.st_dev) {
            Error = "the file was renamed or removed by another program meanwhile; not renamed";
            return TAGERR_OPENWRITE;
        }
        if (!RenameNoReplace(file.Given, to)) {
            RenameErrno = errno;
            Error = std::strerror(RenameErrno);
            return TAGERR_OPENWRITE;
        }
        SyncFolder(FolderOf(to));
        if (FolderOf(to) != FolderOf(file.Given)) SyncFolder(FolderOf(file.Given));
        file.Given = to;
        if (char* real = ::realpath(to.c_str(), nullptr)) {
            file.Path = real;
            std::free(real);
            file.Folder = FolderOf(file.Path);
        }
        file.LeftKnown = false;
        return TAGERR_NONE;
    });
}

}  // namespace klingmark
