// The one edit of a file: lock, read, write gate, change, write.
#include "TagEdit.h"

#include <memory>
#include <utility>

#include "Journal.h"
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

    TEdit edit{tagFile.Tag, file, TEditAction::None, {}, {}, {}, -1, tagFile.Stream()};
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

    // The journal learns what goes before the file is touched: the writer tells it once the
    // new front is known; a rename changes no byte and is told here.
    int64_t entry = -1;
    if (options.Journal) {
        tagFile.BeforeChange = [&](const TFrontChange& change) {
            entry = options.Journal->Before(change, edit.Action, "");
        };
        if (edit.Action == TEditAction::Rename) {
            TBuffer region;
            int64_t size = 0;
            std::string path;
            dev_t device = 0;
            ino_t inode = 0;
            // The name given is what is renamed (a symbolic link stays a link): the way back
            // is by that name.
            if (tagFile.ReadRegion(region, size) && tagFile.Identity(path, device, inode))
                entry = options.Journal->Before(TFrontChange{file, device, inode, region, size, region, 0, size},
                                                edit.Action, edit.NewName);
            else
                options.Journal->NotRecorded("the file's front could not be read");
        }
    }
    ResultCode code = TAGERR_NONE;
    switch (edit.Action) {
    case TEditAction::WriteTag: code = tagFile.Write(); break;
    case TEditAction::RemoveTag: code = tagFile.RemoveTag(); break;
    case TEditAction::Rename: code = tagFile.Rename(edit.NewName); break;
    case TEditAction::WriteRegion: code = tagFile.WriteRegion(edit.Region, edit.RegionReplaces); break;
    case TEditAction::None: break;
    }
    if (options.Journal && entry >= 0) options.Journal->After(entry, code == TAGERR_NONE);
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
