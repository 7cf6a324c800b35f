// The one edit path of every writer: the write gate, removal, renaming under the lock, kills
// at every system call, and temporary files beside files with long names.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

#include "FaultStreams.h"
#include "TagConvert.h"
#include "TagEdit.h"
#include "TagFile.h"
#include "TempFiles.h"
#include "WriterFixtures.h"

using namespace klingmark;
using namespace kmtest;

namespace {

const Bytes kSmallAudio = Audio(20000, 3);

Bytes Title(int version, const std::string& text) { return Frame(version, version == 2 ? "TT2" : "TIT2", B({0}) + S(text)); }

// Tags that a read leaves incomplete, each with the audio behind it.
struct TIncompleteCase {
    const char* Name;
    Bytes Content;
    bool PastEnd;  // the tag claims more than the file holds: never cut
};

std::vector<TIncompleteCase> IncompleteCases() {
    const Bytes frames = Title(3, "kept") + Frame(3, "PRIV", S("o") + B({0, 9}));
    return {
        // 2 MB claimed in a 20 KB file; the audio starts right behind the frames.
        {"tag past the end", TagHeader(3, 0, 2000000) + frames + kSmallAudio, true},
        {"frame past the tag", Tag(3, 0, frames + FrameHeader(3, "TALB", 5000) + S("x")) + kSmallAudio, false},
        {"compressed 2.2", Tag(2, 0x40, Title(2, "zip") + Bytes(20, 0)) + kSmallAudio, false},
        {"bytes that are no frames", Tag(3, 0, frames + Bytes(30, 0) + S("JUNK!") + Bytes(30, 0)) + kSmallAudio, false},
    };
}

TEditChange Retitled() {
    return [](TEdit& edit) {
        edit.Tag.SetTitle(u"edited");
        edit.Action = TEditAction::WriteTag;
    };
}
TEditChange Removed() {
    return [](TEdit& edit) { edit.Action = TEditAction::RemoveTag; };
}
TEditChange RenamedTo(const std::string& to) {
    return [to](TEdit& edit) {
        edit.Action = TEditAction::Rename;
        edit.NewName = to;
    };
}

TEditOptions Forced() {
    TEditOptions options;
    options.WriteIncomplete = options.WriteOverInterrupted = true;
    return options;
}

}  // namespace

// Every action of the edit path refuses a tag that was not read completely and a file with a
// pending interrupted write, leaving the file byte for byte as it was and under its name; with
// the caller's consent each goes ahead, except cutting a tag that runs past the end of the
// file, which would take the audio with it.
TEST(TagEdit, TheGateHoldsForEveryAction) {
    struct TAction {
        const char* Name;
        std::function<TEditChange(const std::string& renamedTo)> Change;
    };
    const TAction actions[] = {
        {"write", [](const std::string&) { return Retitled(); }},
        {"remove", [](const std::string&) { return Removed(); }},
        {"rename", [](const std::string& to) { return RenamedTo(to); }},
    };
    auto cases = IncompleteCases();
    // A file whose copy-back was killed: its complete new content waits beside it.
    cases.push_back({"pending interrupted write", Tag(3, 0, Title(3, "torn") + Bytes(100, 0)) + kSmallAudio, false});
    for (const auto& c : cases) {
        for (const auto& a : actions) {
            SCOPED_TRACE(std::string(c.Name) + ", " + a.Name);
            FileFixture f;
            const std::string renamed = (f.Folder / "renamed.mp3").string();
            const std::string kept = (f.Folder / ".song.mp3.klingmark-00.new").string();
            Put(f.File, c.Content);
            const bool interrupted = std::string(c.Name) == "pending interrupted write";
            if (interrupted) Put(kept, Tag(3, 0, Title(3, "complete") + Bytes(100, 0)) + kSmallAudio);

            TEditResult refused = EditTagFile(f.File, {}, a.Change(renamed));
            EXPECT_EQ(refused.Status, interrupted ? TEditStatus::InterruptedWrite : TEditStatus::IncompleteRead);
            if (interrupted) { EXPECT_EQ(refused.InterruptedWrite, kept); }
            EXPECT_EQ(ReadAll(f.File), c.Content);
            EXPECT_FALSE(fs::exists(renamed));

            TEditResult forced = EditTagFile(f.File, Forced(), a.Change(renamed));
            if (c.PastEnd && std::string(a.Name) == "remove") {
                EXPECT_EQ(forced.Status, TEditStatus::ChangeRefused);
                EXPECT_EQ(forced.Error, kTagPastEndNotRemoved);
                EXPECT_EQ(ReadAll(f.File), c.Content);
                continue;
            }
            EXPECT_EQ(forced.Status, TEditStatus::Done) << forced.Error;
            if (std::string(a.Name) == "rename") {
                EXPECT_FALSE(fs::exists(f.File));
                EXPECT_EQ(ReadAll(renamed), c.Content);
            } else {
                EXPECT_NE(ReadAll(f.File), c.Content);
            }
        }
    }
}

// A complete copy that equals the file was copied back in full before its writer was killed:
// no interrupted write to refuse, and the next edit removes it.
TEST(TagEdit, ACompleteCopyEqualToTheFileIsNoInterruptedWrite) {
    FileFixture f;
    const Bytes content = Tag(3, 0, Title(3, "t") + Bytes(100, 0)) + kSmallAudio;
    Put(f.File, content);
    const std::string kept = (f.Folder / ".song.mp3.klingmark-00.new").string();
    Put(kept, content);
    EXPECT_EQ(EditTagFile(f.File, {}, Retitled()).Status, TEditStatus::Done);
    EXPECT_FALSE(fs::exists(kept));
}

// The stream-level removal keeps the same rule as the file's.
TEST(TagEdit, ATagPastTheEndIsNeverCutFromAStream) {
    const Bytes content = IncompleteCases()[0].Content;
    TMemoryStream stream(content);
    TID3v2Tag tag;
    TWriteReport report;
    EXPECT_EQ(tag.RemoveFromStream(stream, report), TAGERR_TAGPASTEND);
    EXPECT_EQ(stream.Bytes(), content);
}

// A dry run decides as the real run would and changes nothing; an action of None, a change
// that fails the file, and a removal from a file without a tag leave it alone.
TEST(TagEdit, DryRunsRefusalsAndNothingToDoLeaveTheFile) {
    FileFixture f;
    const Bytes content = Tag(3, 0, Title(3, "t") + Bytes(50, 0)) + kSmallAudio;
    Put(f.File, content);
    TEditOptions dry;
    dry.DryRun = true;
    EXPECT_EQ(EditTagFile(f.File, dry, Retitled()).Status, TEditStatus::Done);
    EXPECT_EQ(EditTagFile(f.File, {}, [](TEdit&) {}).Status, TEditStatus::Unchanged);
    const TEditResult refused = EditTagFile(f.File, {}, [](TEdit& edit) {
        edit.Tag.SetTitle(u"never");
        edit.Action = TEditAction::WriteTag;
        edit.Error = "no";
    });
    EXPECT_EQ(refused.Status, TEditStatus::ChangeRefused);
    EXPECT_EQ(refused.Error, "no");
    EXPECT_EQ(ReadAll(f.File), content);
    Put(f.File, kSmallAudio);
    EXPECT_EQ(EditTagFile(f.File, {}, Removed()).Status, TEditStatus::Unchanged);
    EXPECT_EQ(ReadAll(f.File), kSmallAudio);
    EXPECT_EQ(EditTagFile((f.Folder / "none.mp3").string(), {}, Retitled()).Status, TEditStatus::NotOpened);
}

// Where the gate would refuse, the caller's consent is asked while the file is locked (no
// other writer can take the lock meanwhile); a yes goes ahead, a no refuses.
TEST(TagEdit, ConsentIsAskedUnderTheLock) {
    FileFixture f;
    const Bytes content = IncompleteCases()[3].Content;
    Put(f.File, content);
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        int asked = 0;
        TEditOptions options;
        options.Consent = [&](TEditStatus refusal, const TEditResult& facts) {
            ++asked;
            EXPECT_EQ(refusal, TEditStatus::IncompleteRead);
            EXPECT_GT(facts.UnreadLength, 0);
            const int other = ::open(f.File.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
            ::close(other);
            return yes;
        };
        const TEditResult result = EditTagFile(f.File, options, Retitled());
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(result.Status, yes ? TEditStatus::Done : TEditStatus::IncompleteRead);
        EXPECT_EQ(ReadAll(f.File) == content, !yes);
    }
}

// A rename never replaces a file, and fails when the name no longer names the file locked.
TEST(TagEdit, RenameNeverReplaces) {
    FileFixture f;
    const Bytes content = Tag(3, 0, Title(3, "t")) + kSmallAudio;
    Put(f.File, content);
    const std::string taken = (f.Folder / "taken.mp3").string();
    Put(taken, S("someone else's"));
    const TEditResult result = EditTagFile(f.File, {}, RenamedTo(taken));
    EXPECT_EQ(result.Status, TEditStatus::Failed);
    EXPECT_EQ(result.RenameErrno, EEXIST);
    EXPECT_EQ(ReadAll(taken), S("someone else's"));
    EXPECT_EQ(ReadAll(f.File), content);
}

// A rename waits for a writer of the file and then renames the file the writer left (its new
// content); a writer that waited for a rename finds its name gone and never makes it anew.
TEST(TagEdit, RenameAndWritersTakeTurnsUnderTheLock) {
    FileFixture f;
    Put(f.File, RealisticFile(10));
    const std::string renamed = (f.Folder / "renamed.mp3").string();
    {
        TTagFile writer;
        ASSERT_EQ(writer.OpenForEdit(f.File), TAGERR_NONE);
        std::thread rename([&] { EXPECT_EQ(EditTagFile(f.File, {}, RenamedTo(renamed)).Status, TEditStatus::Done); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Grow(writer.Tag);  // replaces the file by a new one
        ASSERT_EQ(writer.Write(), TAGERR_NONE);
        writer.Close();
        rename.join();
    }
    EXPECT_FALSE(fs::exists(f.File));
    TID3v2Tag moved;
    ASSERT_EQ(moved.ReadFromFile(renamed), TAGERR_NONE);
    EXPECT_EQ(moved.GetComment(), std::u16string(3000, u'c'));

    // The other way round: the writer waits while the rename holds the lock.
    const std::string back = f.File;
    TEditResult written;
    {
        TTagFile renamer;
        ASSERT_EQ(renamer.OpenForEdit(renamed), TAGERR_NONE);
        std::thread writer([&] { written = EditTagFile(renamed, {}, Retitled()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(renamer.Rename(back), TAGERR_NONE);
        renamer.Close();
        writer.join();
    }
    EXPECT_EQ(written.Status, TEditStatus::NotOpened);
    EXPECT_FALSE(fs::exists(renamed));
    TID3v2Tag untouched;
    ASSERT_EQ(untouched.ReadFromFile(back), TAGERR_NONE);
    EXPECT_EQ(untouched.GetTitle(), u"Old title");
}

// A kill before any system call of a removal, a rename or a conversion through the edit path
// leaves the file whole: as it was, or as it was to become (under its new name for a rename),
// and the next edit clears up what the killed one left.
TEST(TagEdit, KillAtEveryCallOfRemoveRenameAndConvertLosesNothing) {
    struct TKillCase {
        const char* Name;
        TEditChange Change;
    };
    FileFixture f;
    const std::string renamed = (f.Folder / "renamed.mp3").string();
    const TKillCase cases[] = {
        {"remove", Removed()},
        {"rename", RenamedTo(renamed)},
        {"convert", [](TEdit& edit) {
             if (ConvertTag(edit.Tag, 4, false).Ok) edit.Action = TEditAction::WriteTag;
         }},
    };
    const Bytes original = RealisticFile(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto prepare = [&] {
            fs::remove(renamed);
            Put(f.File, original);
        };
        auto whereNow = [&] { return fs::exists(renamed) ? renamed : f.File; };
        prepare();
        TSysFaults::Arm(0);
        ASSERT_EQ(EditTagFile(f.File, {}, c.Change).Status, TEditStatus::Done);
        TSysFaults::Disarm();
        const int calls = TSysFaults::Calls;
        const Bytes expected = ReadAll(whereNow());
        ASSERT_GT(calls, 0);
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("killed before call " + std::to_string(n));
            prepare();
            const int status = InChild([&] {
                TSysFaults::Arm(n, true);
                EditTagFile(f.File, {}, c.Change);
            });
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_NE(fs::exists(renamed), fs::exists(f.File));  // exactly one name
            const Bytes now = ReadAll(whereNow());
            EXPECT_TRUE(now == original || now == expected);
            EXPECT_EQ(FindInterruptedWrite(whereNow()), "");
            EXPECT_EQ(EditTagFile(whereNow(), {}, Retitled()).Status, TEditStatus::Done);
            EXPECT_TRUE(f.Leftovers().empty());
        }
    }
}

// A name of any length the file system allows keeps the writer's temporary file beside it,
// so a file that must grow is still replaced at once by a rename (a new inode), never copied
// over in place; its leftovers are still found by name.
TEST(TagEdit, LongNamesAreRewrittenBesideTheFile) {
    FileFixture f;
    const std::string name = std::string(251, 'n') + ".mp3";
    ASSERT_EQ(name.size(), 255u);
    EXPECT_LE(SideTempStem(name).size() + 8 + 4, 255u);
    EXPECT_NE(SideTempStem(name), SideTempStem(std::string(250, 'n') + "x.mp3"));
    const std::string file = (f.Folder / name).string();
    Put(file, RealisticFile(10));
    struct stat before {}, after {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(EditTagFile(file, {}, [](TEdit& edit) {
                  Grow(edit.Tag);
                  edit.Action = TEditAction::WriteTag;
              }).Status,
              TEditStatus::Done);
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_TRUE(f.Leftovers().empty());

    const std::string left = (f.Folder / (SideTempStem(name) + "00.new")).string();
    Put(left, S("complete"));
    EXPECT_EQ(FindInterruptedWrite(file), left);
    EXPECT_EQ(EditTagFile(file, {}, Retitled()).Status, TEditStatus::InterruptedWrite);
}
