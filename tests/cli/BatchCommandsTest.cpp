// klingmark-cli tag-from-name, rename, number and convert.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <sys/stat.h>

#include "../engine/TestUtil.h"
#include "Cli.h"
#include "InProcess.h"

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;

namespace {

// 2,132 bytes in all: a four-byte MPEG audio frame header, 2,000 filler bytes and a 128-byte ID3v1
// trailer (3 + 125). Used alone it stands for a file without an ID3v2 tag.
const Bytes kAudio = B({0xFF, 0xFB, 0x90, 0x64}) + Bytes(2000, 0x55) + S("TAG") + Bytes(125, 'v');

// The 64 zero bytes are padding inside the tag, behind the last frame, so the audio starts only
// after them.
Bytes Tagged(int version, const Bytes& frames) { return Tag(version, 0, frames + Bytes(64, 0)) + kAudio; }
// The leading 0 is the encoding byte for ISO-8859-1, so text has to be one byte per character;
// UTF-8 passed here would be read as several characters.
Bytes Text(int version, const std::string& id, const std::string& text) { return Frame(version, id, B({0}) + S(text)); }

// Every file below a folder with its bytes: what a dry run must leave as it is.
std::map<std::string, Bytes> Snapshot(const fs::path& folder) {
    // Keyed by path relative to the folder, so comparing two maps finds renamed, added and deleted
    // files as well as changed bytes. Empty folders and file times are not recorded. The
    // iterator's order is unspecified; the map sorts it.
    std::map<std::string, Bytes> all;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) all[fs::relative(e.path(), folder).string()] = ReadAll(e.path().string());
    return all;
}

std::unique_ptr<TID3v2Tag> TagOf(const std::string& file) {
    auto tag = std::make_unique<TID3v2Tag>();
    // ASSERT_EQ needs a function returning void, so a failed read is only recorded here and the
    // caller goes on with whatever tag object results.
    EXPECT_EQ(tag->ReadFromFile(file), TAGERR_NONE) << file;
    return tag;
}

// Creates the folders in relative first, so tests can build artist/album trees in one call. The
// returned path is also what the tests expect to find in the program's messages.
std::string Put(const TempDir& dir, const std::string& relative, const Bytes& content) {
    const fs::path p = dir.Path / relative;
    fs::create_directories(p.parent_path());
    return dir.File(relative, content);
}


}  // namespace

TEST(CliTagFromName, SetsTheMatchedFieldsFromNamesAndFolders) {
    TempDir dir;
    // The name holds " - " twice. The first one ends the track and the title takes the rest,
    // "Intro - Teil 1". The tag starts with three frames, two of which no field of the pattern
    // touches.
    const std::string intro = Put(dir, "Anna/Erstes Album/01 - Intro - Teil 1.mp3",
                                  Tagged(3, Text(3, "TIT2", "alt") + Text(3, "TPE2", "Band") + Frame(3, "PRIV", S("x") + B({0, 1}))));
    const std::string plain = Put(dir, "Anna/Erstes Album/02 - Rondo.mp3", kAudio);
    const Bytes bonus = Tagged(3, Text(3, "TIT2", "Bonus"));
    const std::string odd = Put(dir, "Anna/Erstes Album/Bonus.mp3", bonus);

    // Two slashes in the pattern make it read the last two folders and the file name without its
    // extension; the temporary folder above them plays no part.
    auto r = Cli({"tag-from-name", "--pattern", "%{artist}/%{album}/%{track} - %{title}", "-r", dir.Path.string()});
    EXPECT_EQ(r.Status, 1);  // Bonus.mp3 does not match
    EXPECT_TRUE(Has(r.Err, odd + ": \"Anna/Erstes Album/Bonus\" does not match the pattern; left alone")) << r.Err;
    // The status of 1 comes from this file alone: it keeps its bytes while the two others are
    // tagged in the same run.
    EXPECT_EQ(ReadAll(odd), bonus);
    EXPECT_TRUE(Has(r.Out, intro + ": artist \"\" → \"Anna\", album \"\" → \"Erstes Album\", track \"\" → \"01\", "
                                   "title \"alt\" → \"Intro - Teil 1\"")) << r.Out;
    auto tag = TagOf(intro);
    EXPECT_EQ(tag->GetTitle(), u"Intro - Teil 1");
    EXPECT_EQ(tag->GetArtist(), u"Anna");
    EXPECT_EQ(tag->GetAlbum(), u"Erstes Album");
    EXPECT_EQ(tag->GetTrack(), u"01");
    EXPECT_EQ(tag->GetFrameText(IDv2_BANDACCOMPANIMENT), u"Band");  // nothing else changes
    // The three frames from before, with the title replaced rather than added a second time, plus
    // new ones for artist, album and track.
    EXPECT_EQ(tag->Frames.size(), 6u);
    EXPECT_EQ(TagOf(plain)->GetTitle(), u"Rondo");

    // The year and genre rules of set; a second run has nothing to change.
    const std::string dated = Put(dir, "99 - rock.mp3", kAudio);
    // The values are stored in normalised form: 99 is padded to "0099", and rock gets its ID3v1
    // genre number, 17, in front.
    ASSERT_EQ(Cli({"tag-from-name", "--pattern", "%{year} - %{genre}", dated}).Status, 0);
    auto t = TagOf(dated);
    EXPECT_EQ(t->GetYear(), u"0099");
    EXPECT_EQ(t->GetFrameText(IDv2_GENRE), u"(17)rock");
    // The name still says "99" and "rock" while the tag holds "0099" and "(17)rock". The result is
    // "unchanged" only if the comparison uses the normalised values.
    auto again = Cli({"tag-from-name", "--json", "--pattern", "%{year} - %{genre}", dated});
    EXPECT_EQ(again.Status, 0);
    EXPECT_EQ(again.Out, "{\"file\":\"" + dated + "\",\"action\":\"unchanged\"}\n");
}

TEST(CliNumber, NumbersInTheOrderGivenOrByName) {
    TempDir dir;
    const std::string a = Put(dir, "a.mp3", kAudio), b = Put(dir, "b.mp3", Tagged(4, Text(4, "TRCK", "9"))),
                      c = Put(dir, "c.mp3", kAudio);
    // Without --sort the argument order counts: c gets 1, a gets 2 and b gets 3, replacing its old
    // 9.
    auto r = Cli({"number", c, a, b});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, c + ": track \"\" → \"1\"\n" + a + ": track \"\" → \"2\"\n" + b + ": track \"9\" → \"3\"\n");
    // The arguments are in reverse so that only sorting can give a the first number. The total is
    // the number of files, not the last track number, hence "7/3" for c with a start of 5.
    r = Cli({"number", "--sort", "name", "--total", "--start", "5", c, b, a});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(TagOf(a)->GetTrack(), u"5/3");
    EXPECT_EQ(TagOf(b)->GetTrack(), u"6/3");
    EXPECT_EQ(TagOf(c)->GetTrack(), u"7/3");
    // Numbering keeps the version of an existing tag; only the files without one get a new tag.
    EXPECT_EQ(TagOf(b)->Version, 4);
    r = Cli({"number", "--sort", "name", "--total", "--start", "5", "-r", dir.Path.string()});
    EXPECT_EQ(r.Out, a + ": unchanged\n" + b + ": unchanged\n" + c + ": unchanged\n");
}

TEST(CliRename, RenamesAfterTagsAndNeverOverwrites) {
    TempDir dir;
    // An empty title leaves the TIT2 frame out altogether, so the tag has no title rather than an
    // empty one.
    auto tagged = [](const std::string& track, const std::string& title) {
        return Tagged(3, Text(3, "TRCK", track) + (title.empty() ? Bytes() : Text(3, "TIT2", title)));
    };
    // One file for each outcome. Track "3/12" loses its total and is padded to "03", and the slash
    // in "A/B" becomes a hyphen. Tracks "1" and "01" both give "01", so b and g collide. The
    // target of d is already taken, e has no title, and f already bears its new name.
    const std::string a = Put(dir, "a.mp3", tagged("3/12", "A/B")), b = Put(dir, "b.mp3", tagged("1", "Same")),
                      g = Put(dir, "g.mp3", tagged("01", "Same")), c = Put(dir, "c.MP3", tagged("1", "Same")),
                      d = Put(dir, "d.mp3", tagged("2", "X")), taken = Put(dir, "02 - X.mp3", S("not ours")),
                      e = Put(dir, "e.mp3", tagged("5", "")), f = Put(dir, "04 - F.mp3", tagged("4", "F"));
    auto r = Cli({"rename", "--pattern", "%{track:2} - %{title}", a, b, g, c, d, e, f});
    EXPECT_EQ(r.Status, 1);
    auto in = [&](const std::string& name) { return (dir.Path / name).string(); };
    EXPECT_TRUE(Has(r.Out, a + " → " + in("03 - A-B.mp3") + "\n")) << r.Out;
    EXPECT_EQ(TagOf(in("03 - A-B.mp3"))->GetTitle(), u"A/B");
    EXPECT_FALSE(fs::exists(a));
    // Two files to one name: both fail, each naming the other; c.MP3 keeps its own extension.
    EXPECT_TRUE(Has(r.Err, b + ": would get the same name as " + g)) << r.Err;
    EXPECT_TRUE(Has(r.Err, g + ": would get the same name as " + b)) << r.Err;
    // This needs a file system that tells upper from lower case: "01 - Same.MP3" must exist while
    // "01 - Same.mp3" must not, as checked further down.
    EXPECT_TRUE(Has(r.Out, c + " → " + in("01 - Same.MP3"))) << r.Out;
    EXPECT_TRUE(Has(r.Err, d + ": " + taken + " exists; not renamed")) << r.Err;
    EXPECT_TRUE(Has(r.Err, e + ": no title in the tag; not renamed")) << r.Err;
    EXPECT_TRUE(Has(r.Out, f + ": unchanged")) << r.Out;
    // a and c are missing from this list because they were renamed; a refusal for one file does
    // not hold up the others.
    for (const auto& kept : {b, g, d, e, f}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(ReadAll(taken), S("not ours"));
    EXPECT_FALSE(fs::exists(in("01 - Same.mp3")));

    // --empty supplies the text for a missing field, so the file refused above now becomes "05 -
    // Unbekannt.mp3".
    r = Cli({"rename", "--pattern", "%{track:2} - %{title}", "--empty", "Unbekannt", e});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(fs::exists(in("05 - Unbekannt.mp3")));
}

TEST(CliConvert, FailsOnFramesWithoutCounterpartUnlessDropped) {
    TempDir dir;
    // TMOO and RVA2 are both version-2.4 frames, but TMOO can live on as a TXXX frame described
    // "TMOO". Only RVA2 makes the first run fail.
    const Bytes original = Tagged(4, Text(4, "TIT2", "t") + Text(4, "TMOO", "calm") + Frame(4, "RVA2", S("t") + B({0, 1, 0, 0})));
    const std::string file = Put(dir, "a.mp3", original);
    auto r = Cli({"convert", "--to", "2.3", file});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Has(r.Err, file + ": frames that ID3v2.3 cannot hold: RVA2 (")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "--drop")) << r.Err;
    // The refusal covers the whole file: TIT2 and TMOO could have been converted, yet nothing is
    // written.
    EXPECT_EQ(ReadAll(file), original);

    r = Cli({"convert", "--to", "2.3", "--drop", file});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, file + ": ID3v2.4 → ID3v2.3 (TMOO → TXXX:TMOO); left out: RVA2 (")) << r.Out;
    auto tag = TagOf(file);
    EXPECT_EQ(tag->Version, 3);
    EXPECT_EQ(tag->GetTitle(), u"t");
    ASSERT_EQ(tag->Frames.size(), 2u);
    EXPECT_EQ(tag->Frames[1]->IDString, "TXXX");
    Bytes after = ReadAll(file);
    // Compared from the end of the file, because the conversion may change the length of the tag
    // in front of the audio.
    EXPECT_EQ(Bytes(after.end() - static_cast<std::ptrdiff_t>(kAudio.size()), after.end()), kAudio);

    // The file is already version 2.3, so it is reported as unchanged, and the status of 1 comes
    // from the missing one. With --json that failure also appears on standard output.
    r = Cli({"convert", "--to", "2.3", "--json", file, (dir.Path / "gone.mp3").string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Has(r.Out, "{\"file\":\"" + file + "\",\"action\":\"unchanged\"}\n")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "\"action\":\"failed\",\"error\":")) << r.Out;
    // The way back turns the TXXX frame described "TMOO" into a real TMOO frame again, still in
    // second place.
    r = Cli({"convert", "--to", "2.4", "--json", file});
    EXPECT_EQ(r.Out, "{\"file\":\"" + file + "\",\"action\":\"changed\",\"old\":\"2.3\",\"new\":\"2.4\"}\n");
    EXPECT_EQ(TagOf(file)->Frames[1]->IDString, "TMOO");
}

// A dry run prints what would change and leaves every byte and every name as it was.
TEST(CliBatch, DryRunChangesNothing) {
    TempDir dir;
    // Each command finds something to change here. The rename pattern, for example, gives "x
    // 7.mp3" for this file and "none none.mp3" for the untagged one, so the two do not collide.
    Put(dir, "Anna/01 - Intro.mp3", Tagged(4, Text(4, "TIT2", "x") + Text(4, "TSOP", "Anna") + Text(4, "TRCK", "7")));
    Put(dir, "Anna/02 - Rondo.mp3", kAudio);
    const std::string folder = (dir.Path / "Anna").string();
    // Taken from the parent of the folder the commands get, so a file written beside that folder
    // would show up too.
    const auto before = Snapshot(dir.Path);
    const std::vector<std::vector<std::string>> commands = {
        {"tag-from-name", "--pattern", "%{artist}/%{track} - %{title}"},
        {"rename", "--pattern", "%{title} %{track}", "--empty", "none"},
        {"number", "--total"},
        {"convert", "--to", "2.3"},
    };
    // A copy of each command, since the options common to all are appended to it.
    for (auto args : commands) {
        SCOPED_TRACE(args[0]);
        args.insert(args.end(), {"--dry-run", "-r", folder});
        auto r = Cli(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_TRUE(Has(r.Out, "→")) << r.Out;
        EXPECT_EQ(Snapshot(dir.Path), before);
        args.push_back("--json");
        r = Cli(args);
        EXPECT_TRUE(Has(r.Out, "\"action\":\"would change\"")) << r.Out;
        EXPECT_EQ(Snapshot(dir.Path), before);
    }
}

TEST(CliBatch, UsageErrorsGive2) {
    TempDir dir;
    const Bytes content = Tagged(3, Text(3, "TIT2", "t"));
    const std::string file = Put(dir, "a.mp3", content);
    // In order: an unknown field, no pattern, a folder in a rename pattern, a width on a text
    // field, an unknown sort key, a negative start, an unsupported target version, no target, and
    // no file. Each entry needs at least two strings, because the failure message reads args[1].
    const std::vector<std::vector<std::string>> cases = {
        {"tag-from-name", "--pattern", "%{nope}", file},
        {"tag-from-name", file},
        {"rename", "--pattern", "%{artist}/%{title}", file},
        {"rename", "--pattern", "%{title:2}", file},
        {"number", "--sort", "size", file},
        {"number", "--start", "-1", file},
        {"convert", "--to", "2.2", file},
        {"convert", file},
        {"convert", "--to", "2.4"},
    };
    for (const auto& args : cases) {
        auto r = Cli(args);
        EXPECT_EQ(r.Status, 2) << args[0] << " " << args[1];
        EXPECT_FALSE(r.Err.empty());
    }
    EXPECT_EQ(ReadAll(file), content);
    EXPECT_TRUE(fs::exists(file));
}

// A %{year} the tag cannot hold fails the file, which stays as it was, unless --force; a
// time stamp is a year in a version-2.4 tag only (a file without a tag gets 2.3).
TEST(CliTagFromName, AYearThatWouldBeDeletedNeedsForce) {
    const Bytes v23 = Tagged(3, Text(3, "TYER", "1990")), v24 = Tagged(4, Text(4, "TDRC", "1990"));
    const struct {
        const char* Name;  // the file's name: "year - title"
        const Bytes& File;
        bool Force;
        const char* Year;  // what the tag holds afterwards; nullptr: the file stays as it was
    } cases[] = {
        {"2020-05-01 - A", v24, false, "2020-05-01"},
        {"2020-05-01T10 - A", v24, false, "2020-05-01T10"},
        {"2020-05-01 - A", v23, false, nullptr},
        {"2020-05-01 - A", v23, true, ""},
        {"2020-02-30 - A", v24, false, nullptr},
        {"abcd - A", v24, false, nullptr},
        {"abcd - A", v24, true, ""},
        {"2020-05 - A", kAudio, false, nullptr},
        {"099 - A", kAudio, false, "0099"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.Force ? " --force" : ""));
        // A new folder for each case, because several cases share a file name and would otherwise
        // overwrite each other's file.
        TempDir dir;
        const std::string file = Put(dir, std::string(c.Name) + ".mp3", c.File);
        std::vector<std::string> args{"tag-from-name", "--pattern", "%{year} - %{title}", file};
        // Inserted behind the command name, which has to stay first.
        if (c.Force) args.insert(args.begin() + 1, "--force");
        const auto r = Cli(args);
        if (!c.Year) {
            EXPECT_EQ(r.Status, 1);
            // The year is the text before the first space: "2020-02-30 - A" gives "2020-02-30", a
            // day that does not exist and is therefore refused even in a 2.4 tag.
            const std::string year = std::string(c.Name).substr(0, std::string(c.Name).find(' '));
            // Compared as a whole, so any further output on standard error would fail the test
            // too.
            EXPECT_EQ(r.Err, "klingmark-cli: " + file + ": the year \"" + year +
                                 "\" is not a number from 1 to 9999 (nor an ID3v2.4 time stamp in a 2.4 tag) and "
                                 "would be deleted; --force deletes it\n");
            EXPECT_EQ(r.Out, "");
            EXPECT_EQ(ReadAll(file), c.File);
            continue;
        }
        EXPECT_EQ(r.Status, 0) << r.Err;
        auto tag = TagOf(file);
        EXPECT_EQ(tag->GetTitle(), u"A");
        // An empty string here means that --force let the year go, while the title from the same
        // name was still written.
        EXPECT_EQ(Utf16ToUtf8(tag->GetYear()), c.Year);
    }
}

// Bytes that are not UTF-8 in the part of the path the pattern reads fail the file instead of
// reaching the tag as U+FFFD; the other files are still done.
TEST(CliTagFromName, NamesThatAreNotUtf8AreRefused) {
    TempDir dir;
    const Bytes content = Tagged(3, Text(3, "TIT2", "old"));
    // The byte E9 opens a three-byte sequence in UTF-8, but a full stop follows; FC in the next
    // name never occurs in UTF-8. The file system must accept such names for the test to run.
    const std::string latin1 = Put(dir, "01 - Caf\xE9.mp3", content);
    const std::string folder = Put(dir, "M\xFCller/02 - Song.mp3", content);
    const std::string good = Put(dir, "M\xC3\xBCller/03 - Caf\xC3\xA9.mp3", content);
    auto r = Cli({"tag-from-name", "--pattern", "%{artist}/%{track} - %{title}", latin1, folder, good});
    EXPECT_EQ(r.Status, 1);
    // This file lies directly in the temporary folder, so that folder's name is read as the
    // artist. The message shows the bad byte as an escape.
    EXPECT_TRUE(Has(r.Err, dir.Path.filename().string() + "/01 - Caf\\xe9\" is not valid UTF-8")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "\"M\\xfcller/02 - Song\" is not valid UTF-8, so its fields cannot be read; left alone"))
        << r.Err;
    EXPECT_EQ(ReadAll(latin1), content);
    EXPECT_EQ(ReadAll(folder), content);
    auto tag = TagOf(good);
    EXPECT_EQ(tag->GetArtist(), u"M\u00FCller");
    EXPECT_EQ(tag->GetTitle(), u"Caf\u00E9");

    // Only the folders the pattern reads count.
    r = Cli({"tag-from-name", "--pattern", "%{track} - %{title}", folder});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(TagOf(folder)->GetTitle(), u"Song");
}

// A thousand files with one title: each message names three of the others and how many more.
TEST(CliRename, CollisionMessagesNameAtMostThreeOthers) {
    TempDir dir;
    const Bytes content = Tagged(3, Text(3, "TIT2", "Same"));
    std::vector<std::string> args{"rename", "--pattern", "%{title}"};
    // The first three arguments are the command, the option and the pattern, so f0 is args[3]. Of
    // its 999 rivals three are named, which leaves 996.
    for (int i = 0; i < 1000; ++i) args.push_back(Put(dir, "f" + std::to_string(i) + ".mp3", content));
    const auto r = Cli(args);
    EXPECT_EQ(r.Status, 1);
    std::istringstream lines(r.Err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(Has(line, " and 996 more (" + (dir.Path / "Same.mp3").string() + "); not renamed")) << line;
        // Holds the length of a line down however many files collide; a list of all 999 paths
        // would be far longer.
        EXPECT_LT(line.size(), 400u) << line;
    }
    EXPECT_EQ(count, 1000);
    EXPECT_TRUE(Has(r.Err, args[3] + ": would get the same name as " + args[4] + ", " + args[5] + ", " + args[6] +
                               " and 996 more"))
        << r.Err.substr(0, 1000);
    EXPECT_FALSE(fs::exists(dir.Path / "Same.mp3"));
}

// A file whose frames would merge, or whose chapter frames nest too deep (10,000 levels), fails
// with the frames named and stays as it was; the files after it are converted all the same.
TEST(CliConvert, FramesThatWouldMergeOrNestTooDeepFailTheirFileOnly) {
    TempDir dir;
    // The TXXX frame is already described "TMOO", which is the very description the converted TMOO
    // frame would need. Its data are the encoding byte, the description, a zero and the value
    // "mine".
    const Bytes clash = Tagged(4, Text(4, "TIT2", "t") + Text(4, "TMOO", "calm") +
                                      Frame(4, "TXXX", B({0}) + S("TMOO") + B({0}) + S("mine")));
    // The chapter headers from the innermost out, then put together outermost first.
    const Bytes inner = Text(4, "TIT2", "innen");
    std::vector<Bytes> heads;
    // Each size counts all that lies inside the chapter: 18 bytes of its own fields plus what it
    // encloses. The inner frame has 16 bytes, so the first chapter says 34. Its own 10-byte header
    // makes that 44, and the next one says 44 + 18 = 62.
    for (uint32_t size = static_cast<uint32_t>(inner.size()); heads.size() < 10000; size += 10)
        heads.push_back(FrameHeader(4, "CHAP", size += 18) + S("c") + Bytes(17, 0));
    Bytes nest;
    // The sizes could only be worked out from the inside, but a reader meets the outermost chapter
    // first, hence the reverse order.
    for (auto head = heads.rbegin(); head != heads.rend(); ++head) nest.insert(nest.end(), head->begin(), head->end());
    const Bytes deep = Tagged(4, nest + inner);
    const std::string a = Put(dir, "a.mp3", clash), b = Put(dir, "b.mp3", deep),
                      c = Put(dir, "c.mp3", Tagged(4, Text(4, "TIT2", "c")));
    auto r = Cli({"convert", "--to", "2.3", a, b, c});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Has(r.Err, a + ": frames that would merge with others in ID3v2.3: TMOO (as TXXX:TMOO it would merge "
                               "with TXXX:TMOO); not converted, --drop leaves them out"))
        << r.Err;
    // The path ends at the fifth CHAP, the first one beyond the limit of four, so the message
    // stays short for 10,000 levels.
    EXPECT_TRUE(Has(r.Err, b + ": frames that ID3v2.3 cannot hold: CHAP/CHAP/CHAP/CHAP/CHAP (chapter frames nested "
                               "more than 4 deep); not converted"))
        << r.Err.substr(0, 1000);
    EXPECT_EQ(ReadAll(a), clash);
    EXPECT_EQ(ReadAll(b), deep);
    // c comes after both failing files, so its new version shows that the run went on.
    EXPECT_EQ(TagOf(c)->Version, 3);

    r = Cli({"convert", "--to", "2.3", "--drop", a});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, a + ": ID3v2.4 → ID3v2.3; left out: TMOO (as TXXX:TMOO it would merge with TXXX:TMOO)"))
        << r.Out;
    auto tag = TagOf(a);
    ASSERT_EQ(tag->Frames.size(), 2u);
    // The value is still "mine": --drop gave up the TMOO frame with "calm" and left the existing
    // TXXX frame as it was.
    EXPECT_EQ(tag->Frames[1]->Data, B({0}) + S("TMOO") + B({0}) + S("mine"));
}
