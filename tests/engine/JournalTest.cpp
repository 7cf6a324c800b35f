// The undo journal in the engine: a kill at any system call of a job's write and journal path
// followed by undo gives every file back; the journal's folder and files are the user's own;
// the settings keys.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include "FaultStreams.h"
#include "Journal.h"
#include "JournalStore.h"
#include "TagEdit.h"
#include "TestUtil.h"
#include "WriterFixtures.h"

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;

namespace {

struct JournalFixture : FileFixture {
    fs::path Journal = Tmp.Root() / "state" / "journal";
    TJournalSettings Settings;
    JournalFixture() { Settings.Folder = Journal.string(); }
};

TEditChange ChangeOf(const FileCase& c) {
    return [&c](TEdit& edit) {
        if (c.Edit) {
            c.Edit(edit.Tag);
            if (c.Padding < 0) edit.Tag.PaddingEnabled = false;
            edit.Action = TEditAction::WriteTag;
        } else {
            edit.Action = TEditAction::RemoveTag;
        }
    };
}

// RealisticFile with less audio: what the journal keeps and gives back lies in front of it,
// and the sweeps below write the file anew for each of a few hundred kills.
Bytes SongOf(int padding) {
    return Tag(3, 0, Frame(3, "TIT2", B({0}) + S("Old title")) + Frame(3, "TPE1", B({0}) + S("Artist")) +
                         Frame(3, "PRIV", S("owner") + B({0, 1, 2, 3})) + Bytes(static_cast<size_t>(padding), 0)) +
           Audio(150000) + V1Trailer();
}

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

// A job killed before any system call of its journal records and its write (with and without
// the files kept beforehand, and in a full journal, where the job writes over the file of a
// longer job dropped before) leaves the file old or new, and undo then gives back the old
// file byte for byte, under its old name; nothing of the dropped job is read as the new one's.
TEST(Journal, KillAtEveryCallOfAJobThenUndoRestoresTheFile) {
    struct TKillCase {
        std::string Name;
        int Padding;
        bool HardLink;
        TEditChange Change;
    };
    JournalFixture f;
    const std::string renamed = (f.Folder / "renamed.mp3").string();
    std::vector<TKillCase> cases;
    for (const FileCase& c : kWritePaths) cases.push_back({c.Name, c.Padding, c.HardLink, ChangeOf(c)});
    cases.push_back({"rename", 10, false, [&](TEdit& edit) {
                         edit.Action = TEditAction::Rename;
                         edit.NewName = renamed;
                     }});
    const std::string link = (f.Folder / "link.mp3").string();
    std::vector<std::string> others;
    for (int i = 0; i < 3; ++i) others.push_back((f.Folder / ("other" + std::to_string(i) + ".mp3")).string());
    enum TState { Empty, Kept, Full };
    for (const auto& c : cases)
        for (const TState state : {Empty, Kept, Full}) {
            const bool prepared = state != Empty;
            SCOPED_TRACE(c.Name + (state == Kept ? ", kept beforehand" : state == Full ? ", in a full journal" : ""));
            const Bytes original = SongOf(c.Padding < 0 ? 0 : c.Padding);
            TJournalSettings settings = f.Settings;
            if (state == Full) settings.MaxJobs = 1;
            // Two jobs before: the second drops the first (of four files, a longer file than the
            // job's own), which the job then writes over. The first job's lines name the same
            // file under the same numbers, with another old front.
            auto fill = [&] {
                const Bytes earlier = SongOf(40);
                Put(f.File, earlier);
                for (const auto& other : others) Put(other, earlier);
                for (const char* title : {"First", "Second"}) {
                    TJournalJob journal(std::string(title) + std::string(200, '.'), settings);
                    std::vector<std::string> files = others;
                    files.insert(files.begin(), f.File);
                    journal.Prepare(files);
                    TEditOptions options;
                    options.Journal = &journal;
                    for (const auto& file : files)
                        ASSERT_EQ(EditTagFile(file, options, [&](TEdit& edit) {
                                      edit.Tag.SetTitle(u"Title of the " + Utf8ToUtf16(title) + u" job");
                                      edit.Action = TEditAction::WriteTag;
                                  }).Status,
                                  TEditStatus::Done);
                }
                ASSERT_TRUE(fs::exists(f.Journal / "jobs" / "1.spare"));
            };
            auto reset = [&] {
                fs::remove(renamed);
                fs::remove(link);
                fs::remove_all(f.Journal);
                if (state == Full) fill();
                Put(f.File, original);
                if (c.HardLink) fs::create_hard_link(f.File, link);
            };
            auto job = [&] {
                TJournalJob journal("test", settings);
                if (prepared) journal.Prepare({f.File});
                TEditOptions options;
                options.Journal = &journal;
                EditTagFile(f.File, options, c.Change);
                journal.Finish();
            };
            auto whereNow = [&] { return fs::exists(renamed) ? renamed : f.File; };
            reset();
            TSysFaults::JournalCalls = true;
            TSysFaults::Arm(0);
            job();
            TSysFaults::Disarm();
            const int calls = TSysFaults::Calls;
            const Bytes expected = ReadAll(whereNow());
            ASSERT_TRUE(expected != original || fs::exists(renamed));
            for (int n = 1; n <= calls + 1; ++n) {
                SCOPED_TRACE("killed before call " + std::to_string(n));
                reset();
                const int status = InChild([&] {
                    TSysFaults::Arm(n, true);
                    job();
                });
                if (n <= calls) {
                    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
                }
                // A copy over a hard-linked file that was cut short: the user puts the complete
                // new content, which the writer kept and named, in place.
                const std::string interrupted = FindInterruptedWrite(whereNow());
                if (!interrupted.empty() && ReadAll(whereNow()) != expected) Put(whereNow(), ReadAll(interrupted));
                const Bytes now = ReadAll(whereNow());
                ASSERT_TRUE(now == original || now == expected);
                // (In a full journal, the job's own number: a job killed before it changed the
                // file is no job to undo, and plain undo would undo the one before.)
                TUndoOptions which;
                if (state == Full) which.Job = 3;
                const TUndoReport undo = UndoJob(which, settings);
                if (now == original && !undo.Found) continue;  // killed before the file was touched
                ASSERT_TRUE(undo.Found) << undo.Error;
                EXPECT_TRUE(undo.Ok());
                EXPECT_EQ(undo.Files.size(), 1u);
                EXPECT_FALSE(fs::exists(renamed));
                EXPECT_EQ(ReadAll(f.File), original);
                if (c.HardLink) {
                    EXPECT_EQ(ReadAll(link), original);
                }
            }
            TSysFaults::JournalCalls = false;
        }
}

// The journal's folders are the user's alone and its files are created, never followed: a
// link planted where a folder of it belongs is refused, and the write goes ahead with the
// warning that it cannot be undone.
TEST(Journal, FoldersAreTheUsersOwnAndLinksAreNotFollowed) {
    JournalFixture f;
    Put(f.File, RealisticFile(4000));
    {
        TJournalJob job("test", f.Settings);
        TEditOptions options;
        options.Journal = &job;
        ASSERT_EQ(EditTagFile(f.File, options, ChangeOf(kWritePaths[2])).Status, TEditStatus::Done);
        EXPECT_EQ(job.Warning(), "");
    }
    EXPECT_EQ(ModeOf(f.Journal), 0700u);
    EXPECT_EQ(ModeOf(f.Journal / "jobs"), 0700u);
    EXPECT_EQ(ModeOf(f.Journal / "jobs" / "1.job"), 0600u);

    fs::remove_all(f.Journal / "jobs");
    const fs::path elsewhere = f.Tmp.Root() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, f.Journal / "jobs");
    TJournalJob job("test", f.Settings);
    TEditOptions options;
    options.Journal = &job;
    EXPECT_EQ(EditTagFile(f.File, options, [](TEdit& e) {
                  e.Tag.SetTitle(u"Again");
                  e.Action = TEditAction::WriteTag;
              }).Status,
              TEditStatus::Done);
    job.Finish();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(job.Unrecorded(), 1);
    EXPECT_NE(job.Warning().find("cannot be undone"), std::string::npos) << job.Warning();
}

// The check sums of the journal's lines, against the CRC-64 that xz uses (its check value for
// "123456789"): lines written before are read with the same sums. A job's lines are salted
// with its number.
TEST(Journal, LineCheckSums) {
    EXPECT_EQ(journal::Line({"123456789"}), "123456789 ~995dc9bbdf1939fa\n");
    EXPECT_EQ(journal::Line({"room", "12", "345", "6789",
                             "0000000000000000000000000000000000000000000000000000000000000000.0",
                             "0000000000000000000000000000000000000000000000000000000001234567.1",
                             "0000000000000000000000000000000000000000000000000000000002468ace.2"}),
              "room 12 345 6789 0000000000000000000000000000000000000000000000000000000000000000.0 "
              "0000000000000000000000000000000000000000000000000000000001234567.1 "
              "0000000000000000000000000000000000000000000000000000000002468ace.2 ~49ceaa9a054c22dc\n");
    const std::string salted = journal::Line({"job", "7", "1", "0", "2", "x"}, journal::JobSalt(7));
    EXPECT_EQ(salted, "job 7 1 0 2 x !d6f331a3c3b5ef28\n");
    const std::string line = salted.substr(0, salted.size() - 1);
    bool isSalted = false;
    EXPECT_TRUE(journal::Fields(line, journal::JobSalt(7), &isSalted));
    EXPECT_TRUE(isSalted);
    EXPECT_FALSE(journal::Fields(line, journal::JobSalt(8)));
    EXPECT_FALSE(journal::Fields(line));
}

// A new front's cut made from its head and the length of its padding is the cut of the whole
// front: the same pieces, digests and hash, also where the zeros would join bytes after the
// frames or come before a footer.
TEST(Journal, AHeadAndItsPaddingAreCutAsTheWholeFront) {
    const Bytes frames = Frame(3, "TIT2", B({0}) + S("Title")) + Frame(3, "APIC", S("image/png") + Bytes(3000, 7));
    const Bytes body4 = Frame(4, "TIT2", B({3}) + S("Title"));
    const std::vector<std::pair<std::string, Bytes>> heads = {
        {"frames", Tag(3, 0, frames)},
        {"header only", Tag(3, 0, {})},
        {"unsynchronised whole", Tag(3, 0x80, frames)},
        {"footer", Tag(4, 0x10, body4) + S("3DI") + B({4, 0, 0x10, 0, 0, 0, int(body4.size())})},
        {"a footer flag and a frame ending as a footer begins", Tag(4, 0x10, Frame(4, "TIT2", B({3}) + S("Title3DI")))},
        {"bytes after the frames", Tag(3, 0, frames + S("xyz"))},
        {"a frame longer than the head", Tag(3, 0, FrameHeader(3, "TIT2", 500) + S("short"))},
        {"no tag", S("not a tag at all")},
        {"nothing", {}},
    };
    for (const auto& [name, head] : heads)
        for (const size_t padding : {size_t{0}, size_t{1}, size_t{7}, size_t{700}}) {
            SCOPED_TRACE(name + ", padding " + std::to_string(padding));
            const TBuffer headBytes(head.begin(), head.end());
            TBuffer whole = headBytes;
            whole.resize(whole.size() + padding, 0);
            const journal::TCutFront expected = journal::CutFront(whole);
            const journal::TCutFront cut = journal::CutPadded(headBytes, padding);
            ASSERT_EQ(cut.Spans.size(), expected.Spans.size());
            for (size_t i = 0; i < cut.Spans.size(); ++i) {
                EXPECT_EQ(cut.Spans[i].From, expected.Spans[i].From);
                EXPECT_EQ(cut.Spans[i].Length, expected.Spans[i].Length);
                EXPECT_EQ(cut.Spans[i].Zeros, expected.Spans[i].Zeros);
            }
            EXPECT_EQ(cut.Digests, expected.Digests);
            EXPECT_EQ(cut.Hash, expected.Hash);
            EXPECT_EQ(cut.Hash, journal::HashOf(whole));
        }
}

TEST(Journal, SettingsKeys) {
    struct TCase {
        const char* Text;
        bool Enabled;
        int MaxJobs;
        int64_t MaxBytes;
    };
    const TCase cases[] = {
        {"", true, 100, int64_t{1} << 30},
        {"Top=3\nJournal=False\n", false, 100, int64_t{1} << 30},
        {"journal=0\r\nJOURNALMAXJOBS=7\r\n", false, 7, int64_t{1} << 30},
        {"Journal=true\nJournalMaxMiB=64\n", true, 100, int64_t{64} << 20},
        {"Journal=maybe\nJournalMaxJobs=-1\nJournalMaxMiB=lots\n", true, 100, int64_t{1} << 30},
        {"JournalMaxJobs=5\nJournalMaxJobs=9\n", true, 5, int64_t{1} << 30},  // the first line of a key counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const TJournalSettings s = ParseJournalSettings(c.Text);
        EXPECT_EQ(s.Enabled, c.Enabled);
        EXPECT_EQ(s.MaxJobs, c.MaxJobs);
        EXPECT_EQ(s.MaxBytes, c.MaxBytes);
    }
}

// A file kept beforehand that another program changed before the job reached it is kept
// again under its lock: undo gives back what the job replaced, not what was kept first. Also
// for a tag of many small frames, whose front is compared by hash rather than piece by piece.
TEST(Journal, AFileChangedAfterItWasKeptIsKeptAgain) {
    Bytes manyFrames;
    for (int i = 0; i < 12; ++i)
        manyFrames = manyFrames + Frame(3, "PRIV", S("owner" + std::to_string(i)) + Bytes(900, 1));
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a usual tag", RealisticFile(4000)},
        {"many small frames", Tag(3, 0, Frame(3, "TIT2", B({0}) + S("Old")) + manyFrames + Bytes(500, 0)) + Audio(9000)},
    };
    for (const auto& [name, content] : files)
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(name + (changed ? ", changed after it was kept" : ""));
            JournalFixture f;
            Put(f.File, content);
            TJournalJob job("test", f.Settings);
            job.Prepare({f.File});
            if (changed) {
                TID3v2Tag other;
                ASSERT_EQ(other.ReadFromFile(f.File), TAGERR_NONE);
                other.SetArtist(u"Another program");
                ASSERT_EQ(other.WriteToFile(f.File), TAGERR_NONE);
            }
            const Bytes before = ReadAll(f.File);
            TEditOptions options;
            options.Journal = &job;
            ASSERT_EQ(EditTagFile(f.File, options, ChangeOf(kWritePaths[0])).Status, TEditStatus::Done);
            job.Finish();
            const TUndoReport undo = UndoJob({}, f.Settings);
            ASSERT_TRUE(undo.Ok()) << undo.Error;
            ASSERT_EQ(undo.Files.size(), 1u);
            EXPECT_EQ(undo.Files[0].Status, TUndoStatus::Restored);
            EXPECT_EQ(ReadAll(f.File), before);
        }
}

// Jobs that earlier versions wrote (each line closed by " #" and 16 digits of its SHA-256, a
// front's hash made of its pieces' digests) are still read and undone byte for byte; such a
// job's file, once dropped and written over, lends none of its lines to the new job.
TEST(Journal, AJobOfTheEarlierFormIsUndone) {
    JournalFixture f;
    const Bytes original = Tag(3, 0, Frame(3, "TIT2", B({0}) + S("Old title")) +
                                         Frame(3, "PRIV", S("owner") + Bytes(5000, 7)) + Bytes(300, 0)) +
                           Audio(20000);
    Put(f.File, original);
    {
        TJournalJob job("test", f.Settings);
        TEditOptions options;
        options.Journal = &job;
        ASSERT_EQ(EditTagFile(f.File, options, ChangeOf(kWritePaths[0])).Status, TEditStatus::Done);
    }
    const Bytes changed = ReadAll(f.File);
    const fs::path jobFile = f.Journal / "jobs" / "1.job";
    std::ifstream in(jobFile);
    std::string line, earlier;
    // The earlier hash of a front: the SHA-256 of "d" DIGEST ";" for each of its pieces (DIGEST
    // the piece's SHA-256) and "z" LENGTH ";" for each run of zeros.
    auto earlierHash = [](const Bytes& file, const std::string& length) {
        const TBuffer bytes(file.begin(), file.begin() + std::stol(length));
        std::string entries;
        for (const journal::TSpan& span : journal::SplitFront(bytes))
            entries += (span.Zeros ? "z" + std::to_string(span.Length)
                                   : "d" + Sha256Hex(bytes.data() + span.From, span.Length)) + ";";
        return Sha256Hex(reinterpret_cast<const uint8_t*>(entries.data()), entries.size());
    };
    int rewritten = 0;
    while (std::getline(in, line)) {
        auto fields = journal::Fields(line, journal::JobSalt(1));
        ASSERT_TRUE(fields) << line;
        auto& record = *fields;
        if (record[0] == "old") {
            record[7] = earlierHash(original, record[5]);
            ++rewritten;
        } else if (record[0] == "new") {
            record[6] = earlierHash(changed, record[4]);
            ++rewritten;
        }
        std::string payload;
        for (const auto& field : record) payload += (payload.empty() ? "" : " ") + field;
        earlier += payload + " #" +
                   Sha256Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()).substr(0, 16) + "\n";
    }
    in.close();
    ASSERT_EQ(rewritten, 2);
    std::ofstream(jobFile, std::ios::trunc) << earlier;
    const TUndoReport undo = UndoJob({}, f.Settings);
    ASSERT_TRUE(undo.Ok()) << undo.Error;
    ASSERT_EQ(undo.Files.size(), 1u);
    EXPECT_EQ(undo.Files[0].Status, TUndoStatus::Restored);
    EXPECT_EQ(ReadAll(f.File), original);

    // Dropped, that file becomes the spare that a later, shorter job (a rename, killed before
    // its end) writes over: the earlier form's lines left behind it, which name the same file
    // under the same number, are not read as the later job's.
    TJournalSettings one = f.Settings;
    one.MaxJobs = 1;
    const std::string renamed = (f.Folder / "renamed.mp3").string();
    auto rename = [&](const std::string& from, const std::string& to, bool killed) {
        TJournalJob job("rename", one);
        TEditOptions options;
        options.Journal = &job;
        const TEditStatus status = EditTagFile(from, options, [&](TEdit& edit) {
                                       edit.Action = TEditAction::Rename;
                                       edit.NewName = to;
                                   }).Status;
        if (killed) ::kill(::getpid(), SIGKILL);
        ASSERT_EQ(status, TEditStatus::Done);
    };
    rename(f.File, renamed, false);
    const auto spareSize = fs::file_size(f.Journal / "jobs" / "1.spare");
    InChild([&] { rename(renamed, f.File, true); });
    ASSERT_FALSE(fs::exists(f.Journal / "jobs" / "1.job"));
    ASSERT_TRUE(fs::exists(f.Journal / "jobs" / "4.job"));
    ASSERT_EQ(fs::file_size(f.Journal / "jobs" / "4.job"), spareSize);  // what job 1 left is there
    const TUndoReport back = UndoJob({}, one);
    ASSERT_TRUE(back.Ok()) << back.Error;
    EXPECT_EQ(back.Job.Id, 4);
    ASSERT_EQ(back.Files.size(), 1u);
    EXPECT_EQ(back.Files[0].Status, TUndoStatus::RenamedBack);
    EXPECT_FALSE(fs::exists(f.File));
    EXPECT_EQ(ReadAll(renamed), original);
}

// A journal call that fails (a full disk, a folder that refuses) never stops the write: the
// change is either kept, and undone byte for byte, or the job says it cannot be undone.
TEST(Journal, FailureAtEveryCallOfAJobLetsTheWriteHappen) {
    JournalFixture f;
    for (const FileCase* c : {&kWritePaths[0], &kWritePaths[2]}) {
        SCOPED_TRACE(c->Name);
        const Bytes original = SongOf(c->Padding);
        auto job = [&](TJournalJob& journal) {
            journal.Prepare({f.File});
            TEditOptions options;
            options.Journal = &journal;
            return EditTagFile(f.File, options, ChangeOf(*c)).Status;
        };
        Put(f.File, original);
        fs::remove_all(f.Journal);
        TSysFaults::JournalCalls = true;
        TSysFaults::Arm(0);
        {
            TJournalJob journal("test", f.Settings);
            ASSERT_EQ(job(journal), TEditStatus::Done);
        }
        TSysFaults::Disarm();
        const int calls = TSysFaults::Calls;
        int warned = 0, undone = 0;
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            Put(f.File, original);
            fs::remove_all(f.Journal);
            TJournalJob journal("test", f.Settings);
            TSysFaults::Arm(n);
            const TEditStatus status = job(journal);
            TSysFaults::Disarm();
            journal.Finish();
            if (status != TEditStatus::Done) {
                // The failing call was the write's own: the file is as it was.
                EXPECT_EQ(ReadAll(f.File), original);
                continue;
            }
            if (!journal.Warning().empty()) {  // told: this change cannot be undone
                ++warned;
                continue;
            }
            const TUndoReport undo = UndoJob({}, f.Settings);
            EXPECT_TRUE(undo.Ok()) << undo.Error;
            EXPECT_EQ(ReadAll(f.File), original);
            ++undone;
        }
        TSysFaults::JournalCalls = false;
        // Both ways out were taken: the sweep reached the journal's calls and the write's.
        EXPECT_GT(warned, 0);
        EXPECT_GT(undone, 0);
    }
}
