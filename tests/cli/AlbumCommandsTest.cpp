// klingmark-cli picture add over many files (with --replace) and the previews of set and
// picture add (--dry-run, --json).
#include <gtest/gtest.h>

#include <sstream>

#include "../engine/TestUtil.h"
#include "Cli.h"
#include "InProcess.h"

using namespace klingmark;
using namespace kmtest;
namespace fs = std::filesystem;
using klingmark::cli::Json;

namespace {

// Runs the picture add and set commands in process on small tagged files built in memory, and
// checks exit status, output, error text and the resulting files. TAlbum writes two music files
// and a cover for each case, and Cli runs the arguments on them. FramesOf, PicturesOf and AfterTag
// then take the results apart, so that the requested change can be told from damage to the rest.
// Previews and unchanged files are compared byte for byte with their content before the run.
const Bytes kAudio = B({0xFF, 0xFB, 0x90, 0x64}) + Bytes(2000, 0x55) + S("TAG") + Bytes(125, 'v');
// The three images have different filler bytes (0x31, 0x32, 0x33), so a comparison shows which one
// a frame holds.
const Bytes kFront = B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + Bytes(100, 0x31);
const Bytes kBack = B({0xFF, 0xD8, 0xFF, 0xE0}) + Bytes(80, 0x32);
// 1,508 bytes: the preview groups the digits.
const Bytes kCover = B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + Bytes(1500, 0x33);

// The leading 0 is the ID3v2 text encoding byte for ISO-8859-1.
Bytes Text(int version, const std::string& id, const std::string& text) { return Frame(version, id, B({0}) + S(text)); }
// Builds the frame data in APIC order: encoding byte, MIME type with its closing 0, picture type,
// an empty description (just its closing 0), then the image.
Bytes Picture(int version, int type, const std::string& mime, const Bytes& image) {
    return Frame(version, "APIC", B({0}) + S(mime) + B({0, type, 0}) + image);
}

// A version-2.3 file with a front and a back cover, and a version-2.4 file without pictures;
// both with a private frame, padding, audio and an ID3v1 tag.
Bytes WithCovers() {
    return Tag(3, 0,
               Text(3, "TIT2", "Eins") + Text(3, "TALB", "Alt") + Picture(3, 3, "image/png", kFront) +
                   Picture(3, 4, "image/jpeg", kBack) + Frame(3, "PRIV", S("me") + B({0, 1})) + Bytes(64, 0)) +
           kAudio;
}
Bytes WithoutPictures() {
    // This private frame ends in 2 where the one in WithCovers ends in 1, so content mixed up
    // between the two files would show.
    return Tag(4, 0, Text(4, "TIT2", "Zwei") + Text(4, "TALB", "Alt") + Frame(4, "PRIV", S("me") + B({0, 2}))) +
           kAudio;
}

// A frame reduced to its ID and data. The defaulted comparison lets whole vectors be compared,
// which also checks the order of the frames.
struct TFrameFacts {
    std::string Id;
    Bytes Data;
    bool operator==(const TFrameFacts&) const = default;
};
std::vector<TFrameFacts> FramesOf(const Bytes& file) {
    TID3v2Tag tag;
    TMemoryStream stream(file);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(tag.ReadFromStream(stream), TAGERR_NONE);
    std::vector<TFrameFacts> frames;
    for (const auto& f : tag.Frames) frames.push_back({f->IDString, f->Data});
    return frames;
}
// The pictures of a file as (type, image) in frame order.
std::vector<std::pair<int, Bytes>> PicturesOf(const std::string& file) {
    TID3v2Tag tag;
    EXPECT_EQ(tag.ReadFromFile(file), TAGERR_NONE) << file;
    std::vector<std::pair<int, Bytes>> pictures;
    for (const auto& f : tag.Frames) {
        if (f->IDString != "APIC") continue;
        TMemoryStream image;
        // GetPicture writes the image into the stream and returns the type separately; the pair
        // below joins the two.
        const TPictureInfo info = f->GetPicture(image);
        EXPECT_TRUE(info.Ok);
        pictures.emplace_back(info.PictureType, image.Bytes());
    }
    return pictures;
}

// Unlike the overload without arguments, which builds a file, this one filters a frame list. It
// takes the list by value, so the caller's copy keeps its pictures.
std::vector<TFrameFacts> WithoutPictures(std::vector<TFrameFacts> frames) {
    std::erase_if(frames, [](const TFrameFacts& f) { return f.Id == "APIC"; });
    return frames;
}

// Dir must stay the first member: members are initialised in order of declaration, and the three
// paths come from calls to Dir.File.
struct TAlbum {
    TempDir Dir;
    std::string A = Dir.File("a.mp3", WithCovers());
    std::string B = Dir.File("b.mp3", WithoutPictures());
    std::string Cover = Dir.File("cover.png", kCover);
};

// text with {A} and {B} replaced by the album's files.
std::string WithPaths(std::string text, const TAlbum& album) {
    // Each search starts again at the beginning of the text, so the loop ends only because a path
    // does not contain its own mark.
    for (const auto& [mark, path] : {std::pair{std::string("{A}"), album.A}, std::pair{std::string("{B}"), album.B}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), path);
    return text;
}

// Parses each line on its own, so output that is not one complete JSON value per line fails here.
// A final newline adds no entry.
std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

}  // namespace

// One picture file onto many MP3 files; with --replace the pictures of its type go first, and
// only those. Every other frame, the audio and the ID3v1 tag stay.
TEST(CliPictureAdd, OnePictureOntoManyFiles) {
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        bool BothFiles;
        // Kept pictures stay in order and the new one comes last. With --replace --type 4, {3
        // front, 4 back} becomes {3 front, 4 cover}; without --type the new picture gets type 3.
        std::vector<std::pair<int, Bytes>> PicturesOfA;
    } cases[] = {
        {"added", {}, true, {{3, kFront}, {4, kBack}, {3, kCover}}},
        {"replacing the front cover", {"--replace"}, true, {{4, kBack}, {3, kCover}}},
        {"replacing the back cover", {"--replace", "--type", "4"}, true, {{3, kFront}, {4, kCover}}},
        {"replacing a type the file lacks", {"--replace", "--type", "5"}, true, {{3, kFront}, {4, kBack}, {5, kCover}}},
        {"one file, as before", {}, false, {{3, kFront}, {4, kBack}, {3, kCover}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAlbum album;
        std::vector<std::string> args{"picture", "add"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.push_back(album.A);
        if (c.BothFiles) args.push_back(album.B);
        // The picture file goes in last, after the one or two music files, since the command takes
        // its last argument as the picture.
        args.push_back(album.Cover);
        auto r = Cli(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        // Quiet on success.
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(PicturesOf(album.A), c.PicturesOfA);
        // A freshly built WithCovers() gives the expected frames, as the file on disk has been
        // rewritten by now.
        EXPECT_EQ(WithoutPictures(FramesOf(ReadAll(album.A))), WithoutPictures(FramesOf(WithCovers())));
        // kAudio ends in "TAG" and 125 more bytes, the 128 bytes of an ID3v1 tag, so this covers
        // the audio and that tag together.
        EXPECT_EQ(AfterTag(ReadAll(album.A)), kAudio);
        if (c.BothFiles) {
            // The last expected picture of the first file is the added one, so its type is also
            // what the second file, which had no pictures, must hold.
            const int type = c.PicturesOfA.back().first;
            EXPECT_EQ(PicturesOf(album.B), (std::vector<std::pair<int, Bytes>>{{type, kCover}}));
            EXPECT_EQ(WithoutPictures(FramesOf(ReadAll(album.B))), WithoutPictures(FramesOf(WithoutPictures())));
            EXPECT_EQ(AfterTag(ReadAll(album.B)), kAudio);
        } else {
            // The second file was not named on the command line and must keep every byte.
            EXPECT_EQ(ReadAll(album.B), WithoutPictures());
        }
        EXPECT_EQ(ReadAll(album.Cover), kCover);
    }
}

// A file that cannot be done does not stop the others; the picture file must be the last
// argument and a picture.
TEST(CliPictureAdd, FailuresAndUsage) {
    TAlbum album;
    const std::string missing = (album.Dir.Path / "missing.mp3").string();
    auto r = Cli({"picture", "add", album.A, missing, album.B, album.Cover});
    // One failed file makes the status 1 although the other two are written.
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Has(r.Err, "klingmark-cli: " + missing + ": no such file")) << r.Err;
    // Two covers of its own plus the new one. The second file, listed after the missing one, goes
    // from none to one.
    EXPECT_EQ(PicturesOf(album.A).size(), 3u);
    EXPECT_EQ(PicturesOf(album.B).size(), 1u);

    TAlbum other;
    const Bytes a = ReadAll(other.A), b = ReadAll(other.B);
    auto notPicture = Cli({"picture", "add", other.A, other.B});
    // Status 2 marks a wrong command line, as opposed to 1 for a file that failed. Here the last
    // argument is a music file; below, a picture stands alone with no file to receive it.
    EXPECT_EQ(notPicture.Status, 2);
    EXPECT_TRUE(Has(notPicture.Err, other.B + ": not a picture file (.png, .jpg or .jpeg)")) << notPicture.Err;
    auto onlyImage = Cli({"picture", "add", other.Cover});
    EXPECT_EQ(onlyImage.Status, 2);
    EXPECT_EQ(ReadAll(other.A), a);
    EXPECT_EQ(ReadAll(other.B), b);
}

// --dry-run prints the change each file would get and writes nothing; --json gives a JSON
// object per file and line, for runs and previews alike.
TEST(CliPictureAdd, DryRunAndJson) {
    TAlbum album;
    const Bytes a = ReadAll(album.A), b = ReadAll(album.B);
    auto preview = Cli({"picture", "add", "--dry-run", "--replace", album.A, album.B, album.Cover});
    EXPECT_EQ(preview.Status, 0) << preview.Err;
    // The first file has one front cover, hence "1 of its type replaced"; the second has none, so
    // that part is left out. 1,508 is the 8 opening bytes of kCover plus 1,500 of filler.
    EXPECT_EQ(preview.Out, album.A + ": front cover (3) picture added (image/png, 1,508 bytes), 1 of its type replaced\n" +
                               album.B + ": front cover (3) picture added (image/png, 1,508 bytes)\n");
    EXPECT_EQ(ReadAll(album.A), a);
    EXPECT_EQ(ReadAll(album.B), b);

    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "preview" : "run");
        // A new album for each pass, so the real run does not start from files an earlier pass has
        // touched.
        TAlbum files;
        const std::string missing = (files.Dir.Path / "missing.mp3").string();
        std::vector<std::string> args{"picture", "add", "--json", "--replace", "--type", "4"};
        if (dryRun) args.push_back("--dry-run");
        for (const auto& p : {files.A, files.B, missing, files.Cover}) args.push_back(p);
        auto r = Cli(args);
        // The missing file gives status 1 in the preview as well as in the run.
        EXPECT_EQ(r.Status, 1);
        const auto lines = JsonLines(r.Out);
        ASSERT_EQ(lines.size(), 3u) << r.Out;
        const char* action = dryRun ? "would change" : "changed";
        // The path is pasted into the JSON text without escaping, so it must hold no quotes or
        // backslashes. Only the first file has a back cover, hence "replaced" 1 here and 0 in the
        // next object.
        EXPECT_EQ(lines[0], Json::parse(R"({"file":")" + files.A + R"(","action":")" + action +
                                        R"(","old":{"pictureType":4,"replaced":1},)"
                                        R"("new":{"pictureType":4,"mime":"image/png","imageLength":1508}})"));
        EXPECT_EQ(lines[1], Json::parse(R"({"file":")" + files.B + R"(","action":")" + action +
                                        R"(","old":{"pictureType":4,"replaced":0},)"
                                        R"("new":{"pictureType":4,"mime":"image/png","imageLength":1508}})"));
        EXPECT_EQ(lines[2]["file"], missing);
        EXPECT_EQ(lines[2]["action"], "failed");
        EXPECT_EQ(lines[2]["error"], "no such file");
        // The second file starts without pictures: a preview leaves it at 0, a run brings it to 1.
        EXPECT_EQ(PicturesOf(files.B).size(), dryRun ? 0u : 1u);
    }
}

// set names nothing when it succeeds; --dry-run prints old → new per file (or that the file
// stays) and writes nothing; --json prints one object per file.
TEST(CliSet, DryRunAndJson) {
    TAlbum album;
    // These bytes come from a separate album, but every TAlbum writes the same content, so they
    // also serve as the expected bytes for the files made in the loop.
    const Bytes a = ReadAll(album.A), b = ReadAll(album.B);
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        std::string Out;  // {A} and {B} stand for the files' paths
        // False for previews and also for the real run that sets the album to "Alt", the value
        // both files already hold: nothing may be written then. In the case with several fields,
        // the first file already has the title "Eins", so only its album is listed.
        bool Writes;
    } cases[] = {
        {"quiet", {"--album", "Neu"}, "", true},
        {"preview", {"--album", "Neu", "--dry-run"}, "{A}: album \"Alt\" → \"Neu\"\n{B}: album \"Alt\" → \"Neu\"\n", false},
        {"preview, several fields",
         {"--dry-run", "--title", "Eins", "--album", "Neu"},
         "{A}: album \"Alt\" → \"Neu\"\n{B}: title \"Zwei\" → \"Eins\", album \"Alt\" → \"Neu\"\n",
         false},
        {"preview of values the files hold", {"--album", "Alt", "--dry-run"}, "{A}: unchanged\n{B}: unchanged\n", false},
        {"preview, json",
         {"--album", "Neu", "--dry-run", "--json"},
         R"({"file":"{A}","action":"would change","old":{"album":"Alt"},"new":{"album":"Neu"}})"
         "\n"
         R"({"file":"{B}","action":"would change","old":{"album":"Alt"},"new":{"album":"Neu"}})"
         "\n",
         false},
        {"json",
         {"--album", "Neu", "--json"},
         R"({"file":"{A}","action":"changed","old":{"album":"Alt"},"new":{"album":"Neu"}})"
         "\n"
         R"({"file":"{B}","action":"changed","old":{"album":"Alt"},"new":{"album":"Neu"}})"
         "\n",
         true},
        {"json, unchanged",
         {"--album", "Alt", "--json"},
         R"({"file":"{A}","action":"unchanged"})"
         "\n"
         R"({"file":"{B}","action":"unchanged"})"
         "\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAlbum files;
        std::vector<std::string> args{"set"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.push_back(files.A);
        args.push_back(files.B);
        auto r = Cli(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        // The paths are known only once this case's album exists, so the marks are filled in here
        // and not in the table.
        EXPECT_EQ(r.Out, WithPaths(c.Out, files));
        TID3v2Tag tag;
        ASSERT_EQ(tag.ReadFromFile(files.B), TAGERR_NONE);
        if (c.Writes) {
            EXPECT_EQ(tag.GetAlbum(), u"Neu");
            // Changing the album must leave everything behind the tag as it was.
            EXPECT_EQ(AfterTag(ReadAll(files.A)), kAudio);
        } else {
            EXPECT_EQ(ReadAll(files.A), a);
            EXPECT_EQ(ReadAll(files.B), b);
        }
    }
}
