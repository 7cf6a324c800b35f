// Writing the tag back to the start of a file, and cutting it out.
//
// The stream operations work on any stream through temporary files in the temporary folder.
// The file operations never leave a file half-written where the system lets them avoid it:
// a write that fits into the old tag overwrites only the tag's bytes (and puts the old bytes
// back when the write is refused); any other write builds the complete new file beside the
// old one and renames it into place. Only where a rename would break something (a file with
// several hard links, a folder we may not write, an owner we cannot keep) is the new content
// copied over the old file, and then a complete copy stays in a temporary file until the copy
// has succeeded; a failure names that file in LastTempFile.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "Mp3Engine.h"
#include "TempFiles.h"

namespace klingmark {

namespace {

// The largest tag body (everything after the header) a syncsafe size field can hold.
constexpr int64_t kMaxTagBody = (int64_t{1} << 28) - 1;
// A write goes in place only when the old tag has more than this many bytes to spare.
constexpr int64_t kInPlaceSpare = 30;
constexpr int64_t kV1Length = 128;

// The header ("ID3", version, revision, flags, size 0) and the frames in list order, with
// the unsynchronisation the tag asks for.
TBuffer BuildTag(TID3v2Tag& tag) {
    TMemoryStream out;
    const uint8_t header[10] = {'I', 'D', '3', tag.Version, tag.Revision,
                                static_cast<uint8_t>(tag.FlagUnsynchronisation ? 0x80 : 0x00), 0, 0, 0, 0};
    out.WriteExactly(header, 10);
    if (tag.FlagUnsynchronisation && tag.Version != 4) {
        // ID3v2.2 and 2.3 unsynchronise the frames as one block.
        TMemoryStream plain;
        for (auto& frame : tag.Frames) frame->SaveToStream(plain);
        plain.Seek(0);
        TID3v2Frame::ApplyUnsynchronisation(plain, out);
    } else if (tag.FlagUnsynchronisation) {
        for (auto& frame : tag.Frames) frame->SaveUnsynchronisedToStream(out);
    } else {
        for (auto& frame : tag.Frames) frame->SaveToStream(out);
    }
    return out.TakeBytes();
}

void PutTagSize(TBuffer& tag, int32_t size) {
    IntToSyncsafe(static_cast<uint32_t>(size - 10), tag.data() + 6);
}

void WriteZeros(TStream& stream, int64_t count) {
    static const uint8_t zeros[65536] = {};
    while (count > 0) {
        int64_t n = std::min<int64_t>(count, sizeof zeros);
        stream.WriteExactly(zeros, n);
        count -= n;
    }
}

// 128 when the last 128 bytes of the stream begin with "TAG".
int64_t V1TrailerLength(TStream& stream) {
    const int64_t size = stream.Size();
    if (size < kV1Length) return 0;
    stream.Seek(size - kV1Length);
    char id[3];
    return stream.Read(id, 3) == 3 && std::memcmp(id, "TAG", 3) == 0 ? kV1Length : 0;
}

// The system's words for the failure just caught, when it left them in errno.
std::string Reason(const std::exception& e) {
    if (errno != 0) return std::strerror(errno);
    return e.what();
}

ResultCode CodeOfCopy(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EWriteError&) {
        return TAGERR_WRITE;
    } catch (const EShortRead&) {
        return TAGERR_COPY;
    } catch (...) {
        return TAGERR_OTHER;
    }
}

// Overwrites the old tag (oldSize bytes) with tag and zero bytes up to oldSize. The bytes
// overwritten are kept and put back when the write is refused halfway, so a failure leaves
// the old tag. Returns 0, TAGERR_WRITE (old tag put back) or TAGERR_OTHER (not read).
ResultCode WriteInPlace(TStream& stream, const TBuffer& tag, int64_t oldSize, std::string& error) {
    const int64_t length = stream.Size();
    TBuffer before(static_cast<size_t>(std::min(oldSize, length)));
    try {
        errno = 0;
        stream.Seek(0);
        stream.ReadExactly(before.data(), static_cast<int64_t>(before.size()));
    } catch (const std::exception& e) {
        error = Reason(e);
        return TAGERR_OTHER;
    }
    try {
        errno = 0;
        stream.Seek(0);
        stream.WriteExactly(tag.data(), static_cast<int64_t>(tag.size()));
        WriteZeros(stream, oldSize - static_cast<int64_t>(tag.size()));
        return TAGERR_NONE;
    } catch (const std::exception& e) {
        error = Reason(e);
    }
    try {
        stream.Seek(0);
        stream.WriteExactly(before.data(), static_cast<int64_t>(before.size()));
        if (oldSize > length) {
            stream.Seek(length);
            stream.Truncate();
        }
    } catch (const std::exception&) {
        error += "; the old tag could not be put back";
    }
    return TAGERR_WRITE;
}

// The size of the tag at the start of stream, 0 when there is none. False when the header
// could not be read at all (not a short file: a failing read), where guessing "no tag" would
// put a second tag in front of the first.
bool LearnOldSize(TStream& stream, int64_t& oldSize) {
    TID3v2Tag old;
    if (old.ReadHeader(stream) == TAGERR_OTHER && !old.Exists) return false;
    // A header may claim more than the file holds (an unsynchronised tag still reads from
    // the bytes that are there). The old tag ends with the file then: taking the claim for
    // room would blow a small file up to the claimed size with padding.
    oldSize = std::min<int64_t>(old.Size, stream.Size());
    return true;
}

// ---- the file operations' helpers ----

struct TTarget {
    std::string Path;    // the file itself, symbolic links resolved
    std::string Folder;  // its folder, with a trailing "/"
    struct stat Stat {};
    std::unique_ptr<TFileStream> File;
};

// Opens the file for reading and writing, held against other writers of this program.
// Returns 0, TAGERR_NOFILE or TAGERR_OPENWRITE.
ResultCode OpenTarget(const std::string& fileName, TTarget& target, std::string& error) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) {
        int e = errno;
        error = std::strerror(e);
        return e == ENOENT || e == ENOTDIR ? TAGERR_NOFILE : TAGERR_OPENWRITE;
    }
    // The new file replaces the file a symbolic link names, so the link stays a link.
    char* real = ::realpath(fileName.c_str(), nullptr);
    if (!real) {
        int e = errno;
        error = std::strerror(e);
        return e == ENOENT ? TAGERR_NOFILE : TAGERR_OPENWRITE;
    }
    target.Path = real;
    std::free(real);
    target.Folder = target.Path.substr(0, target.Path.rfind('/') + 1);
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return TAGERR_OPENWRITE;
    }
    // A file nobody may write is read-only for us too, even where the superuser could open it.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        error = "the file is read-only";
        return TAGERR_OPENWRITE;
    }
    try {
        target.File = std::make_unique<TFileStream>(target.Path, TFileMode::ReadWrite);
    } catch (const std::exception& e) {
        error = e.what();
        struct stat again {};
        return ::stat(target.Path.c_str(), &again) != 0 ? TAGERR_NOFILE : TAGERR_OPENWRITE;
    }
    // A file system without locks is no reason to refuse the write.
    if (::flock(target.File->Handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = "the file is being written by another program";
        return TAGERR_OPENWRITE;
    }
    // Another writer may have put a new file in place while this one was being opened.
    struct stat named {};
    if (::fstat(target.File->Handle(), &target.Stat) != 0 || ::stat(target.Path.c_str(), &named) != 0 ||
        named.st_ino != target.Stat.st_ino || named.st_dev != target.Stat.st_dev) {
        error = "the file was replaced while it was being opened";
        return TAGERR_OPENWRITE;
    }
    return TAGERR_NONE;
}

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

// Writes the complete new content of the target (newLength bytes, produced by produce into
// a stream) and puts it in the target's place. codeOfCopyBack turns a failure while copying
// over the target into a result code.
using TProducer = std::function<ResultCode(TStream&)>;

ResultCode ReplaceContent(TTarget& target, int64_t newLength, const TProducer& produce,
                          const std::function<ResultCode(std::exception_ptr)>& codeOfCopyBack,
                          std::string& error, std::string& keptTemp) {
    std::optional<TTempFile> temp;
    // A rename would split a file with several hard links in two.
    if (target.Stat.st_nlink == 1) {
        try {
            temp.emplace(target.Folder);
        } catch (const std::exception&) {
            // The folder cannot take a new file: copy back instead.
        }
    }
    // Same owner, group, permission bits and extended attributes as the old file (the owner
    // first: changing it clears set-id bits). Where one of them cannot be kept the file is
    // copied back instead.
    if (temp && (::fchown(temp->Handle(), target.Stat.st_uid, target.Stat.st_gid) != 0 ||
                 ::fchmod(temp->Handle(), target.Stat.st_mode & 07777) != 0 ||
                 !CopyExtendedAttributes(target.File->Handle(), temp->Handle())))
        temp.reset();

    // Without a file beside the target, the content is built in the temporary folder and
    // copied back over the target.
    const bool renameOver = temp.has_value();
    if (!renameOver) {
        try {
            temp.emplace(TempFolder());
        } catch (const std::exception& e) {
            error = e.what();
            return TAGERR_TEMPFILE;
        }
    }
    ResultCode code = produce(temp->Stream());
    if (code != TAGERR_NONE) return code;
    try {
        errno = 0;
        temp->Stream().Sync();
    } catch (const std::exception& e) {
        error = Reason(e);
        return TAGERR_WRITE;
    }

    if (renameOver) {
        if (::rename(temp->Name().c_str(), target.Path.c_str()) != 0) {
            error = std::strerror(errno);
            return TAGERR_OPENWRITE;
        }
        temp->Release();
        SyncFolder(target.Folder);
        return TAGERR_NONE;
    }
    // Claim the room first, so that a full disk stops the write before the file is touched.
    const int fd = target.File->Handle();
    if (newLength > target.Stat.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, newLength) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        error = std::strerror(errno);
        return TAGERR_WRITE;
    }
    try {
        errno = 0;
        TFileStream& file = *target.File;
        file.Seek(0);
        temp->Stream().Seek(0);
        file.CopyFrom(temp->Stream(), newLength);
        file.Truncate();
        file.Sync();
    } catch (const std::exception& e) {
        error = Reason(e);
        temp->Keep();
        keptTemp = temp->Name();
        return codeOfCopyBack(std::current_exception());
    }
    return TAGERR_NONE;
}

}  // namespace

// ---- stream operations ----

ResultCode TID3v2Tag::WriteToStream(TStream& stream) {
    LastTempFile.clear();
    LastError.clear();
    if (Frames.empty()) SetTitle(u" ");

    std::optional<TTempFile> tagBuffer;
    try {
        tagBuffer.emplace(TempFolder());
    } catch (const std::exception& e) {
        LastError = e.what();
        return TAGERR_TEMPFILE;
    }
    std::optional<TTempFile> audioCopy;
    bool streamTouched = false;
    try {
        TBuffer tag = BuildTag(*this);
        const int64_t tagLength = static_cast<int64_t>(tag.size());
        errno = 0;
        tagBuffer->Stream().WriteExactly(tag.data(), tagLength);

        int64_t oldSize = 0;
        if (!LearnOldSize(stream, oldSize)) {
            LastError = "the stream's header cannot be read";
            return TAGERR_OTHER;
        }
        stream.Seek(oldSize);
        const bool inPlace = PaddingEnabled && oldSize > tagLength + kInPlaceSpare && oldSize - 10 <= kMaxTagBody;

        int64_t audioLength = 0, v1Length = 0;
        if (!inPlace) {
            try {
                audioCopy.emplace(TempFolder());
                audioLength = std::max<int64_t>(0, stream.Size() - oldSize);
                stream.Seek(oldSize);
                errno = 0;
                audioCopy->Stream().CopyFrom(stream, audioLength);
                v1Length = V1TrailerLength(stream);
            } catch (const std::exception& e) {
                // The stream is untouched, so a partial copy is of no use to anyone.
                LastError = Reason(e);
                return TAGERR_COPY;
            }
        }

        if (!PaddingEnabled) {
            PaddingSize = 0;
            Size = static_cast<int32_t>(std::min<int64_t>(tagLength, INT32_MAX));
        } else if (inPlace) {
            PaddingSize = static_cast<int32_t>(oldSize - tagLength);
            Size = static_cast<int32_t>(oldSize);
        } else {
            PaddingSize = ComputePadding(tagLength + audioLength + v1Length);
            Size = static_cast<int32_t>(std::min<int64_t>(tagLength + PaddingSize, INT32_MAX));
        }
        if (Size - 10 > kMaxTagBody) {
            LastError = "the tag is too large for its size field";
            return TAGERR_OTHER;
        }
        PutTagSize(tag, Size);
        errno = 0;
        tagBuffer->Stream().Seek(0);
        tagBuffer->Stream().WriteExactly(tag.data(), 10);

        if (inPlace) return WriteInPlace(stream, tag, oldSize, LastError);
        tagBuffer->Stream().Seek(0);
        stream.Seek(0);
        streamTouched = true;
        stream.CopyFrom(tagBuffer->Stream(), tagLength);
        WriteZeros(stream, PaddingSize);

        {
            try {
                errno = 0;
                audioCopy->Stream().Seek(0);
                stream.CopyFrom(audioCopy->Stream(), audioLength);
                stream.Truncate();
            } catch (const std::exception& e) {
                LastError = Reason(e);
                audioCopy->Keep();
                LastTempFile = audioCopy->Name();
                return TAGERR_OPENREAD;
            }
        }
        return TAGERR_NONE;
    } catch (const std::exception& e) {
        LastError = Reason(e);
        // Once the stream was written to, the audio copy may be the only whole copy left.
        if (streamTouched && audioCopy) {
            audioCopy->Keep();
            LastTempFile = audioCopy->Name();
        }
        return dynamic_cast<const EWriteError*>(&e) ? TAGERR_WRITE : TAGERR_OTHER;
    } catch (...) {
        if (streamTouched && audioCopy) {
            audioCopy->Keep();
            LastTempFile = audioCopy->Name();
        }
        return TAGERR_OTHER;
    }
}

ResultCode TID3v2Tag::RemoveFromStream(TStream& stream) {
    LastTempFile.clear();
    LastError.clear();
    TID3v2Tag old;
    if (old.ReadHeader(stream) == TAGERR_OTHER && !old.Exists) {
        LastError = "the stream's header cannot be read";
        return TAGERR_OTHER;
    }
    if (!old.Exists) return TAGERR_NOTAG;
    const int64_t oldSize = old.Size;

    std::optional<TTempFile> temp;
    try {
        temp.emplace(TempFolder());
    } catch (const std::exception& e) {
        LastError = e.what();
        return TAGERR_TEMPFILE;
    }
    int64_t audioLength = 0;
    try {
        errno = 0;
        audioLength = std::max<int64_t>(0, stream.Size() - oldSize);
        stream.Seek(oldSize);
        temp->Stream().CopyFrom(stream, audioLength);
    } catch (const std::exception& e) {
        // The stream is untouched: the partial copy goes.
        LastError = Reason(e);
        return CodeOfCopy(std::current_exception());
    }
    try {
        errno = 0;
        stream.Seek(audioLength);
        stream.Truncate();
        stream.Seek(0);
        temp->Stream().Seek(0);
        stream.CopyFrom(temp->Stream(), audioLength);
    } catch (const std::exception& e) {
        // The stream has lost its tag and maybe some audio: the copy is kept, whatever failed.
        LastError = Reason(e);
        temp->Keep();
        LastTempFile = temp->Name();
        return CodeOfCopy(std::current_exception());
    }
    return TAGERR_NONE;
}

// ---- file operations ----

namespace {

// Opens fileName for a file-level operation and runs body on it. What body lets escape means
// the file could not be worked on: code 4, with the reason in error.
template <class Body>
ResultCode OnTargetFile(const std::string& fileName, std::string& error, std::string& tempFile, Body body) {
    tempFile.clear();
    error.clear();
    TTarget target;
    if (ResultCode code = OpenTarget(fileName, target, error)) return code;
    try {
        return body(target);
    } catch (const std::exception& e) {
        error = e.what();
        return TAGERR_OPENWRITE;
    } catch (...) {
        return TAGERR_OPENWRITE;
    }
}

}  // namespace

ResultCode TID3v2Tag::WriteToFile(const std::string& fileName) {
    return OnTargetFile(fileName, LastError, LastTempFile, [&](TTarget& target) -> ResultCode {
        TFileStream& file = *target.File;
        if (Frames.empty()) SetTitle(u" ");
        TBuffer tag = BuildTag(*this);
        const int64_t tagLength = static_cast<int64_t>(tag.size());

        int64_t oldSize = 0;
        if (!LearnOldSize(file, oldSize)) {
            LastError = "the file's header cannot be read";
            return TAGERR_OTHER;
        }
        const int64_t fileLength = file.Size();

        if (PaddingEnabled && oldSize > tagLength + kInPlaceSpare && oldSize - 10 <= kMaxTagBody) {
            PaddingSize = static_cast<int32_t>(oldSize - tagLength);
            Size = static_cast<int32_t>(oldSize);
            PutTagSize(tag, Size);
            return WriteInPlace(file, tag, oldSize, LastError);
        }

        const int64_t audioLength = std::max<int64_t>(0, fileLength - oldSize);
        int64_t v1Length = 0;
        try {
            v1Length = V1TrailerLength(file);
        } catch (const std::exception& e) {
            LastError = e.what();
            return TAGERR_COPY;
        }
        if (PaddingEnabled) {
            PaddingSize = ComputePadding(tagLength + audioLength + v1Length);
        } else {
            PaddingSize = 0;
        }
        Size = static_cast<int32_t>(std::min<int64_t>(tagLength + PaddingSize, INT32_MAX));
        if (Size - 10 > kMaxTagBody) {
            LastError = "the tag is too large for its size field";
            return TAGERR_OTHER;
        }
        PutTagSize(tag, Size);

        const int32_t paddingSize = PaddingSize;
        TProducer produce = [&](TStream& out) -> ResultCode {
            try {
                errno = 0;
                out.WriteExactly(tag.data(), tagLength);
                WriteZeros(out, paddingSize);
            } catch (const std::exception& e) {
                LastError = Reason(e);
                return TAGERR_WRITE;
            }
            try {
                errno = 0;
                file.Seek(oldSize);
                out.CopyFrom(file, audioLength);
            } catch (const std::exception& e) {
                LastError = Reason(e);
                return TAGERR_COPY;
            }
            return TAGERR_NONE;
        };
        return ReplaceContent(target, tagLength + paddingSize + audioLength, produce,
                              [](std::exception_ptr) { return TAGERR_OPENREAD; }, LastError, LastTempFile);
    });
}

ResultCode TID3v2Tag::RemoveFromFile(const std::string& fileName) {
    return OnTargetFile(fileName, LastError, LastTempFile, [&](TTarget& target) -> ResultCode {
        TFileStream& file = *target.File;
        TID3v2Tag old;
        ResultCode header = old.ReadHeader(file);
        if (!old.Exists) {
            if (header != TAGERR_OTHER) return TAGERR_NOTAG;
            LastError = "the file's header cannot be read";
            return TAGERR_OTHER;
        }
        const int64_t oldSize = old.Size;
        const int64_t audioLength = std::max<int64_t>(0, file.Size() - oldSize);
        TProducer produce = [&](TStream& out) -> ResultCode {
            try {
                errno = 0;
                file.Seek(oldSize);
                out.CopyFrom(file, audioLength);
            } catch (const std::exception& e) {
                LastError = Reason(e);
                return CodeOfCopy(std::current_exception());
            }
            return TAGERR_NONE;
        };
        return ReplaceContent(target, audioLength, produce, CodeOfCopy, LastError, LastTempFile);
    });
}

}  // namespace klingmark
