// Writing the tag back to the start of a stream, and cutting it out, through temporary files
// in the temporary folder; and the steps the file writer (TagFile.cpp) shares with it, first
// of all the render step (TTagPlan) that turns the tag into bytes and decides where they go.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "ID3v2Tag.h"
#include "TagEdit.h"
#include "TagRender.h"
#include "TempFiles.h"

namespace klingmark {

namespace render {

constexpr int64_t kV1Length = 128;

TBuffer BuildTag(TID3v2Tag& tag) {
    TMemoryStream out;
    // The tag's bytes in one piece of their size (a group byte each at most on top): a tag of
    // millions of frames must not pass through a buffer that doubles as it grows.
    size_t length = 10;
    for (const auto& frame : tag.Frames) length += frame->Header.size() + frame->Data.size() + 1;
    if (!tag.FlagUnsynchronisation) out.Bytes().reserve(length);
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

int64_t V1TrailerLength(TStream& stream) {
    const int64_t size = stream.Size();
    if (size < kV1Length) return 0;
    stream.Seek(size - kV1Length);
    char id[3];
    return stream.Read(id, 3) == 3 && std::memcmp(id, "TAG", 3) == 0 ? kV1Length : 0;
}

std::string SystemReason(int error) {
    // A write past the process's file size limit (ulimit -f): the programs ignore the signal
    // that would end them, so the write fails with EFBIG and the file stays as it was.
    if (error == EFBIG) return "file too large for the limit";
    return std::strerror(error);
}

std::string Reason(const std::exception& e) {
    if (errno != 0) return SystemReason(errno);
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

ResultCode WriteInPlace(TStream& stream, const TBuffer& tag, int64_t oldSize, std::string& error, const TBuffer* old) {
    TBuffer read;
    if (!old) {
        read.resize(static_cast<size_t>(std::min(oldSize, stream.Size())));
        try {
            errno = 0;
            stream.Seek(0);
            stream.ReadExactly(read.data(), static_cast<int64_t>(read.size()));
        } catch (const std::exception& e) {
            error = Reason(e);
            return TAGERR_OTHER;
        }
    }
    // What goes back when the write fails; shorter than oldSize when the file is.
    const TBuffer& before = old ? *old : read;
    const int64_t length = static_cast<int64_t>(before.size());
    // Header, frames and padding as one block: one write call puts all of them in place.
    TBuffer padded;
    if (static_cast<int64_t>(tag.size()) != oldSize) {
        padded.assign(static_cast<size_t>(oldSize), 0);
        std::copy(tag.begin(), tag.end(), padded.begin());
    }
    const TBuffer& block = padded.empty() ? tag : padded;
    try {
        errno = 0;
        stream.Seek(0);
        stream.WriteExactly(block.data(), oldSize);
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

namespace {

// Whether the 10 bytes that end the tag are the footer its header announces.
bool FooterIsThere(TStream& stream, const TID3v2Tag& header) {
    const int64_t at = int64_t{header.Size} - 10;
    if (at < 10 || at + 10 > stream.Size()) return false;
    uint8_t footer[10];
    stream.Seek(at);
    if (stream.Read(footer, 10) != 10) return false;
    return footer[0] == '3' && footer[1] == 'D' && footer[2] == 'I' && footer[3] == header.Version;
}

}  // namespace

bool LearnOldSize(TStream& stream, int64_t& oldSize, bool* exists, bool* pastEnd) {
    TID3v2Tag old;
    if (old.ReadHeader(stream) == TAGERR_OTHER && !old.Exists) return false;
    if (exists) *exists = old.Exists;
    // A header may claim more than the file holds. The old tag ends with the file then:
    // taking the claim for room would blow a small file up to the claimed size with padding.
    oldSize = std::min<int64_t>(old.Size, stream.Size());
    const bool footer = !old.FlagFooter || FooterIsThere(stream, old);
    if (!footer) oldSize = std::min<int64_t>(oldSize, old.Size - 10);
    if (pastEnd) *pastEnd = old.Exists && (footer ? old.Size : old.Size - 10) > stream.Size();
    return true;
}

TTagPlan::TTagPlan(TID3v2Tag& tag) : FTag(tag) {
    if (tag.Frames.empty()) tag.SetTitle(u" ");
    Bytes = BuildTag(tag);
}

bool TTagPlan::Measure(TStream& stream) {
    if (!LearnOldSize(stream, OldSize)) return false;
    AudioLength = std::max<int64_t>(0, stream.Size() - OldSize);
    InPlace = FTag.PaddingEnabled && OldSize > TagLength() + kInPlaceSpare && OldSize - 10 <= kMaxTagBody;
    return true;
}

ResultCode TTagPlan::Fit(int64_t v1Length, std::string& error) {
    if (InPlace) Padding = static_cast<int32_t>(OldSize - TagLength());
    else Padding = FTag.PaddingEnabled ? ComputePadding(TagLength() + AudioLength + v1Length) : 0;
    FTag.PaddingSize = Padding;
    FTag.Size = static_cast<int32_t>(std::min<int64_t>(TagLength() + Padding, INT32_MAX));
    if (FTag.Size - 10 > kMaxTagBody) {
        error = "the tag is too large for its size field";
        return TAGERR_OTHER;
    }
    PutTagSize(Bytes, FTag.Size);
    return TAGERR_NONE;
}

}  // namespace render

using namespace render;

// ---- stream operations ----

namespace {

// Writes the new tag (from tagBuffer) and its padding over the start of stream and puts the
// audio back behind them. Once the stream was written to, the audio copy may be the only
// whole copy left: any failure keeps it and names it in keptTemp.
ResultCode PlaceRewrite(TStream& stream, const TTagPlan& plan, TTempFile& tagBuffer, TTempFile& audioCopy,
                        std::string& error, std::string& keptTemp) {
    const auto keepAudio = [&] {
        audioCopy.Keep();
        keptTemp = audioCopy.Name();
    };
    try {
        tagBuffer.Stream().Seek(0);
        stream.Seek(0);
        stream.CopyFrom(tagBuffer.Stream(), plan.TagLength());
        WriteZeros(stream, plan.Padding);
        try {
            errno = 0;
            audioCopy.Stream().Seek(0);
            stream.CopyFrom(audioCopy.Stream(), plan.AudioLength);
            stream.Truncate();
        } catch (const std::exception& e) {
            error = Reason(e);
            keepAudio();
            return TAGERR_AUDIONOTWRITTEN;
        }
        return TAGERR_NONE;
    } catch (const std::exception& e) {
        error = Reason(e);
        keepAudio();
        return dynamic_cast<const EWriteError*>(&e) ? TAGERR_WRITE : TAGERR_OTHER;
    } catch (...) {
        keepAudio();
        return TAGERR_OTHER;
    }
}

}  // namespace

ResultCode TID3v2Tag::WriteToStream(TStream& stream) {
    TWriteReport report;
    return WriteToStream(stream, report);
}

ResultCode TID3v2Tag::WriteToStream(TStream& stream, TWriteReport& report) {
    report = TWriteReport{};
    // Outside the try: the temporary files go only after a failure's reason was taken.
    std::optional<TTempFile> tagBuffer, audioCopy;
    try {
        TTagPlan plan(*this);
        try {
            tagBuffer.emplace(TempFolder());
        } catch (const std::exception& e) {
            report.Error = e.what();
            return TAGERR_TEMPFILE;
        }
        errno = 0;
        tagBuffer->Stream().WriteExactly(plan.Bytes.data(), plan.TagLength());
        if (!plan.Measure(stream)) {
            report.Error = "the stream's header cannot be read";
            return TAGERR_OTHER;
        }
        int64_t v1Length = 0;
        if (!plan.InPlace) {
            try {
                audioCopy.emplace(TempFolder());
                stream.Seek(plan.OldSize);
                errno = 0;
                audioCopy->Stream().CopyFrom(stream, plan.AudioLength);
                v1Length = V1TrailerLength(stream);
            } catch (const std::exception& e) {
                // The stream is untouched, so a partial copy is of no use to anyone.
                report.Error = Reason(e);
                return TAGERR_COPY;
            }
        }
        if (ResultCode code = plan.Fit(v1Length, report.Error)) return code;
        errno = 0;
        tagBuffer->Stream().Seek(0);
        tagBuffer->Stream().WriteExactly(plan.Bytes.data(), 10);
        if (plan.InPlace) return WriteInPlace(stream, plan.Bytes, plan.OldSize, report.Error);
        return PlaceRewrite(stream, plan, *tagBuffer, *audioCopy, report.Error, report.KeptTemp);
    } catch (const std::exception& e) {
        report.Error = Reason(e);
        return dynamic_cast<const EWriteError*>(&e) ? TAGERR_WRITE : TAGERR_OTHER;
    } catch (...) {
        return TAGERR_OTHER;
    }
}

ResultCode TID3v2Tag::RemoveFromStream(TStream& stream) {
    TWriteReport report;
    return RemoveFromStream(stream, report);
}

ResultCode TID3v2Tag::RemoveFromStream(TStream& stream, TWriteReport& report) {
    report = TWriteReport{};
    int64_t oldSize = 0;
    bool exists = false, pastEnd = false;
    if (!LearnOldSize(stream, oldSize, &exists, &pastEnd)) {
        report.Error = "the stream's header cannot be read";
        return TAGERR_OTHER;
    }
    if (!exists) return TAGERR_NOTAG;
    if (pastEnd) {
        report.Error = kTagPastEndNotRemoved;
        return TAGERR_TAGPASTEND;
    }

    std::optional<TTempFile> temp;
    try {
        temp.emplace(TempFolder());
    } catch (const std::exception& e) {
        report.Error = e.what();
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
        report.Error = Reason(e);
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
        report.Error = Reason(e);
        temp->Keep();
        report.KeptTemp = temp->Name();
        return CodeOfCopy(std::current_exception());
    }
    return TAGERR_NONE;
}

}  // namespace klingmark
