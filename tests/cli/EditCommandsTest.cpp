// klingmark-cli set, picture add|extract|remove and remove, run as the program is run.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "../engine/TestUtil.h"
#include "Cli.h"

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;

extern char** environ;

namespace {

struct CliResult {
    int Status;
    std::string Out, Err;
};

// Runs program with args; its standard output and error go through files. With gaps, its
// standard input is closed and descriptor 5 is taken, so that the descriptors it opens
// itself do not follow each other.
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args, bool gaps = false) {
    static TempDir outputs;
    ::chmod(outputs.Path.c_str(), 0777);
    const std::string out = (outputs.Path / "out").string(), err = (outputs.Path / "err").string();
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (gaps) {
        posix_spawn_file_actions_addclose(&actions, 0);
        posix_spawn_file_actions_addopen(&actions, 5, "/dev/null", O_RDONLY, 0);
    }
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, "", "spawn failed"};
    int status = 0;
    waitpid(pid, &status, 0);
    auto text = [](const std::string& p) {
        Bytes b = ReadAll(p);
        return std::string(b.begin(), b.end());
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

CliResult RunCli(const std::vector<std::string>& args) { return RunProgram(KLINGMARK_CLI, args); }

Bytes Audio(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
    return b;
}

const Bytes kAudio = Audio(5000) + S("TAG") + Bytes(125, 'v');

// A version-2.3 tag with title, artist and a private frame, padding, audio, ID3v1 trailer.
Bytes TaggedFile() {
    return Tag(3, 0, Frame(3, "TIT2", B({0}) + S("Old")) + Frame(3, "TPE1", B({0}) + S("Someone")) +
                         Frame(3, "PRIV", S("me") + B({0, 9, 9})) + Bytes(100, 0)) +
           kAudio;
}

struct Files {
    TempDir Dir;
    std::string Put(const std::string& name, const Bytes& content) const {
        std::string p = Dir.File(name, content);
        ::chmod(p.c_str(), 0644);
        return p;
    }
};

}  // namespace

TEST(CliSet, SetsGivenFieldsAndKeepsEverythingElse) {
    Files f;
    const std::string file = f.Put("a.mp3", TaggedFile());
    auto r = RunCli({"set", "--title", "Neuer Titel ü", "--album", "Album", "--genre", "rock", "--year", "99",
                     "--artist", "", "--comment", "Kommentar", file});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(file), TAGERR_NONE);
    EXPECT_EQ(tag.GetTitle(), u"Neuer Titel ü");
    EXPECT_EQ(tag.GetAlbum(), u"Album");
    EXPECT_EQ(tag.GetFrameText(IDv2_GENRE), u"(17)rock");
    EXPECT_EQ(tag.GetYear(), u"0099");
    EXPECT_EQ(tag.GetArtist(), u"");  // an empty value deletes the field
    EXPECT_EQ(tag.GetComment(), u"Kommentar");
    int priv = -1;
    for (size_t i = 0; i < tag.Frames.size(); ++i)
        if (tag.Frames[i]->IDString == "PRIV") priv = static_cast<int>(i);
    ASSERT_GE(priv, 0);
    EXPECT_EQ(tag.Frames[priv]->Data, S("me") + B({0, 9, 9}));
    EXPECT_EQ(AfterTag(ReadAll(file)), kAudio);
}

TEST(CliSet, EveryFieldOptionReachesItsField) {
    Files f;
    const std::string file = f.Put("a.mp3", kAudio);
    std::vector<std::string> args{"set"};
    for (size_t i = 0; i < TagFields.size(); ++i) {
        args.push_back(std::string("--") + FieldOptionName(i));
        args.push_back(i == 5 || i == 15 ? std::to_string(1990 + i) : "v" + std::to_string(i));
    }
    args.push_back(file);
    auto r = RunCli(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(file), TAGERR_NONE);
    for (size_t i = 0; i < TagFields.size(); ++i) {
        std::string want = i == 5 || i == 15 ? std::to_string(1990 + i) : "v" + std::to_string(i);
        EXPECT_EQ(Utf16ToUtf8((tag.*TagFields[i].Get)()), want) << TagFields[i].Key;
    }
}

TEST(CliSet, AFailingFileDoesNotStopTheOthers) {
    Files f;
    const std::string a = f.Put("a.mp3", TaggedFile()), c = f.Put("c.mp3", kAudio);
    const std::string missing = (f.Dir.Path / "b.mp3").string();
    const std::string readOnly = f.Put("d.mp3", TaggedFile());
    ::chmod(readOnly.c_str(), 0444);
    auto r = RunCli({"set", "--title", "T", a, missing, readOnly, c});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(missing + ": no such file"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(readOnly + ": the file is read-only"), std::string::npos) << r.Err;
    for (const auto& written : {a, c}) {
        TID3v2Tag tag;
        ASSERT_EQ(tag.ReadFromFile(written), TAGERR_NONE);
        EXPECT_EQ(tag.GetTitle(), u"T");
    }
    EXPECT_EQ(ReadAll(readOnly), TaggedFile());
}

// A tag read only in part would lose the rest when written back: not without --force.
TEST(CliSet, IncompletelyReadTagNeedsForce) {
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"tag runs past the end of the file", TagHeader(3, 0, 5000) + Frame(3, "TIT2", B({0, 'a'})) + Audio(100)},
        {"frame runs past the tag", Tag(3, 0, FrameHeader(3, "TIT2", 100) + B({0, 'a'})) + kAudio},
        {"compressed version-2.2 tag", Tag(2, 0x40, Frame(2, "TT2", B({0, 'a'}))) + kAudio},
        {"frame too small for its data-length bytes", Tag(4, 0, FrameHeader(4, "TIT2", 2, 0, 0x01) + B({0, 'a'})) + kAudio},
        {"unsynchronised tag that runs past the end of the file",
         TagHeader(3, 0x80, 5000) + Frame(3, "TIT2", B({0, 'a'})) + Audio(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Files f;
        const std::string file = f.Put("x.mp3", c.File);
        auto refused = RunCli({"set", "--title", "New", file});
        EXPECT_EQ(refused.Status, 1);
        EXPECT_NE(refused.Err.find(file + ": the tag could not be read completely"), std::string::npos) << refused.Err;
        EXPECT_NE(refused.Err.find("--force"), std::string::npos);
        EXPECT_EQ(ReadAll(file), c.File);
        auto forced = RunCli({"set", "--force", "--title", "New", file});
        EXPECT_EQ(forced.Status, 0) << forced.Err;
        TID3v2Tag tag;
        EXPECT_EQ(tag.ReadFromFile(file), TAGERR_NONE);
        EXPECT_EQ(tag.GetTitle(), u"New");
    }
}

// Bytes of the tag that were not read as frames are not overwritten without --force: the
// frames behind a damaged identifier, or a whole tag behind an extended-header flag that has
// no extended header (some taggers write that).
TEST(CliSet, UnreadBytesNeedForce) {
    const Bytes frames = Frame(3, "TIT2", B({0}) + S("Old")) + Frame(3, "TPE1", B({0}) + S("Someone")) +
                         Frame(3, "APIC", B({0}) + S("image/png") + B({0, 3, 0}) + Bytes(300, 0x89));
    const struct {
        const char* Name;
        Bytes File;
        const char* Reason;
    } cases[] = {
        {"extended-header flag without an extended header", Tag(3, 0x40, frames + Bytes(200, 0)) + kAudio,
         "the tag holds 555 bytes that are not frames; --force overwrites them"},
        {"an identifier with a space, frames behind it",
         Tag(3, 0, Frame(3, "TIT2", B({0, 'a'})) + Frame(3, "COM ", B({0, 'x'})) + frames + Bytes(50, 0)) + kAudio,
         "the tag holds 417 bytes that are not frames; --force overwrites them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Files f;
        const std::string file = f.Put("x.mp3", c.File);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"set", "--year", "2024", file}, {"picture", "remove", file, "0"}}) {
            auto refused = RunCli(args);
            EXPECT_EQ(refused.Status, 1);
            EXPECT_NE(refused.Err.find(file + ": " + c.Reason), std::string::npos) << refused.Err;
            EXPECT_EQ(ReadAll(file), c.File);
        }
        auto forced = RunCli({"set", "--force", "--year", "2024", file});
        EXPECT_EQ(forced.Status, 0) << forced.Err;
        TID3v2Tag tag;
        EXPECT_EQ(tag.ReadFromFile(file), TAGERR_NONE);
        EXPECT_EQ(tag.GetYear(), u"2024");
        EXPECT_EQ(AfterTag(ReadAll(file)), kAudio);
    }
}

// A 2.4 header that announces a footer that is not there: the ten bytes are the start of the
// audio and stay, whether the tag is written in place or the file rewritten.
TEST(CliSet, MissingFooterKeepsTheAudio) {
    for (const int padding : {0, 500}) {
        SCOPED_TRACE(padding);
        Files f;
        const Bytes body = Frame(4, "TIT2", B({3}) + S("Old")) + Bytes(static_cast<size_t>(padding), 0);
        // The size field counts the body only; the footer's 10 bytes would follow it.
        const std::string file = f.Put("x.mp3", TagHeader(4, 0x10, static_cast<uint32_t>(body.size())) + body + kAudio);
        auto r = RunCli({"set", "--title", "New", file});
        EXPECT_EQ(r.Status, 0) << r.Err;
        const Bytes now = ReadAll(file);
        TID3v2Tag tag;
        TMemoryStream s(now);
        ASSERT_EQ(tag.ReadFromStream(s), TAGERR_NONE);
        EXPECT_EQ(tag.GetTitle(), u"New");
        EXPECT_FALSE(tag.FlagFooter);
        EXPECT_EQ(Bytes(now.begin() + tag.Size, now.end()), kAudio);
    }
}

// FIFOs, devices and folders are never opened for reading or writing: each command says so
// at once instead of waiting for a writer that never comes.
TEST(Cli, OnlyRegularFilesAreOpened) {
    Files f;
    const std::string fifo = (f.Dir.Path / "x.mp3").string(), link = (f.Dir.Path / "link.mp3").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink(fifo, link);
    const std::string song = f.Put("song.mp3", TaggedFile());
    const std::string png = f.Put("cover.png", S("\x89PNG") + Bytes(20, 1));
    const std::string emptyPng = f.Put("empty.png", {});
    const std::string zero = (f.Dir.Path / "zero.png").string();
    fs::create_symlink("/dev/zero", zero);
    const std::string folder = (f.Dir.Path / "folder.mp3").string();
    fs::create_directory(folder);
    const struct {
        std::vector<std::string> Args;
        std::string Named;
        std::string Reason;
    } cases[] = {
        {{"show", fifo}, fifo, "not a regular file"},
        {{"show", "--json", link}, link, "not a regular file"},
        {{"set", "--title", "T", fifo}, fifo, "not a regular file"},
        {{"set", "--title", "T", link}, link, "not a regular file"},
        {{"set", "--title", "T", folder}, folder, "is a folder, not a regular file"},
        {{"remove", fifo}, fifo, "not a regular file"},
        {{"picture", "add", fifo, png}, fifo, "not a regular file"},
        {{"picture", "extract", fifo, "0", "-"}, fifo, "not a regular file"},
        {{"picture", "add", song, zero}, zero, "not a regular file"},
        {{"picture", "add", song, emptyPng}, emptyPng, "the picture file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Args.back());
        auto r = RunCli(c.Args);
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find(c.Named + ": " + c.Reason), std::string::npos) << r.Err;
    }
    // A FIFO or device named like a picture file.
    const std::string fifoPng = (f.Dir.Path / "pipe.png").string();
    ASSERT_EQ(::mkfifo(fifoPng.c_str(), 0644), 0);
    auto r = RunCli({"picture", "add", song, fifoPng});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(fifoPng + ": not a regular file"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadAll(song), TaggedFile());
}

// Names from outside reach the terminal with their control characters escaped, so a file
// name cannot forge a line of its own or send terminal escapes.
TEST(Cli, ControlCharactersInNamesAreEscaped) {
    Files f;
    const std::string name = (f.Dir.Path / "a\nklingmark-cli: fake\x1b[2J.mp3").string();
    auto r = RunCli({"set", "--title", "T", name});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.find('\x1b'), std::string::npos);
    EXPECT_NE(r.Err.find("a\\nklingmark-cli: fake\\x1b[2J.mp3: no such file"), std::string::npos) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1);
    EXPECT_EQ(Printable("B\xc3\xa4r\xff\xc2\x9b"), "B\xc3\xa4r\\xff\\xc2\\x9b");
}

// A file shorter than a tag header is refused with a reason that is true for it.
TEST(CliSet, TinyFileIsNamedAsSuch) {
    Files f;
    const std::string file = f.Put("tiny.mp3", S("ID3\x03"));
    auto r = RunCli({"set", "--title", "T", file});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("the file is shorter than a tag header"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadAll(file), S("ID3\x03"));
}

// A folder that cannot be listed is named, and the run fails.
TEST(CliShow, UnreadableFolderIsReported) {
    Files f;
    fs::create_directories(f.Dir.Path / "music" / "locked");
    f.Put("music/a.mp3", TaggedFile());
    fs::permissions(f.Dir.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(f.Dir.Path / "music", fs::perms(0755));
    fs::permissions(f.Dir.Path / "music" / "locked", fs::perms::none);
    std::vector<std::string> args{"show", "-r", (f.Dir.Path / "music").string()};
    // The superuser reads any folder: the command then runs as nobody.
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to drop root";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", KLINGMARK_CLI});
    }
    auto r = ::geteuid() == 0 ? RunProgram("/usr/bin/setpriv", args) : RunCli(args);
    fs::permissions(f.Dir.Path / "music" / "locked", fs::perms::owner_all);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("locked: Permission denied (folder not read)"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("a.mp3"), std::string::npos);
}

TEST(CliShow, ALibraryIsShownInNameOrderAsFileByFile) {
    // Enough files for the reading to be shared out between threads and for the places where
    // read files wait to be printed to be used more than once, among them some that fail and
    // some without a tag, in folders whose names sort differently from their creation order.
    Files f;
    std::vector<std::string> inOrder;
    for (const char* folder : {"b", "a", "a/z"}) {
        for (int i = 89; i >= 0; --i) {
            const std::string name = std::string(folder) + "/" + (i < 10 ? "0" : "") + std::to_string(i) + ".mp3";
            Bytes content = TaggedFile();
            if (i % 7 == 3) content = Tag(3, 0, Frame(3, "TIT2", B({0}) + S(name))) + kAudio;
            if (i % 11 == 5) content = kAudio;                         // no tag
            if (i == 17) content = TagHeader(3, 0, 50000) + kAudio;  // runs past the end
            fs::create_directories(f.Dir.Path / folder);
            f.Put(name, content);
        }
    }
    for (const char* folder : {"a", "a/z", "b"})
        for (int i = 0; i < 90; ++i)
            inOrder.push_back((f.Dir.Path / folder / ((i < 10 ? "0" : "") + std::to_string(i) + ".mp3")).string());
    for (bool json : {true, false}) {
        std::string expected;
        for (const auto& file : inOrder) {
            auto one = json ? RunCli({"show", "--json", file}) : RunCli({"show", file});
            ASSERT_EQ(one.Status, 0) << one.Err;
            if (!json && !expected.empty()) expected += "\n";
            expected += one.Out;
        }
        auto all = json ? RunCli({"show", "--json", "-r", f.Dir.Path.string()}) : RunCli({"show", "-r", f.Dir.Path.string()});
        EXPECT_EQ(all.Status, 0) << all.Err;
        EXPECT_EQ(all.Out, expected) << (json ? "json" : "text");
        if (!json) continue;
        // Files are closed a chunk at a time, in runs of consecutive descriptors: where
        // descriptors are taken between them (standard input closed, 5 open), no run may
        // reach the standard output or error.
        auto gapped = RunProgram(KLINGMARK_CLI, {"show", "--json", "-r", f.Dir.Path.string()}, true);
        EXPECT_EQ(gapped.Status, 0) << gapped.Err;
        EXPECT_EQ(gapped.Out, expected);
    }
}

TEST(Cli, UsageErrorsGive2) {
    Files f;
    const std::string file = f.Put("a.mp3", TaggedFile());
    const std::string gif = f.Put("x.gif", S("GIF89a"));
    const std::vector<std::vector<std::string>> cases = {
        {"set", file},                         // no field
        {"set", "--bogus", "x", file},         // unknown option
        {"set", "--title", "x"},               // no file
        {"picture", "add", file, gif},         // not a picture file type
        {"picture", "extract", file, "one", "out.png"},
        {"picture"},
        {"frobnicate"},
    };
    for (const auto& args : cases) {
        auto r = RunCli(args);
        EXPECT_EQ(r.Status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(r.Err.empty());
    }
    EXPECT_EQ(ReadAll(file), TaggedFile());
}

TEST(CliPicture, AddExtractRemove) {
    Files f;
    const std::string file = f.Put("a.mp3", TaggedFile());
    const Bytes png = B({0x89, 'P', 'N', 'G', 0, 0, 0xFF, 0}) + Audio(3000);
    const std::string image = f.Put("cover.PNG", png);

    auto added = RunCli({"picture", "add", file, image, "--type", "4", "--description", "Rückseite"});
    ASSERT_EQ(added.Status, 0) << added.Err;
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(file), TAGERR_NONE);
    const int index = static_cast<int>(tag.Frames.size()) - 1;
    ASSERT_EQ(tag.Frames[index]->IDString, "APIC");
    TMemoryStream bytes;
    TPictureInfo info = tag.Frames[index]->GetPicture(bytes);
    EXPECT_TRUE(info.Ok);
    EXPECT_EQ(info.Mime, "image/png");
    EXPECT_EQ(info.PictureType, 4);
    EXPECT_EQ(info.Description, u"Rückseite");
    EXPECT_EQ(bytes.Bytes(), png);
    EXPECT_EQ(tag.GetTitle(), u"Old");  // the other frames stay

    const std::string out = (f.Dir.Path / "out.png").string();
    auto extracted = RunCli({"picture", "extract", file, std::to_string(index), out});
    ASSERT_EQ(extracted.Status, 0) << extracted.Err;
    EXPECT_EQ(ReadAll(out), png);

    auto notPicture = RunCli({"picture", "remove", file, "0"});
    EXPECT_EQ(notPicture.Status, 1);
    EXPECT_NE(notPicture.Err.find("frame 0 (TIT2) is not a picture frame"), std::string::npos) << notPicture.Err;
    auto outOfRange = RunCli({"picture", "extract", file, "99", out});
    EXPECT_EQ(outOfRange.Status, 1);

    auto removed = RunCli({"picture", "remove", file, std::to_string(index)});
    ASSERT_EQ(removed.Status, 0) << removed.Err;
    TID3v2Tag after;
    ASSERT_EQ(after.ReadFromFile(file), TAGERR_NONE);
    EXPECT_EQ(after.Frames.size(), static_cast<size_t>(index));
    EXPECT_EQ(AfterTag(ReadAll(file)), kAudio);
}

// A version-2.2 tag gets a PIC frame with the three-letter format; the MIME text describes
// a picture without a description of its own.
TEST(CliPicture, AddToVersion22Tag) {
    Files f;
    const std::string file = f.Put("a.mp3", Tag(2, 0, Frame(2, "TT2", B({0, 'a'})) + Bytes(50, 0)) + kAudio);
    const std::string image = f.Put("c.jpeg", B({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}));
    auto r = RunCli({"picture", "add", file, image});
    ASSERT_EQ(r.Status, 0) << r.Err;
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(file), TAGERR_NONE);
    ASSERT_EQ(tag.Version, 2);
    ASSERT_EQ(tag.Frames.back()->IDString, "PIC");
    TMemoryStream bytes;
    TPictureInfo info = tag.Frames.back()->GetPicture(bytes);
    EXPECT_EQ(info.Mime, "JPG");
    EXPECT_EQ(info.PictureType, 3);
    EXPECT_EQ(info.Description, u"image/jpeg");
}

TEST(CliRemove, CutsTagsAndGoesOn) {
    Files f;
    const std::string tagged = f.Put("a.mp3", TaggedFile()), plain = f.Put("b.mp3", kAudio);
    const std::string missing = (f.Dir.Path / "gone.mp3").string();
    auto r = RunCli({"remove", tagged, missing, plain});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(missing + ": no such file"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(plain + ": no ID3v2 tag, nothing removed"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadAll(tagged), kAudio);
    EXPECT_EQ(ReadAll(plain), kAudio);
    EXPECT_EQ(RunCli({"remove", plain}).Status, 0);
}

// A year the tag cannot hold fails the file and leaves it as it was, unless --force lets the
// year go; a time stamp is a year only in a version-2.4 tag, and a file without a tag gets
// a version-2.3 one.
TEST(CliSet, AYearThatWouldBeDeletedNeedsForce) {
    const Bytes v23 = Tag(3, 0, Frame(3, "TYER", B({0}) + S("1990")) + Bytes(64, 0)) + kAudio;
    const Bytes v24 = Tag(4, 0, Frame(4, "TDRC", B({0}) + S("1990")) + Bytes(64, 0)) + kAudio;
    const struct {
        const char* Name;
        const Bytes& File;
        const char* Year;
        bool Force;
        int Status;
        const char* Stored;  // nullptr: the file stays as it was
    } cases[] = {
        {"2.3 number", v23, "2024", false, 0, "2024"},
        {"2.3 padded", v23, "099", false, 0, "0099"},
        {"2.3 date", v23, "2020-05-01", false, 1, nullptr},
        {"2.3 word", v23, "abcd", false, 1, nullptr},
        {"2.3 word forced", v23, "abcd", true, 0, ""},
        {"2.3 empty deletes", v23, "", false, 0, ""},
        {"2.4 date", v24, "2020-05-01", false, 0, "2020-05-01"},
        {"2.4 time", v24, " 2020-05-01T10:20:30 ", false, 0, "2020-05-01T10:20:30"},
        {"2.4 bad month", v24, "2020-13-01", false, 1, nullptr},
        {"2.4 bad month forced", v24, "2020-13-01", true, 0, ""},
        {"no tag, date", kAudio, "2020-05", false, 1, nullptr},
        {"no tag, number", kAudio, " 2020 ", false, 0, "2020"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Files f;
        const std::string file = f.Put("a.mp3", c.File);
        std::vector<std::string> args{"set", "--title", "T", "--year", c.Year};
        if (c.Force) args.push_back("--force");
        args.push_back(file);
        const auto r = RunCli(args);
        EXPECT_EQ(r.Status, c.Status) << r.Err;
        if (!c.Stored) {
            EXPECT_EQ(ReadAll(file), c.File);
            EXPECT_EQ(r.Err, "klingmark-cli: " + file + ": the year \"" + c.Year +
                                 "\" is not a number from 1 to 9999 (nor an ID3v2.4 time stamp in a 2.4 tag) and "
                                 "would be deleted; --force deletes it\n");
            continue;
        }
        EXPECT_EQ(r.Err, "");
        TID3v2Tag tag;
        ASSERT_EQ(tag.ReadFromFile(file), TAGERR_NONE);
        EXPECT_EQ(tag.GetTitle(), u"T");
        EXPECT_EQ(Utf16ToUtf8(tag.GetYear()), c.Stored);
    }

    // Each file is judged by its own tag: the 2.4 file takes the date, the 2.3 file fails.
    Files f;
    const std::string a = f.Put("a.mp3", v24), b = f.Put("b.mp3", v23);
    const auto r = RunCli({"set", "--year", "2020-05", a, b});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.find(a + ":"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(b + ": the year \"2020-05\""), std::string::npos) << r.Err;
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(a), TAGERR_NONE);
    EXPECT_EQ(tag.GetYear(), u"2020-05");
    EXPECT_EQ(ReadAll(b), v23);
}
