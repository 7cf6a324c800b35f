// The undo journal from the command line: every writing command undone byte for byte, files
// changed since, undo of an undo, the shared cover, limits, a journal that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "../engine/TestUtil.h"
#include "Cli.h"
#include "InProcess.h"
#include "Journal.h"

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;

namespace {

const Bytes kAudio = B({0xFF, 0xFB, 0x90, 0x64}) + Bytes(3000, 0x55) + S("TAG") + Bytes(125, 'v');

Bytes Text(int version, const std::string& id, const std::string& text) { return Frame(version, id, B({0}) + S(text)); }
Bytes Picture(int version, const Bytes& image) {
    return Frame(version, "APIC", B({0}) + S("image/jpeg") + B({0, 3, 0}) + image);
}
Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (FOld) ::setenv(FName, FOld->c_str(), 1);
        else ::unsetenv(FName);
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

// A small album in a folder of the test's own, with the journal and the settings file (in
// the home folder's Documents) there too: nothing reaches the user's own.
struct Album {
    TempDir Dir;
    fs::path Folder = Dir.Path / "album";
    fs::path State = Dir.Path / "state";
    fs::path Home = Dir.Path / "home";
    ScopedEnv StateEnv{"XDG_STATE_HOME", State.string()};
    ScopedEnv HomeEnv{"HOME", Home.string()};
    ScopedEnv ConfigEnv{"XDG_CONFIG_HOME", (Home / ".config").string()};
    Bytes Cover = RandomBytes(6000, 7);
    std::vector<std::string> Files;

    Album() {
        fs::create_directories(Folder);
        fs::create_directories(Home / "Documents");
        // In-place writes, a rewrite (no padding), a version-2.4 tag with a footer, a file
        // without a tag: every way a front can look and change.
        Files.push_back(Add("01.mp3", Tag(3, 0,
                                          Text(3, "TIT2", "One") + Text(3, "TPE1", "Anna") + Text(3, "TRCK", "1") +
                                              Picture(3, Cover) + Frame(3, "PRIV", S("owner") + B({0, 1, 2})) +
                                              Bytes(300, 0)) +
                                          kAudio));
        Files.push_back(Add("02.mp3", Tag(4, 0, Text(4, "TIT2", "Two") + Text(4, "TRCK", "2")) + kAudio));
        Bytes three = Tag(4, 0x10, Text(4, "TIT2", "Three") + Text(4, "TPE1", "Anna") + Text(4, "TRCK", "3"));
        three = three + S("3DI") + Bytes(three.begin() + 3, three.begin() + 10);
        Files.push_back(Add("03.mp3", three + kAudio));
        Files.push_back(Add("04.mp3", kAudio));
    }
    std::string Add(const std::string& name, const Bytes& content) { return Dir.File("album/" + name, content); }
    std::string Path(const std::string& name) const { return (Folder / name).string(); }
    // Every file of the album by name, with its bytes.
    std::map<std::string, Bytes> Snapshot() const {
        std::map<std::string, Bytes> all;
        for (auto& e : fs::directory_iterator(Folder)) all[e.path().filename().string()] = ReadAll(e.path().string());
        return all;
    }
    void Settings(const std::string& text) const {
        std::ofstream(Home / "Documents" / "klingmark.ini") << text;
    }
    int64_t JournalBytes() const {
        int64_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(State))
            if (e.is_regular_file()) n += static_cast<int64_t>(e.file_size());
        return n;
    }
    size_t Blobs() const {
        size_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(State / "klingmark" / "journal" / "blobs"))
            if (e.is_regular_file()) ++n;
        return n;
    }
};

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& files) {
    head.insert(head.end(), files.begin(), files.end());
    return head;
}

}  // namespace

// Each writing command over the album, then undo: every file as it was, name and bytes.
TEST(CliJournal, EveryWritingCommandIsUndoneByteForByte) {
    struct TCase {
        const char* Name;
        std::function<std::vector<std::string>(const Album&)> Args;
    };
    const TCase cases[] = {
        {"set", [](const Album& a) { return Args({"set", "--title", "Wrong", "--comment", std::string(500, 'c')}, a.Files); }},
        {"remove", [](const Album& a) { return Args({"remove"}, a.Files); }},
        {"picture add", [](const Album& a) {
             return std::vector<std::string>{"picture", "add", a.Files[1], a.Dir.File("cover.png", RandomBytes(9000, 3))};
         }},
        {"picture remove", [](const Album& a) { return std::vector<std::string>{"picture", "remove", a.Files[0], "3"}; }},
        {"tag-from-name", [](const Album& a) { return Args({"tag-from-name", "--pattern", "%{track}"}, a.Files); }},
        {"rename", [](const Album& a) { return Args({"rename", "--pattern", "%{title} by %{artist}", "--empty", "?"}, a.Files); }},
        {"number", [](const Album& a) { return Args({"number", "--start", "7", "--total"}, a.Files); }},
        {"convert", [](const Album& a) { return Args({"convert", "--to", "2.4"}, a.Files); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Album album;
        const auto before = album.Snapshot();
        auto run = Cli(c.Args(album));
        ASSERT_EQ(run.Status, 0) << run.Err;
        ASSERT_NE(album.Snapshot(), before);
        auto undo = Cli({"undo"});
        EXPECT_EQ(undo.Status, 0) << undo.Err;
        EXPECT_EQ(undo.Err, "");
        EXPECT_EQ(album.Snapshot(), before);
        EXPECT_TRUE(Has(undo.Out, "undid job 1 (" + std::string(c.Name))) << undo.Out;
    }
}

TEST(CliJournal, RenamedFilesGetTheirNamesBack) {
    Album album;
    ASSERT_EQ(Cli(Args({"rename", "--pattern", "%{track} %{title}", "--empty", "x"}, album.Files)).Status, 0);
    EXPECT_TRUE(fs::exists(album.Path("1 One.mp3")));
    auto undo = Cli({"undo"});
    EXPECT_EQ(undo.Status, 0) << undo.Err;
    EXPECT_TRUE(Has(undo.Out, album.Path("1 One.mp3") + ": renamed back to " + album.Path("01.mp3"))) << undo.Out;
    for (const auto& file : album.Files) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(album.Path("1 One.mp3")));
}

// A file another program (or a later job) changed is left alone and named; --force writes
// the old front back anyway. A name taken meanwhile is never replaced.
TEST(CliJournal, FilesChangedSinceAreSkippedAndNamed) {
    Album album;
    const auto before = album.Snapshot();
    ASSERT_EQ(Cli(Args({"set", "--title", "Wrong"}, album.Files)).Status, 0);
    ASSERT_EQ(Cli({"set", "--no-journal", "--artist", "Later", album.Files[1]}).Status, 0);
    const Bytes later = ReadAll(album.Files[1]);

    auto undo = Cli({"undo"});
    EXPECT_EQ(undo.Status, 1);
    EXPECT_TRUE(Has(undo.Err, album.Files[1] + ": changed since the job")) << undo.Err;
    EXPECT_EQ(ReadAll(album.Files[1]), later);
    for (size_t i : {0, 2, 3}) EXPECT_EQ(ReadAll(album.Files[i]), before.at(fs::path(album.Files[i]).filename()));

    auto forced = Cli({"undo", "--job", "1", "--force"});
    EXPECT_EQ(forced.Status, 0) << forced.Err;
    EXPECT_EQ(album.Snapshot(), before);

    // A file renamed by a job whose old name was given to another file since.
    ASSERT_EQ(Cli({"rename", "--pattern", "%{title}", album.Files[0]}).Status, 0);
    album.Add("01.mp3", kAudio);
    auto blocked = Cli({"undo"});
    EXPECT_EQ(blocked.Status, 1);
    EXPECT_TRUE(Has(blocked.Err, album.Files[0] + " exists; not renamed back")) << blocked.Err;
    EXPECT_EQ(ReadAll(album.Files[0]), kAudio);
    EXPECT_EQ(ReadAll(album.Path("One.mp3")), before.at("01.mp3"));
}

TEST(CliJournal, UndoOfAnUndoRedoes) {
    Album album;
    const auto before = album.Snapshot();
    ASSERT_EQ(Cli(Args({"number", "--start", "3"}, album.Files)).Status, 0);
    const auto after = album.Snapshot();
    ASSERT_EQ(Cli({"undo"}).Status, 0);
    EXPECT_EQ(album.Snapshot(), before);
    auto redo = Cli({"undo"});
    EXPECT_EQ(redo.Status, 0) << redo.Err;
    EXPECT_TRUE(Has(redo.Out, "undid job 2 (undo 1")) << redo.Out;
    EXPECT_EQ(album.Snapshot(), after);

    const auto jobs = ListJobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].Id, 3);
    EXPECT_EQ(jobs[0].Undoes, 2);
    EXPECT_FALSE(jobs[0].Undone());
    EXPECT_EQ(jobs[1].UndoneBy, 3);
    EXPECT_EQ(jobs[2].UndoneBy, 2);
    EXPECT_EQ(jobs[2].Files, 4);
    EXPECT_EQ(NewestJobToUndo()->Id, 3);

    auto list = Cli({"undo", "--list", "--json"});
    EXPECT_EQ(list.Status, 0);
    EXPECT_TRUE(Has(list.Out, "{\"id\":3,")) << list.Out;
    EXPECT_LT(list.Out.find("\"id\":3"), list.Out.find("\"id\":1"));  // newest first
    EXPECT_TRUE(Has(list.Out, "\"files\":4,\"undone\":true,\"undoneBy\":2}")) << list.Out;
}

TEST(CliJournal, DryRunChangesNothing) {
    Album album;
    ASSERT_EQ(Cli(Args({"set", "--title", "Wrong"}, album.Files)).Status, 0);
    const auto after = album.Snapshot();
    auto dry = Cli({"undo", "--dry-run", "--json"});
    EXPECT_EQ(dry.Status, 0) << dry.Err;
    EXPECT_TRUE(Has(dry.Out, "\"action\":\"would restore\"")) << dry.Out;
    EXPECT_EQ(album.Snapshot(), after);
    EXPECT_FALSE(ListJobs().at(0).Undone());
    // Nor does a command's own --dry-run make a job.
    ASSERT_EQ(Cli(Args({"number", "--dry-run"}, album.Files)).Status, 0);
    EXPECT_EQ(ListJobs().size(), 1u);
}

// Twelve files of an album share a 1 MiB cover: the journal keeps it once.
TEST(CliJournal, ASharedCoverIsStoredOnce) {
    Album album;
    const Bytes cover = RandomBytes(1 << 20, 11);
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i)
        files.push_back(album.Add("c" + std::to_string(i) + ".mp3",
                                  Tag(3, 0, Text(3, "TIT2", "Song " + std::to_string(i)) + Picture(3, cover) +
                                                Bytes(100, 0)) +
                                      kAudio));
    const auto before = album.Snapshot();
    ASSERT_EQ(Cli(Args({"set", "--album", "Shared"}, files)).Status, 0);
    EXPECT_GT(album.JournalBytes(), 1 << 20);
    EXPECT_LT(album.JournalBytes(), 2 << 20);
    ASSERT_EQ(Cli({"undo"}).Status, 0);
    EXPECT_EQ(album.Snapshot(), before);
}

TEST(CliJournal, NoJournalWhenTurnedOff) {
    Album album;
    ASSERT_EQ(Cli(Args({"set", "--no-journal", "--title", "A"}, album.Files)).Status, 0);
    album.Settings("Top=1\njournal=False\n");
    ASSERT_EQ(Cli(Args({"set", "--title", "B"}, album.Files)).Status, 0);
    EXPECT_TRUE(ListJobs().empty());
    auto undo = Cli({"undo"});
    EXPECT_EQ(undo.Status, 1);
    EXPECT_TRUE(Has(undo.Err, "nothing to undo")) << undo.Err;
    album.Settings("Journal=1\n");
    ASSERT_EQ(Cli(Args({"set", "--title", "C"}, album.Files)).Status, 0);
    EXPECT_EQ(ListJobs().size(), 1u);
}

// A job killed before it changed a file leaves only its first lines: nothing to undo, and
// undo says so without calling anything undone.
TEST(CliJournal, AJobKilledBeforeItsFirstWriteLeavesNothingToUndo) {
    Album album;
    const fs::path jobs = album.State / "klingmark" / "journal" / "jobs";
    fs::create_directories(jobs);
    fs::create_directories(jobs.parent_path() / "blobs");
    const std::string payload = "job 1 0 0 1 set";
    std::ofstream(jobs / "1.job") << payload << " #"
                                  << Sha256Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()).substr(0, 16)
                                  << "\n";
    auto undo = Cli({"undo"});
    EXPECT_EQ(undo.Status, 1);
    EXPECT_TRUE(Has(undo.Err, "the journal holds no change: nothing to undo")) << undo.Err;
}

// A journal that cannot be written never stops a write; the user learns it cannot be undone.
TEST(CliJournal, AJournalThatCannotBeWrittenLetsTheWriteHappenWithAWarning) {
    Album album;
    const std::string notAFolder = album.Dir.File("state-is-a-file", S("x"));
    ScopedEnv state("XDG_STATE_HOME", notAFolder);
    auto run = Cli(Args({"set", "--title", "Written"}, album.Files));
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(Has(run.Err, "klingmark-cli: warning: the undo journal could not be written (")) << run.Err;
    EXPECT_TRUE(Has(run.Err, "the change of 4 files cannot be undone")) << run.Err;
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(album.Files[0]), TAGERR_NONE);
    EXPECT_EQ(tag.GetTitle(), u"Written");
}

// The newest jobs are kept, whole; the pieces only dropped jobs held go with them.
TEST(CliJournal, OldJobsGoBeyondTheLimit) {
    Album album;
    album.Settings("JournalMaxJobs=2\n");
    ASSERT_EQ(Cli({"set", "--title", "A", album.Files[0]}).Status, 0);  // keeps the 6000-byte cover
    EXPECT_EQ(album.Blobs(), 1u);
    for (const char* title : {"B", "C", "D"}) ASSERT_EQ(Cli({"set", "--title", title, album.Files[1]}).Status, 0);
    const auto jobs = ListJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].Id, 4);
    EXPECT_EQ(jobs[1].Id, 3);
    EXPECT_EQ(album.Blobs(), 0u);
    auto old = Cli({"undo", "--job", "1"});
    EXPECT_EQ(old.Status, 1);
    EXPECT_TRUE(Has(old.Err, "there is no job 1")) << old.Err;
}

// A stored piece stays while a kept job refers to it, also when the index of what the jobs
// hold is lost or damaged (it is made again from the jobs' files); it goes with the last job
// that held it. The room limit drops whole jobs, oldest first.
TEST(CliJournal, StoredPiecesStayWhileAKeptJobHoldsThem) {
    for (const std::string index : {"kept", "removed", "damaged"}) {
        SCOPED_TRACE(index);
        Album album;
        album.Settings("JournalMaxJobs=2\n");
        const fs::path indexFile = album.State / "klingmark" / "journal" / "index";
        ASSERT_EQ(Cli({"set", "--title", "A", album.Files[0]}).Status, 0);  // keeps the cover
        const Bytes afterA = ReadAll(album.Files[0]);
        ASSERT_EQ(Cli({"set", "--title", "B", album.Files[0]}).Status, 0);  // refers to it again
        ASSERT_EQ(Cli({"set", "--title", "C", album.Files[1]}).Status, 0);  // job 1 goes
        EXPECT_EQ(ListJobs().size(), 2u);
        EXPECT_EQ(album.Blobs(), 1u);
        ASSERT_TRUE(fs::exists(indexFile));
        if (index == "removed") fs::remove(indexFile);
        if (index == "damaged") std::ofstream(indexFile, std::ios::trunc) << "room 2 1 0 #0000\nroom 3 x";
        // The undo (job 4) keeps the front with the cover in turn; job 2 goes.
        ASSERT_EQ(Cli({"undo", "--job", "2"}).Status, 0);
        EXPECT_EQ(ReadAll(album.Files[0]), afterA);
        EXPECT_EQ(album.Blobs(), 1u);
        ASSERT_EQ(Cli({"undo"}).Status, 0);  // redoes job 2 from what job 4 kept
        TID3v2Tag tag;
        ASSERT_EQ(tag.ReadFromFile(album.Files[0]), TAGERR_NONE);
        EXPECT_EQ(tag.GetTitle(), u"B");
        for (const char* title : {"D", "E", "F"}) ASSERT_EQ(Cli({"set", "--title", title, album.Files[1]}).Status, 0);
        EXPECT_EQ(album.Blobs(), 0u);
    }
    {
        // The index does not grow with the jobs that went.
        Album album;
        album.Settings("JournalMaxJobs=2\n");
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(Cli({"set", "--title", std::to_string(i), album.Files[i % 2 ? 1 : 0]}).Status, 0);
        EXPECT_EQ(ListJobs().size(), 2u);
        EXPECT_EQ(album.Blobs(), 1u);  // the cover of the first file, which the newest job but one keeps
        const Bytes index = ReadAll((album.State / "klingmark" / "journal" / "index").string());
        EXPECT_LT(std::count(index.begin(), index.end(), '\n'), 80);  // not a line or two for each of the 60
        ASSERT_EQ(Cli({"undo"}).Status, 0);
    }

    Album album;
    album.Settings("JournalMaxMiB=1\n");
    const std::string a = album.Add("a.mp3", Tag(3, 0, Text(3, "TIT2", "a") + Picture(3, RandomBytes(700000, 21))) + kAudio);
    const std::string b = album.Add("b.mp3", Tag(3, 0, Text(3, "TIT2", "b") + Picture(3, RandomBytes(700000, 22))) + kAudio);
    ASSERT_EQ(Cli({"set", "--title", "A", a}).Status, 0);
    ASSERT_EQ(Cli({"set", "--title", "A2", a}).Status, 0);
    EXPECT_EQ(ListJobs().size(), 2u);
    ASSERT_EQ(Cli({"set", "--title", "B", b}).Status, 0);  // 1.4 MB: both jobs of a go, and their piece
    const auto jobs = ListJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].Id, 3);
    EXPECT_EQ(album.Blobs(), 1u);
}

// What a kill or a damaged disk leaves in the journal: a line cut short is passed over, a
// damaged piece is named and its file left alone.
TEST(CliJournal, DamagedJournalFilesAreToldApart) {
    Album album;
    const auto before = album.Snapshot();
    ASSERT_EQ(Cli({"set", "--title", "A", album.Files[0]}).Status, 0);
    ASSERT_EQ(Cli({"set", "--title", "B", album.Files[1]}).Status, 0);
    const fs::path journal = album.State / "klingmark" / "journal";
    std::ofstream(journal / "jobs" / "2.job", std::ios::app) << "done 7 1 #00";  // cut short by a kill
    EXPECT_EQ(ListJobs().size(), 2u);
    EXPECT_EQ(Cli({"undo"}).Status, 0);
    EXPECT_EQ(ReadAll(album.Files[1]), before.at("02.mp3"));

    for (auto& e : fs::recursive_directory_iterator(journal / "blobs"))
        if (e.is_regular_file()) {
            Bytes bytes = ReadAll(e.path().string());
            bytes[100] ^= 1;
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    const Bytes written = ReadAll(album.Files[0]);
    auto undo = Cli({"undo", "--job", "1"});
    EXPECT_EQ(undo.Status, 1);
    EXPECT_TRUE(Has(undo.Err, album.Files[0] + ": the journal's copy of its old tag is missing or damaged")) << undo.Err;
    EXPECT_EQ(ReadAll(album.Files[0]), written);
}
