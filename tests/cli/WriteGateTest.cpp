// Every writing command keeps the write gate: remove and rename refuse what set refuses,
// folders that cannot be read are named, file names that are not UTF-8 stay apart in JSON,
// and a write past the file size limit fails cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../engine/TestUtil.h"
#include "Cli.h"
#include "InProcess.h"
#include "JsonWriter.h"

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;

namespace {

// Runs the command line as nobody when the test runs as the superuser, who reads every
// folder: in a child process, its exit status and standard error handed back through a pipe.
Result CliAsUser(const std::vector<std::string>& args) {
    if (::geteuid() != 0) return Cli(args);
    int pipe[2];
    if (::pipe(pipe) != 0) return {-1, "", "no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(99);
        const Result r = Cli(args);
        const std::string report = static_cast<char>(r.Status) + r.Err;
        (void)!::write(pipe[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (report.empty()) return {-1, "", "the child could not become nobody"};
    return {report[0], "", report.substr(1)};
}

const Bytes kAudio = B({0xFF, 0xFB, 0x90, 0x64}) + Bytes(20000, 0x55);

Bytes Text(const std::string& id, const std::string& text) { return Frame(3, id, B({0}) + S(text)); }
Bytes Tagged(const std::string& title, int padding = 64) {
    return Tag(3, 0, Text("TIT2", title) + Text("TRCK", "1") + Bytes(static_cast<size_t>(padding), 0)) + kAudio;
}

}  // namespace

// A tag that claims 2 MB in a 20 KB file: `remove` used to cut "the tag" and leave 0 bytes.
// Now it is refused with or without --force, and the other incomplete reads are refused
// without --force, the file byte-identical each time.
TEST(CliWriteGate, RemoveRefusesWhatWasNotReadCompletely) {
    TempDir dir;
    const Bytes frames = Text("TIT2", "t");
    struct TCase {
        const char* Name;
        Bytes Content;
        std::string Reason;
        bool ForceRemoves;
    };
    const TCase cases[] = {
        {"past end", TagHeader(3, 0, 2000000) + frames + kAudio, "the tag's size runs past the end of the file", false},
        {"frame past the tag", Tag(3, 0, frames + FrameHeader(3, "TALB", 900) + S("x")) + kAudio,
         "a frame runs past the end of the tag", true},
        {"not frames", Tag(3, 0, frames + Bytes(10, 0) + S("junk") + Bytes(10, 0)) + kAudio,
         "bytes that are not frames; --force overwrites them", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("f.mp3", c.Content);
        auto r = Cli({"remove", file});
        EXPECT_EQ(r.Status, 1);
        EXPECT_TRUE(Has(r.Err, c.Reason)) << r.Err;
        EXPECT_EQ(ReadAll(file), c.Content);
        r = Cli({"remove", "--force", file});
        if (c.ForceRemoves) {
            EXPECT_EQ(r.Status, 0) << r.Err;
            EXPECT_LT(ReadAll(file).size(), c.Content.size());
        } else {
            EXPECT_EQ(r.Status, 1);
            EXPECT_TRUE(Has(r.Err, "nothing removed")) << r.Err;
            EXPECT_FALSE(Has(r.Err, "--force")) << r.Err;
            EXPECT_EQ(ReadAll(file), c.Content);
        }
    }
}

// A killed copy-back left the file's complete new content beside it: remove and rename refuse
// the torn file, as set does, and name the kept copy; --force goes ahead.
TEST(CliWriteGate, RemoveAndRenameRefuseAPendingInterruptedWrite) {
    TempDir dir;
    const Bytes torn = Tagged("Torn");
    const std::string file = dir.File("x.mp3", torn);
    const std::string kept = dir.File(".x.mp3.klingmark-00.new", Tagged("Whole"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"remove", file}, {"rename", "--pattern", "%{title}", file}}) {
        SCOPED_TRACE(args[0]);
        auto r = Cli(args);
        EXPECT_EQ(r.Status, 1);
        EXPECT_TRUE(Has(r.Err, "an interrupted write left the complete new content of this file in " + kept)) << r.Err;
        EXPECT_EQ(ReadAll(file), torn);
    }
    auto r = Cli({"rename", "--force", "--pattern", "%{title}", file});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadAll((dir.Path / "Torn.mp3").string()), torn);
}

// A folder below the arguments that cannot be read is named and fails the run; number then
// writes nothing at all, since its numbers and total would be wrong.
TEST(CliWriteGate, RecursiveCommandsNameFoldersTheyCannotRead) {
    TempDir dir;
    ::chmod(dir.Path.c_str(), 0777);
    fs::create_directories(dir.Path / "a");
    fs::create_directories(dir.Path / "locked");
    const Bytes content = Tagged("One");
    const std::string one = dir.File("a/1.mp3", content);
    dir.File("locked/2.mp3", Tagged("Two"));
    ::chmod((dir.Path / "a").c_str(), 0777);
    ::chmod(one.c_str(), 0666);
    ::chmod((dir.Path / "locked").c_str(), 0);
    const std::string root = dir.Path.string();
    const std::vector<std::vector<std::string>> commands = {
        {"number", "--total", "-r", root},
        {"convert", "--to", "2.4", "--dry-run", "-r", root},
        {"tag-from-name", "--pattern", "%{title}", "--dry-run", "-r", root},
        {"rename", "--pattern", "%{title}", "--dry-run", "-r", root},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        auto r = CliAsUser(args);
        EXPECT_EQ(r.Status, 1);
        EXPECT_TRUE(Has(r.Err, (dir.Path / "locked").string() + ": Permission denied (folder not read)")) << r.Err;
    }
    EXPECT_EQ(ReadAll(one), content);
    ::chmod((dir.Path / "locked").c_str(), 0755);
}

// Names that differ only in bytes that are not UTF-8 stay apart in every command's JSON, and
// set takes no value that is not UTF-8.
TEST(CliWriteGate, NamesThatAreNotUtf8StayApartInJson) {
    TempDir dir;
    const std::string a = dir.File("a\xff.mp3", Tagged("A"));
    const std::string b = dir.File("a\xfe.mp3", Tagged("B"));
    auto shown = Cli({"show", "--json", a, b});
    EXPECT_TRUE(Has(shown.Out, "a\\udcff.mp3\"")) << shown.Out;
    EXPECT_TRUE(Has(shown.Out, "a\\udcfe.mp3\"")) << shown.Out;
    auto numbered = Cli({"number", "--json", "--dry-run", a, b});
    EXPECT_TRUE(Has(numbered.Out, "a\\udcff.mp3\"")) << numbered.Out;
    EXPECT_TRUE(Has(numbered.Out, "a\\udcfe.mp3\"")) << numbered.Out;
    EXPECT_FALSE(Has(shown.Out + numbered.Out, "\xef\xbf\xbd"));  // no U+FFFD
    // A value that is not UTF-8 is a usage error, not a U+FFFD in the tag.
    const Bytes before = ReadAll(a);
    auto set = Cli({"set", "--artist", "Ann\xe9", a});
    EXPECT_EQ(set.Status, 2);
    EXPECT_TRUE(Has(set.Err, "--artist (Ann\\xe9) is not valid UTF-8")) << set.Err;
    EXPECT_EQ(ReadAll(a), before);
    // Well-formed names, and escapes JSON needs, stay as the library writes them.
    std::string json;
    cli::AppendJsonFileName(json, "Äpfel \"x\"\t.mp3");
    EXPECT_EQ(json, "\"Äpfel \\\"x\\\"\\t.mp3\"");
}

// Under `ulimit -f` a write that would grow the file past the limit fails with a message and
// leaves the file as it was; the program is not killed by SIGXFSZ.
TEST(CliWriteGate, AWritePastTheFileSizeLimitFailsCleanly) {
    TempDir dir;
    const Bytes content = Tagged("T", 0);
    const std::string file = dir.File("f.mp3", content);
    const std::string err = (dir.Path / "err").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{static_cast<rlim_t>(content.size() + 1000), static_cast<rlim_t>(content.size() + 1000)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        const std::string comment(5000, 'c');
        ::execl(KLINGMARK_CLI, KLINGMARK_CLI, "set", "--comment", comment.c_str(), file.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes message = ReadAll(err);
    EXPECT_TRUE(Has(std::string(message.begin(), message.end()), "file too large for the limit"));
    EXPECT_EQ(ReadAll(file), content);
    for (const auto& e : fs::directory_iterator(dir.Path))
        EXPECT_EQ(e.path().filename().string().find(".klingmark-"), std::string::npos) << e.path();
}
