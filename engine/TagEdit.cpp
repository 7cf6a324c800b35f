// The one edit of a file: lock, read, write gate, change, write.
#include "TagEdit.h"

#include <memory>
#include <utility>

#include "TagFile.h"

namespace klingmark {

TEditResult EditTagFile(const std::string& file, const TEditOptions& options, const TEditChange& change) {
    TEditResult result;
    auto end = [&result](TEditStatus status) {
        result.Status = status;
        return result;
    };
    // The lock is taken before the read, so that the tag written is the tag as it is now.
    TTagFile tagFile;
    const ResultCode read = options.DryRun ? tagFile.OpenForRead(file, options.SkipImages ? TImageBytes::Skipped : TImageBytes::Held) : tagFile.OpenForEdit(file);
    if (!tagFile.IsOpen()) {
        result.Code = read;
        result.Error = tagFile.Error;
        return end(TEditStatus::NotOpened);
    }
    result.ReadResult = read;
    result.TagExists = tagFile.Tag.Exists;
    result.UnreadLength = tagFile.Tag.UnreadLength;
    result.InterruptedWrite = tagFile.InterruptedWrite;
    const auto consented = [&](TEditStatus refusal) { return options.Consent && options.Consent(refusal, result); };
    if (!tagFile.InterruptedWrite.empty() && !options.WriteOverInterrupted &&
        !consented(TEditStatus::InterruptedWrite))
        return end(TEditStatus::InterruptedWrite);
    if (!tagFile.ReadCompletely() && !options.WriteIncomplete && !consented(TEditStatus::IncompleteRead))
        return end(TEditStatus::IncompleteRead);

    TEdit edit{tagFile.Tag, file, TEditAction::None, {}, {}};
    change(edit);
    if (!edit.Error.empty()) {
        result.Error = std::move(edit.Error);
        return end(TEditStatus::ChangeRefused);
    }
    if (edit.Action == TEditAction::None) return end(TEditStatus::Unchanged);
    if (edit.Action == TEditAction::RemoveTag && read == TAGERR_TAGPASTEND) {
        result.Error = kTagPastEndNotRemoved;
        return end(TEditStatus::ChangeRefused);
    }
    if (options.DryRun) return end(TEditStatus::Done);

    ResultCode code = TAGERR_NONE;
    switch (edit.Action) {
    case TEditAction::WriteTag: code = tagFile.Write(); break;
    case TEditAction::RemoveTag: code = tagFile.RemoveTag(); break;
    case TEditAction::Rename: code = tagFile.Rename(edit.NewName); break;
    case TEditAction::None: break;
    }
    if (code == TAGERR_NOTAG && edit.Action == TEditAction::RemoveTag) return end(TEditStatus::Unchanged);
    if (code != TAGERR_NONE) {
        result.Code = code;
        result.Error = tagFile.Error;
        result.KeptTemp = tagFile.KeptTemp;
        result.RenameErrno = tagFile.RenameErrno;
        return end(TEditStatus::Failed);
    }
    return end(TEditStatus::Done);
}

void AppendPictureFrame(TID3v2Tag& tag, const std::string& mime, uint8_t pictureType,
                        const std::u16string& description, TStream& bytes) {
    auto frame = std::make_unique<TID3v2Frame>(tag.Version == 2 ? "PIC" : "APIC",
                                               static_cast<TID3v2FrameVersions>(tag.Version));
    frame->ForceUnicode = tag.ForceUnicode;
    frame->SetPicture(mime, pictureType, description, bytes);
    tag.Frames.push_back(std::move(frame));
}

}  // namespace klingmark
