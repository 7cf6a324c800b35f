// The file layer: the lock from read to write, writers and readers taking turns, what a
// killed writer leaves and who cleans it up, and the write gate's reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FaultStreams.h"
#include "TagFile.h"
#include "TestUtil.h"
#include "WriterFixtures.h"

using namespace klingmark;
using namespace kmtest;

namespace {

const Bytes kPicture = Audio(30000, 5);

Bytes PictureFrame() { return Frame(3, "APIC", B({0}) + S("image/png") + B({0, 3, 0}) + kPicture); }

Bytes PictureOf(TID3v2Tag& tag) {
    const int index = tag.FindFrameIndex(IDv2_PICTURE);
    if (index < 0) return {};
    TMemoryStream image;
    if (!tag.Frames[static_cast<size_t>(index)]->GetPicture(image).Ok) return {};
    return image.Bytes();
}

}  // namespace

TEST(TagFile, IncompleteReads) {
    const struct {
        Bytes File;
        ResultCode Result;
        bool Incomplete;
    } cases[] = {
        {Tag(3, 0, Frame(3, "TIT2", B({0, 'a'})) + Bytes(10, 0)), TAGERR_NONE, false},
        {Audio(100), TAGERR_NOTAG, false},
        {S("ID3"), TAGERR_READ, true},
        {Tag(3, 0, FrameHeader(3, "TIT2", 50) + B({0, 'a'})), TAGERR_READ, true},
        {TagHeader(3, 0, 5000) + Audio(100), TAGERR_TAGPASTEND, true},
        {Tag(2, 0x40, Bytes(20, 0)), TAGERR_COMPRESSION, true},
        {Tag(3, 0, Frame(3, "TIT2", B({0, 'a'})) + S("junk") + Bytes(1230, 0)), TAGERR_NONE, true},
    };
    for (const auto& c : cases) {
        TID3v2Tag tag;
        TMemoryStream s(c.File);
        const ResultCode result = tag.ReadFromStream(s);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(IsIncompleteRead(tag, result), c.Incomplete);
    }
}

// The read that an edit is based on and its write happen under one lock: two writers looping
// on one file (growing and shrinking tags, with and without padding, so that some writes go
// in place and others replace the file) never lose each other's field, the picture or the
// audio; readers in between always see a whole tag.
TEST(TagFile, WritersAndReadersTakeTurns) {
    FileFixture f;
    const Bytes audio = Audio(200000) + V1Trailer();
    Put(f.File, Tag(3, 0, Frame(3, "TIT2", B({0}) + S("t")) + Frame(3, "TPE1", B({0}) + S("a")) + PictureFrame() +
                              Bytes(100, 0)) +
                    audio);
    constexpr int kRounds = 200;
    auto value = [](char who, int i) {
        return std::u16string(i % 2 ? 3000 : 1, static_cast<char16_t>(who)) + Utf8ToUtf16(std::to_string(i));
    };
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        if (writers[w] == 0) {
            const char who = w == 0 ? 'T' : 'A';
            for (int i = 0; i < kRounds; ++i) {
                TTagFile file;
                if (file.OpenForEdit(f.File) != TAGERR_NONE || PictureOf(file.Tag) != kPicture) ::_exit(1);
                if (w == 0) file.Tag.SetTitle(value(who, i));
                else file.Tag.SetArtist(value(who, i));
                file.Tag.PaddingEnabled = i % 3 != 0;
                if (file.Write() != TAGERR_NONE) ::_exit(2);
            }
            ::_exit(0);
        }
    }
    int reads = 0, torn = 0;
    for (;;) {
        int status = 0;
        if (::waitpid(writers[0], &status, WNOHANG) != 0 && ::waitpid(writers[1], &status, WNOHANG) != 0) break;
        TTagFile file;
        const ResultCode code = file.OpenForRead(f.File);
        if (code != TAGERR_NONE || PictureOf(file.Tag) != kPicture) ++torn;
        ++reads;
        file.Close();
        ::usleep(1000);
    }
    for (pid_t w : writers) {
        int status = 0;
        ::waitpid(w, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    TTagFile last;
    ASSERT_EQ(last.OpenForRead(f.File), TAGERR_NONE);
    EXPECT_EQ(last.Tag.GetTitle(), value('T', kRounds - 1));
    EXPECT_EQ(last.Tag.GetArtist(), value('A', kRounds - 1));
    EXPECT_EQ(PictureOf(last.Tag), kPicture);
    const Bytes now = ReadAll(f.File);
    EXPECT_EQ(Bytes(now.end() - static_cast<std::ptrdiff_t>(audio.size()), now.end()), audio);
    EXPECT_EQ(last.Tag.Size + audio.size(), now.size());
    EXPECT_TRUE(f.Leftovers().empty());
}

namespace {

// Makes a folder take no new file (only root can, and not on every file system).
bool SetImmutable(const fs::path& folder, bool on) {
    const std::string cmd = std::string("chattr ") + (on ? "+i" : "-i") + " '" + folder.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// Kills the write or removal c before each of its system calls in turn; see below.
void KillSweep(const FileCase& c, bool immutableFolder) {
    FileFixture f;
    const Bytes original = RealisticFile(std::max(c.Padding, 0));
    const std::string link = (f.Folder / "link.mp3").string();
    struct Mutable {
        const fs::path& Folder;
        ~Mutable() { SetImmutable(Folder, false); }
    } unlockAtEnd{f.Folder};
    auto prepare = [&] {
        if (immutableFolder) SetImmutable(f.Folder, false);
        fs::remove(link);
        Put(f.File, original);
        if (c.HardLink) fs::create_hard_link(f.File, link);
        if (immutableFolder) SetImmutable(f.Folder, true);
    };
    auto run = [&] {
        TTagFile file;
        if (file.OpenForEdit(f.File) != TAGERR_NONE) return TAGERR_OPENWRITE;
        if (!c.Edit) return file.RemoveTag();
        if (c.Padding < 0) file.Tag.PaddingEnabled = false;
        c.Edit(file.Tag);
        return file.Write();
    };
    prepare();
    TSysFaults::Arm(0);
    ASSERT_EQ(run(), TAGERR_NONE);
    TSysFaults::Disarm();
    const int calls = TSysFaults::Calls;
    const Bytes expected = ReadAll(f.File);
    ASSERT_NE(expected, original);

    int named = 0;
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed before call " + std::to_string(n));
        prepare();
        const int status = InChild([&] {
            TSysFaults::Arm(n, true);
            run();
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const Bytes now = ReadAll(f.File);
        const std::string interrupted = FindInterruptedWrite(f.File);
        if (!interrupted.empty() && now != expected) {
            ++named;
            EXPECT_TRUE(c.HardLink || immutableFolder);
            EXPECT_EQ(ReadAll(interrupted), expected);
            // The user puts the kept content in place.
            Put(f.File, ReadAll(interrupted));
        } else {
            EXPECT_TRUE(now == original || now == expected);
            TTagFile reading;
            EXPECT_EQ(reading.OpenForRead(f.File), now == original || c.Edit ? TAGERR_NONE : TAGERR_NOTAG);
        }
        // The next write of the file clears up after the killed writer.
        TID3v2Tag next;
        next.ReadFromFile(f.File);
        next.SetTitle(u"next");
        ASSERT_EQ(next.WriteToFile(f.File), TAGERR_NONE);
        EXPECT_TRUE(f.Leftovers().empty());
        EXPECT_EQ(FindInterruptedWrite(f.File), "");
    }
    if (c.HardLink || immutableFolder) { EXPECT_GT(named, 0); }
}

}  // namespace

// A writer killed between any two of its system calls leaves the file as it was or as it
// was to become; where the file is copied over (several hard links, or a folder that takes
// no new file) and the copy was cut short, the complete new content is found and named. The
// next write removes what the killed writer left beside the file or in the temporary folder.
TEST(TagFile, KillAtEveryCallLosesNothing) {
    for (const auto& c : kWritePaths) {
        SCOPED_TRACE(c.Name);
        KillSweep(c, false);
    }
}

TEST(TagFile, KillAtEveryCallInAFolderThatTakesNoNewFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder immutable";
    {
        TempDir probe;
        if (!SetImmutable(probe.Path, true)) GTEST_SKIP() << "chattr +i not available here";
        SetImmutable(probe.Path, false);
    }
    // Writes in place use no temporary file; the main sweep covers them and hard links.
    for (const auto& c : kWritePaths) {
        if (c.HardLink || std::string(c.Name) == "in place") continue;
        SCOPED_TRACE(c.Name);
        KillSweep(c, true);
    }
}

// A writer that replaced the file while another waited for the lock: the waiting one edits
// the new file, not the old one it had opened.
TEST(TagFile, AWaitingWriterEditsTheFileAsReplaced) {
    FileFixture f;
    Put(f.File, RealisticFile(10));
    // The second writer is another process; it starts once the first one holds the lock.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char byte;
        if (::read(go[0], &byte, 1) != 1) ::_exit(3);
        TTagFile second;  // waits for the first writer's lock
        if (second.OpenForEdit(f.File) != TAGERR_NONE) ::_exit(1);
        second.Tag.SetArtist(u"second");
        ::_exit(second.Write() == TAGERR_NONE ? 0 : 2);
    }
    TTagFile first;
    ASSERT_EQ(first.OpenForEdit(f.File), TAGERR_NONE);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::usleep(200000);
    Grow(first.Tag);  // no room: the file is replaced
    ASSERT_EQ(first.Write(), TAGERR_NONE);
    first.Close();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    TID3v2Tag now;
    ASSERT_EQ(now.ReadFromFile(f.File), TAGERR_NONE);
    EXPECT_EQ(now.GetComment(), std::u16string(3000, u'c'));
    EXPECT_EQ(now.GetArtist(), u"second");
    EXPECT_EQ(now.GetTitle(), u"Old title");
}

// What a killed writer left is found by its name, beside the file and in the temporary folder,
// by the one-file look-up and by a library walk's finder alike: a writer holds a lock on its
// temporary file, so one whose lock is free was left. Files of the earlier form (named with
// the writer's process id) are still found when that process is gone. The next write removes
// an unfinished new file and a complete one equal to the file, keeps a complete one that
// differs, and leaves the files of a writer that still runs alone.
TEST(TagFile, LeftoversOfKilledWritersAreFoundAndCleared) {
    FileFixture f;
    Put(f.File, RealisticFile(10));
    const std::string other = (f.Folder / "other.mp3").string();
    Put(other, RealisticFile(10));
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    struct stat st {};
    ASSERT_EQ(::stat(f.File.c_str(), &st), 0);
    const std::string by = std::to_string(gone);
    const std::string sharedStem = "klingmark-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-";
    // The earlier form, there before anything looked.
    const std::string oldShared = (f.Tmp.Path / (sharedStem + by + "-03.new")).string();
    const std::string oldBeside = (f.Folder / (".other.mp3.klingmark-" + by + "-00.new")).string();
    const std::string oldRunning = (f.Folder / (".other.mp3.klingmark-" + std::to_string(::getpid()) + "-01.new")).string();
    Put(oldShared, S("new content"));
    Put(oldBeside, S("new content"));
    Put(oldRunning, S("busy"));
    EXPECT_EQ(FindInterruptedWrite(f.File), oldShared);
    EXPECT_EQ(TInterruptedWriteFinder().Find(f.File, st), oldShared);
    EXPECT_EQ(FindInterruptedWrite(other), oldBeside);
    fs::remove(oldShared);
    fs::remove(oldBeside);
    fs::remove(oldRunning);

    // The current form, found by name whenever it appears.
    const std::string shared = (f.Tmp.Path / (sharedStem + "00.new")).string();
    const std::string beside = (f.Folder / ".song.mp3.klingmark-01.new").string();
    const std::string building = (f.Folder / ".song.mp3.klingmark-00.tmp").string();
    const std::string running = (f.Folder / ".song.mp3.klingmark-02.tmp").string();
    Put(shared, S("new content"));
    EXPECT_EQ(FindInterruptedWrite(f.File), shared);
    EXPECT_EQ(TInterruptedWriteFinder().Find(f.File, st), shared);
    fs::remove(shared);
    Put(beside, S("new content"));
    Put(building, S("half"));
    Put(running, S("busy"));
    const int runningWriter = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(runningWriter, LOCK_EX), 0);
    EXPECT_EQ(FindInterruptedWrite(f.File), beside);
    EXPECT_EQ(TInterruptedWriteFinder().Find(f.File, st), beside);
    EXPECT_EQ(FindInterruptedWrite(other), "");
    // A complete new file that a running writer still holds is no interrupted write.
    const std::string copying = (f.Folder / ".other.mp3.klingmark-00.new").string();
    Put(copying, S("copy in progress"));
    const int copyingWriter = ::open(copying.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(copyingWriter, LOCK_EX), 0);
    EXPECT_EQ(FindInterruptedWrite(other), "");
    ::close(copyingWriter);
    EXPECT_EQ(FindInterruptedWrite(other), copying);
    fs::remove(copying);
    // A walk that listed the folder hands its names over, and the finder goes by them.
    TInterruptedWriteFinder walked;
    const std::string listedOnly = ".song.mp3.klingmark-" + by + "-09.new";
    walked.Listed(f.Folder.string(), {"song.mp3", "other.mp3", listedOnly});
    EXPECT_EQ(walked.Find(f.File, st), (f.Folder / listedOnly).string());

    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(f.File), TAGERR_NONE);
    Retitle(tag);
    ASSERT_EQ(tag.WriteToFile(f.File), TAGERR_NONE);
    EXPECT_FALSE(fs::exists(building));
    EXPECT_TRUE(fs::exists(beside));
    EXPECT_TRUE(fs::exists(running));
    Put(beside, ReadAll(f.File));
    ASSERT_EQ(tag.WriteToFile(f.File), TAGERR_NONE);
    EXPECT_FALSE(fs::exists(beside));
    ::close(runningWriter);
    fs::remove(running);
    EXPECT_TRUE(f.Leftovers().empty());
}
