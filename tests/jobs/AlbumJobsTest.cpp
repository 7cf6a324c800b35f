// Jobs over many files on a small generated album: what each job's preview says of every file,
// what a run writes, and that nothing else of a written file changes (the frames the job does
// not concern, the pictures, the ID3v1 tag and the audio).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>

#include "AlbumJobs.h"
#include "FieldTable.h"
#include "TagEdit.h"

#include "../engine/TestUtil.h"
#include "../engine/WriterFixtures.h"

using namespace klingmark;
using namespace kmtest;

namespace {

// Writes a five-file album to a temporary folder and runs jobs over it: TAlbumJob::Preview plans a
// row per file, and RunAll takes those rows, carries out the planned ones and updates them in
// place. JobCases pairs each task with its expected rows, which Row renders as text, and
// ExpectOnlyTheChanges compares the files' bytes from before and after. Further tests change files
// between preview and run, cancel midway, mix in a named pipe, and have mutagen read the results.
// The constants index TagFields and key a fields job's values, so they must follow that table's
// order.
enum : size_t { kTitle = 0, kArtist = 1, kAlbum = 2, kTrack = 4, kYear = 5, kComment = 6 };

// The three images differ in length, 308, 204 and 785 bytes, so a picture's length alone tells
// which one a file holds.
const Bytes kFront = B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + Bytes(300, 0x31);
const Bytes kBack = B({0xFF, 0xD8, 0xFF, 0xE0}) + Bytes(200, 0x32);
// 8 bytes of signature and 777 of filling make the 785 bytes that the expected preview rows name.
const Bytes kNewCover = B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + Bytes(777, 0x33);

// The leading 0 is the encoding byte. The frame's size counts it, so "Band" makes 5 bytes of
// content.
Bytes Text(int version, const std::string& id, const std::string& latin1) {
    return Frame(version, id, B({0}) + S(latin1));
}
// The content runs: encoding, MIME type, NUL, picture type, description, NUL, image. With kFront
// that is 1 + 9 + 1 + 1 + 4 + 1 + 308 = 325 bytes, well below the 785 by which the case "picture
// added" tells the new frame from an old front cover.
Bytes Picture(int version, int type, const std::string& mime, const Bytes& image) {
    return Frame(version, "APIC", B({0}) + S(mime) + B({0, type}) + S("Bild") + B({0}) + image);
}
// Encoding byte, a language of exactly three letters, the NUL that ends an empty description, then
// the text.
Bytes Comment(int version) { return Frame(version, "COMM", B({0}) + S("eng") + B({0}) + S("Ein Kommentar")); }
// The 0 ends the owner's name; 1, 2, 3 are the private data.
Bytes Private(int version) { return Frame(version, "PRIV", S("klingmark.test") + B({0, 1, 2, 3})); }
// A frame no standard lists: kept as it is by every job.
Bytes Unknown(int version) { return Frame(version, "XKLM", S("opaque") + B({0, 7})); }
// A version-2.4 volume adjustment: version 2.3 holds it in another layout.
Bytes Volume() { return Frame(4, "RVA2", S("track") + B({0, 1, 0, 0x10, 0})); }
// The year moves from TYER to TDRC with version 2.4, so a case that sets the year has to list both
// identifiers as its concern.
Bytes Year(int version, const std::string& year) { return Text(version, version == 4 ? "TDRC" : "TYER", year); }

Bytes FileOf(int version, const Bytes& frames, size_t padding, int seed) {
    // The header's size covers the padding as well as the frames; a size without it would make the
    // zeros count as audio. A different seed gives each file its own audio, so bytes that ended up
    // in the wrong file would show.
    return TagHeader(version, 0, static_cast<uint32_t>(frames.size() + padding)) + frames + Bytes(padding, 0) +
           Audio(3000, seed) + V1Trailer();
}

struct TAlbumFile {
    const char* Name;
    Bytes Content;
};

// Five files of one album in "Band/Album": tags of versions 2.3 and 2.4, with and without
// padding (written in place or rewritten), covers front and back, a comment, a private and
// an unknown frame, an ID3v1 tag and audio. "Bonus.mp3" does not follow the others' names.
std::vector<TAlbumFile> AlbumFiles() {
    // The expected rows in JobCases rest on these differences: the third file alone has another
    // artist and album, the last two have no year, the first two have a front cover, and the
    // fourth holds the RVA2 frame that version 2.3 cannot take over. The list is in name order,
    // with "Bonus" after the digits, and the track numbers follow it.
    return {
        {"01 - Anfang.mp3",
         FileOf(3,
                Text(3, "TIT2", "Anfang") + Text(3, "TPE1", "Band") + Text(3, "TALB", "Altes Album") +
                    Text(3, "TRCK", "1") + Year(3, "1999") + Comment(3) + Picture(3, 3, "image/png", kFront) +
                    Picture(3, 4, "image/jpeg", kBack) + Private(3) + Unknown(3),
                64, 1)},
        {"02 - Mitte.mp3",
         FileOf(4,
                Text(4, "TIT2", "Mitte") + Text(4, "TPE1", "Band") + Text(4, "TALB", "Altes Album") +
                    Text(4, "TRCK", "2") + Year(4, "1999") + Comment(4) + Picture(4, 3, "image/png", kFront) +
                    Private(4) + Unknown(4),
                0, 2)},
        {"03 - Ende.mp3",
         FileOf(3,
                Text(3, "TIT2", "Ende") + Text(3, "TPE1", "Gast") + Text(3, "TALB", "Neues Album") +
                    Text(3, "TRCK", "3") + Year(3, "2001") + Comment(3) + Picture(3, 4, "image/jpeg", kBack) +
                    Private(3),
                0, 3)},
        {"04 - Zugabe.mp3",
         FileOf(4,
                Text(4, "TIT2", "Zugabe") + Text(4, "TPE1", "Band") + Text(4, "TALB", "Altes Album") +
                    Text(4, "TRCK", "4") + Comment(4) + Private(4) + Unknown(4) + Volume(),
                3000, 4)},
        {"Bonus.mp3",
         FileOf(3,
                Text(3, "TIT2", "Bonus") + Text(3, "TPE1", "Band") + Text(3, "TALB", "Altes Album") +
                    Text(3, "TRCK", "5") + Comment(3) + Private(3),
                100, 5)},
    };
}

// The album written to a folder of its own; the files' bytes as written.
struct TAlbum {
    // Must be declared before Folder, whose initializer reads Dir.Path. Its destructor removes the
    // whole album, whatever a job made of it.
    TempDir Dir;
    // The folder names are test data too: a pattern with folders reads the artist "Band" and the
    // album "Album" from them.
    fs::path Folder = Dir.Path / "Band" / "Album";
    std::vector<std::string> Files;
    // Keyed by the full path as handed to the job, which is how ExpectOnlyTheChanges finds the old
    // bytes of a row.
    std::map<std::string, Bytes> Before;
    // Files and Before are filled together from the same path string, so every entry of Files has
    // its bytes in Before.
    TAlbum() {
        fs::create_directories(Folder);
        for (const auto& f : AlbumFiles()) {
            const std::string path = (Folder / f.Name).string();
            Put(path, f.Content);
            Files.push_back(path);
            Before[path] = f.Content;
        }
    }
    std::string Path(const std::string& name) const { return (Folder / name).string(); }
};

// The bytes after the ID3v2 tag (its footer included): the audio and the ID3v1 tag.
std::unique_ptr<TID3v2Tag> TagOfBytes(const Bytes& file) {
    // Parsing from memory lets a caller read a tag out of bytes captured earlier, after the file
    // itself has been rewritten or renamed. The caller owns the returned tag.
    auto tag = std::make_unique<TID3v2Tag>();
    TMemoryStream stream(file);
    tag->ReadFromStream(stream);
    return tag;
}

// A frame as the comparisons see it: identifier and content bytes.
struct TFrameBytes {
    std::string Id;
    Bytes Data;
    // Stays -1 for frames other than APIC, so a test for type 3 cannot match them.
    int PictureType = -1;
    // Compares all three members, which lets EXPECT_EQ compare whole vectors of frames.
    bool operator==(const TFrameBytes&) const = default;
};
// Keeps the tag's frame order, so comparing two results also notices frames that changed places.
// Header flags are not part of the comparison.
std::vector<TFrameBytes> FramesOf(const TID3v2Tag& tag) {
    std::vector<TFrameBytes> frames;
    for (const auto& f : tag.Frames) {
        TFrameBytes b{f->IDString, f->Data};
        if (f->IDString == "APIC") b.PictureType = f->GetPictureInfo().PictureType;
        frames.push_back(std::move(b));
    }
    return frames;
}

using TConcerns = std::function<bool(const TFrameBytes&)>;

// Takes out the frames a job may change and leaves the rest in order. Applied to the tag before
// and after, it makes a replaced or newly appended frame drop out of the comparison, while a lost
// or altered other frame still shows.
std::vector<TFrameBytes> Kept(const std::vector<TFrameBytes>& frames, const TConcerns& concerns) {
    std::vector<TFrameBytes> kept;
    for (const auto& f : frames)
        if (!concerns(f)) kept.push_back(f);
    return kept;
}

TConcerns Ids(std::set<std::string> ids) {
    // The set is captured by value because the returned function outlives the parameter. An empty
    // set concerns no frame, so the rename cases, which pass one, demand that all frames stay.
    return [ids](const TFrameBytes& f) { return ids.count(f.Id) > 0; };
}

const char* StateName(TJobState s) {
    // Without a default label the compiler can warn when the enumeration gains a value that has no
    // name here; the same holds for the three functions below.
    switch (s) {
    case TJobState::Planned: return "Planned";
    case TJobState::Unchanged: return "Unchanged";
    case TJobState::Failed: return "Failed";
    case TJobState::Written: return "Written";
    }
    return "?";
}
const char* SameName(TJobSame s) {
    switch (s) {
    // Row asks for a name only when the value is not None, so this empty text does not reach a
    // row.
    case TJobSame::None: return "";
    case TJobSame::Values: return "Values";
    case TJobSame::NoTag: return "NoTag";
    case TJobSame::AlreadyVersion: return "AlreadyVersion";
    case TJobSame::NoFrames: return "NoFrames";
    case TJobSame::NameFits: return "NameFits";
    }
    return "?";
}
const char* ProblemName(TJobProblem p) {
    switch (p) {
    case TJobProblem::None: return "";
    // Row adds the name of the edit status after this one, as in "[Edit NotOpened]".
    case TJobProblem::Edit: return "Edit";
    case TJobProblem::NameNotUtf8: return "NameNotUtf8";
    case TJobProblem::NoMatch: return "NoMatch";
    case TJobProblem::DroppedYear: return "DroppedYear";
    case TJobProblem::EmptyFields: return "EmptyFields";
    case TJobProblem::NoUsableName: return "NoUsableName";
    case TJobProblem::NameTooLong: return "NameTooLong";
    case TJobProblem::TargetExists: return "TargetExists";
    case TJobProblem::SameTarget: return "SameTarget";
    case TJobProblem::RenameFailed: return "RenameFailed";
    case TJobProblem::ChangedMeanwhile: return "ChangedMeanwhile";
    case TJobProblem::ConvertLoses: return "ConvertLoses";
    case TJobProblem::ConvertVersion: return "ConvertVersion";
    case TJobProblem::Cancelled: return "Cancelled";
    }
    return "?";
}
const char* EditStatusName(TEditStatus s) {
    switch (s) {
    case TEditStatus::Done: return "Done";
    case TEditStatus::Unchanged: return "Unchanged";
    case TEditStatus::NotOpened: return "NotOpened";
    case TEditStatus::InterruptedWrite: return "InterruptedWrite";
    case TEditStatus::IncompleteRead: return "IncompleteRead";
    case TEditStatus::ChangeRefused: return "ChangeRefused";
    case TEditStatus::Failed: return "Failed";
    }
    return "?";
}

// One row of a preview or a run, as a line: "01 - Anfang.mp3: Planned; Album "a"→"b", ...".
std::string Row(const TJobFile& f) {
    // Only the file name is shown, since the album's temporary folder differs from run to run and
    // the expected rows are fixed text.
    std::string row = fs::path(f.Path).filename().string() + ": " + StateName(f.State);
    std::string changes;
    for (const auto& c : f.Changes) {
        std::string text;
        switch (c.What) {
        // The name comes from TagFields by the change's field index, so the expected rows carry
        // the table's own keys, such as "Album".
        case TJobChange::TWhat::Field: text = std::string(TagFields[c.Field].Key) + " \"" + c.Old + "\"→\"" + c.New + "\""; break;
        case TJobChange::TWhat::Name: text = "name \"" + c.Old + "\"→\"" + c.New + "\""; break;
        case TJobChange::TWhat::Version: text = "version " + c.Old + "→" + c.New; break;
        case TJobChange::TWhat::Picture:
            text = "picture " + std::to_string(c.PictureType) + " of " + std::to_string(c.ImageLength) +
                   " bytes, " + std::to_string(c.Removed) + " replaced";
            break;
        }
        // A value the job sets but the file holds already is still listed, marked as the same; a
        // file whose changes are all of that kind is expected as Unchanged.
        if (!c.Differs) text += " (same)";
        changes += (changes.empty() ? "" : ", ") + text;
    }
    if (!changes.empty()) row += "; " + changes;
    if (f.Same != TJobSame::None) row += " [" + std::string(SameName(f.Same)) + "]";
    // Names is shown in one of two ways. With a problem it explains the failure: EmptyFields with
    // the name "year" gives "[EmptyFields: year]". Without one it lists what a conversion drops,
    // as "[left out: RVA2 ...]". Both leave the bracket open for the names that follow.
    if (f.Problem != TJobProblem::None) {
        row += " [" + std::string(ProblemName(f.Problem));
        if (f.Problem == TJobProblem::Edit) row += " " + std::string(EditStatusName(f.Edit.Status));
        if (!f.Names.empty()) row += ":";
    } else if (!f.Names.empty()) {
        row += " [left out:";
    }
    // Cuts a full path down to its file name; a field key or a frame's description has no slash
    // and passes whole.
    for (const auto& n : f.Names) row += " " + fs::path(n).filename().string();
    // Closes the bracket opened above, under the same two conditions; a row with neither problem
    // nor names has none to close.
    if (f.Problem != TJobProblem::None || !f.Names.empty()) row += "]";
    return row;
}

std::vector<std::string> Rows(const std::vector<TJobFile>& files) {
    std::vector<std::string> rows;
    for (const auto& f : files) rows.push_back(Row(f));
    return rows;
}

TNamePattern Pattern(const std::string& text) {
    TNamePattern pattern;
    std::string error;
    // EXPECT rather than ASSERT, as ASSERT can only be used in a function that returns void. A
    // pattern that does not parse is reported with its error text, and the function still returns.
    EXPECT_TRUE(ParseNamePattern(text, pattern, error)) << text << ": " << error;
    return pattern;
}

// A field missing from the list is left alone by the job, while one listed with an empty text is
// deleted from the tag, as the case "fields: an empty value deletes" shows.
TFieldsJob Fields(std::initializer_list<std::pair<size_t, std::string>> values) {
    TFieldsJob job;
    for (const auto& [field, value] : values) job.Values[field] = value;
    return job;
}

TPictureJob Cover(bool replace) {
    TPictureJob job;
    job.Mime = "image/png";
    // Held by a shared pointer to constant bytes, so copies of the job made for the cases share
    // one image.
    job.Image = std::make_shared<const TBuffer>(kNewCover);
    // False adds the cover beside the ones a file has; true takes out the front covers first and
    // leaves the back covers. The picture type is left at its default, which the rows show as 3.
    job.Replace = replace;
    return job;
}

TRenameJob Rename(const std::string& pattern) {
    TRenameJob job;
    job.Pattern = Pattern(pattern);
    return job;
}

// Each file a run wrote: the fields, name, version and picture its changes name are what the
// file holds now, every frame the job does not concern is byte-identical, and so are the
// ID3v1 tag and the audio. Each file it did not write is byte-identical (at its old name).
void ExpectOnlyTheChanges(const std::vector<TJobFile>& done, const std::map<std::string, Bytes>& before,
                          const TConcerns& concerns) {
    for (const auto& f : done) {
        SCOPED_TRACE(Row(f));
        // Looked up by the path before the run, because a written rename has its new path in To.
        const auto old = before.find(f.Path);
        if (old == before.end()) continue;  // not a file of the album
        if (f.State != TJobState::Written) {
            // Failed and unchanged files must still be at their old path with their old bytes, so
            // this also catches a rename that was reported as failed but carried out.
            EXPECT_EQ(ReadAll(f.Path), old->second);
            continue;
        }
        // The path to read from here on: To after a rename, otherwise the old one.
        std::string now = f.Path;
        for (const auto& c : f.Changes)
            if (c.What == TJobChange::TWhat::Name) {
                now = f.To;
                EXPECT_EQ(fs::path(f.To).filename().string(), c.New);
                EXPECT_FALSE(fs::exists(f.Path));
                EXPECT_EQ(ReadAll(now), old->second);  // a rename leaves the content alone
            }
        const Bytes after = ReadAll(now);
        // Compares audio and trailer apart from the tag, because the tag may change its length and
        // so move them within the file.
        EXPECT_EQ(AfterTag(after), AfterTag(old->second));
        auto tagBefore = TagOfBytes(old->second);
        auto tagAfter = TagOfBytes(after);
        // Both sides are filtered by the same function, so a frame the job does not concern must
        // keep its content and its place among the others.
        EXPECT_EQ(Kept(FramesOf(*tagAfter), concerns), Kept(FramesOf(*tagBefore), concerns));
        for (const auto& c : f.Changes) {
            switch (c.What) {
            case TJobChange::TWhat::Field:
                // Get is a pointer to a member function, hence the dereferenced tag and the .*
                // operator. Values marked as the same are checked too, since they are among the
                // changes.
                EXPECT_EQ(Utf16ToUtf8(((*tagAfter).*TagFields[c.Field].Get)()), c.New) << TagFields[c.Field].Key;
                break;
            // The tag holds the bare number, 4 for version 2.4, while the row holds the text
            // "2.4".
            case TJobChange::TWhat::Version: EXPECT_EQ("2." + std::to_string(tagAfter->Version), c.New); break;
            case TJobChange::TWhat::Picture: {
                // The new picture comes last.
                ASSERT_FALSE(tagAfter->Frames.empty());
                TMemoryStream image;
                // GetPicture hands out the image through the stream and the rest as its result, so
                // both have to be looked at.
                const TPictureInfo info = tagAfter->Frames.back()->GetPicture(image);
                EXPECT_TRUE(info.Ok);
                EXPECT_EQ(info.Mime, "image/png");
                EXPECT_EQ(info.PictureType, c.PictureType);
                // Cover sets no description, and the MIME type is what stands there after the run.
                EXPECT_EQ(info.Description, u"image/png");
                EXPECT_EQ(image.Bytes(), kNewCover);
                break;
            }
            // Names were checked above, where the new path had to be known before the file could
            // be read.
            case TJobChange::TWhat::Name: break;
            }
        }
    }
}

// Every file in folder with its bytes.
std::map<std::string, Bytes> FolderFiles(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    // The iterator joins the folder and the entry's name just as TAlbum does, so the keys equal
    // the album's path strings and can be looked up or erased by them. The map puts the entries in
    // order, which directory iteration does not promise.
    for (const auto& e : fs::directory_iterator(folder)) files[e.path().string()] = ReadAll(e.path().string());
    return files;
}

// One job with all that is expected of it. Both JobCases tests build a new album per case, so the
// cases do not depend on each other or on their order.
struct TJobCase {
    const char* Name;
    TJobTask Task;
    // Holds rows in the order Preview returns them, which need not be the order given: numbering
    // by name sorts a reversed list back into name order, while plain numbering keeps it reversed.
    std::vector<std::string> Preview;   // the rows in the job's order; a run writes the planned ones
    TConcerns Concerns;                 // the frames the job may change
    bool Reversed = false;              // the files given in reverse order
    // A function that prepares the folder, unlike the member of the same name in TAlbum, which
    // holds the files' bytes.
    std::function<void(const TAlbum&)> Before;  // done to the folder before the preview

    TJobCase(const char* name, TJobTask task, std::vector<std::string> preview, TConcerns concerns,
             bool reversed = false, std::function<void(const TAlbum&)> before = {})
        : Name(name), Task(std::move(task)), Preview(std::move(preview)), Concerns(std::move(concerns)),
          Reversed(reversed), Before(std::move(before)) {}
};

std::vector<TJobCase> JobCases() {
    // The frames that hold date parts in the two versions. A conversion moves the year between
    // TYER and TDRC, so these may differ, while everything else must come through byte-identical.
    const auto versionFrames = Ids({"TYER", "TDAT", "TIME", "TDRC"});
    // Type 3 is the front cover. Back covers have type 4 and are not concerned, so a job that
    // replaced them as well would fail the comparison.
    const auto frontCovers = [](const TFrameBytes& f) { return f.PictureType == 3; };
    TNumberJob numberByName;
    // Writes the number of files behind the track, so five files give "1/5" to "5/5".
    numberByName.Total = true;
    numberByName.ByName = true;
    // With its defaults the job counts from 1 in the order given. Reversed, Bonus gets 1 and
    // Anfang 5, while Ende is third either way and stays Unchanged with its "3".
    TNumberJob numberAsGiven;
    // The second value decides what happens to a frame the target version has no place for:
    // without it the fourth file fails over RVA2, with it the file is written and the frame left
    // out. For the first two files it makes no difference.
    TConvertJob to24{4, false}, to23{3, false}, to23Drop{3, true};
    TTagFromNameJob fromName{Pattern("%{track} - %{title}")};
    // The slashes match the folders above the file, so "Band/Album/01 - Anfang.mp3" gives four
    // fields; the pattern above looks at the file name alone and gives two. "Bonus.mp3" has no " -
    // " and matches neither.
    TTagFromNameJob fromFolders{Pattern("%{artist}/%{album}/%{track} - %{title}")};
    TRenameJob emptyText = Rename("%{year} %{title}");
    // Stands in for a field without text: the fourth file has no year and becomes "ohne
    // Zugabe.mp3". The same pattern without this text fails that file with EmptyFields.
    emptyText.EmptyText = "ohne";
    // The rows follow from AlbumFiles. In "%{track:2}" the number is padded to two digits, so
    // track "5" gives "05 - Bonus.mp3" and track "1" gives the name Anfang already has.
    // "2024-05-01" is refused for the version 2.3 files because TYER holds a year alone, whereas
    // TDRC takes the whole date.
    return {
        {"fields: album, artist, year",
         Fields({{kAlbum, "Neues Album"}, {kArtist, "Band"}, {kYear, "2024"}}),
         {
             R"(01 - Anfang.mp3: Planned; Artist "Band"→"Band" (same), Album "Altes Album"→"Neues Album", Year "1999"→"2024")",
             R"(02 - Mitte.mp3: Planned; Artist "Band"→"Band" (same), Album "Altes Album"→"Neues Album", Year "1999"→"2024")",
             R"(03 - Ende.mp3: Planned; Artist "Gast"→"Band", Album "Neues Album"→"Neues Album" (same), Year "2001"→"2024")",
             R"(04 - Zugabe.mp3: Planned; Artist "Band"→"Band" (same), Album "Altes Album"→"Neues Album", Year ""→"2024")",
             R"(Bonus.mp3: Planned; Artist "Band"→"Band" (same), Album "Altes Album"→"Neues Album", Year ""→"2024")",
         },
         Ids({"TALB", "TPE1", "TYER", "TDRC"})},
        {"fields: one that most files hold already",
         Fields({{kArtist, "Band"}}),
         {
             R"(01 - Anfang.mp3: Unchanged; Artist "Band"→"Band" (same) [Values])",
             R"(02 - Mitte.mp3: Unchanged; Artist "Band"→"Band" (same) [Values])",
             R"(03 - Ende.mp3: Planned; Artist "Gast"→"Band")",
             R"(04 - Zugabe.mp3: Unchanged; Artist "Band"→"Band" (same) [Values])",
             R"(Bonus.mp3: Unchanged; Artist "Band"→"Band" (same) [Values])",
         },
         Ids({"TPE1"})},
        {"fields: an empty value deletes",
         Fields({{kComment, ""}, {kTitle, "Gleich"}}),
         {
             R"(01 - Anfang.mp3: Planned; Title "Anfang"→"Gleich", Comment "Ein Kommentar"→"")",
             R"(02 - Mitte.mp3: Planned; Title "Mitte"→"Gleich", Comment "Ein Kommentar"→"")",
             R"(03 - Ende.mp3: Planned; Title "Ende"→"Gleich", Comment "Ein Kommentar"→"")",
             R"(04 - Zugabe.mp3: Planned; Title "Zugabe"→"Gleich", Comment "Ein Kommentar"→"")",
             R"(Bonus.mp3: Planned; Title "Bonus"→"Gleich", Comment "Ein Kommentar"→"")",
         },
         Ids({"TIT2", "COMM"})},
        {"fields: a date only version 2.4 holds",
         Fields({{kYear, "2024-05-01"}}),
         {
             "01 - Anfang.mp3: Failed [DroppedYear]",
             R"(02 - Mitte.mp3: Planned; Year "1999"→"2024-05-01")",
             "03 - Ende.mp3: Failed [DroppedYear]",
             R"(04 - Zugabe.mp3: Planned; Year ""→"2024-05-01")",
             "Bonus.mp3: Failed [DroppedYear]",
         },
         Ids({"TDRC"})},
        {"picture added",
         Cover(false),
         {
             "01 - Anfang.mp3: Planned; picture 3 of 785 bytes, 0 replaced",
             "02 - Mitte.mp3: Planned; picture 3 of 785 bytes, 0 replaced",
             "03 - Ende.mp3: Planned; picture 3 of 785 bytes, 0 replaced",
             "04 - Zugabe.mp3: Planned; picture 3 of 785 bytes, 0 replaced",
             "Bonus.mp3: Planned; picture 3 of 785 bytes, 0 replaced",
         },
         // Only the new frame: the front covers the files had stay as well.
         [](const TFrameBytes& f) { return f.PictureType == 3 && f.Data.size() > 785; }},
        {"picture replacing the front covers only",
         Cover(true),
         {
             "01 - Anfang.mp3: Planned; picture 3 of 785 bytes, 1 replaced",
             "02 - Mitte.mp3: Planned; picture 3 of 785 bytes, 1 replaced",
             "03 - Ende.mp3: Planned; picture 3 of 785 bytes, 0 replaced",
             "04 - Zugabe.mp3: Planned; picture 3 of 785 bytes, 0 replaced",
             "Bonus.mp3: Planned; picture 3 of 785 bytes, 0 replaced",
         },
         frontCovers},
        {"tag from name, one name does not match",
         fromName,
         {
             R"(01 - Anfang.mp3: Planned; Track "1"→"01", Title "Anfang"→"Anfang" (same))",
             R"(02 - Mitte.mp3: Planned; Track "2"→"02", Title "Mitte"→"Mitte" (same))",
             R"(03 - Ende.mp3: Planned; Track "3"→"03", Title "Ende"→"Ende" (same))",
             R"(04 - Zugabe.mp3: Planned; Track "4"→"04", Title "Zugabe"→"Zugabe" (same))",
             "Bonus.mp3: Failed [NoMatch]",
         },
         Ids({"TRCK", "TIT2"})},
        {"tag from name and folders",
         fromFolders,
         {
             R"(01 - Anfang.mp3: Planned; Artist "Band"→"Band" (same), Album "Altes Album"→"Album", Track "1"→"01", Title "Anfang"→"Anfang" (same))",
             R"(02 - Mitte.mp3: Planned; Artist "Band"→"Band" (same), Album "Altes Album"→"Album", Track "2"→"02", Title "Mitte"→"Mitte" (same))",
             R"(03 - Ende.mp3: Planned; Artist "Gast"→"Band", Album "Neues Album"→"Album", Track "3"→"03", Title "Ende"→"Ende" (same))",
             R"(04 - Zugabe.mp3: Planned; Artist "Band"→"Band" (same), Album "Altes Album"→"Album", Track "4"→"04", Title "Zugabe"→"Zugabe" (same))",
             "Bonus.mp3: Failed [NoMatch]",
         },
         Ids({"TPE1", "TALB", "TRCK", "TIT2"})},
        {"rename, names that fit already stay",
         Rename("%{track:2} - %{title}"),
         {
             "01 - Anfang.mp3: Unchanged; name \"01 - Anfang.mp3\"→\"01 - Anfang.mp3\" (same) [NameFits]",
             "02 - Mitte.mp3: Unchanged; name \"02 - Mitte.mp3\"→\"02 - Mitte.mp3\" (same) [NameFits]",
             "03 - Ende.mp3: Unchanged; name \"03 - Ende.mp3\"→\"03 - Ende.mp3\" (same) [NameFits]",
             "04 - Zugabe.mp3: Unchanged; name \"04 - Zugabe.mp3\"→\"04 - Zugabe.mp3\" (same) [NameFits]",
             "Bonus.mp3: Planned; name \"Bonus.mp3\"→\"05 - Bonus.mp3\"",
         },
         Ids({})},
        {"rename, two files to one name both fail",
         Rename("%{artist} - %{title}"),
         {
             "01 - Anfang.mp3: Planned; name \"01 - Anfang.mp3\"→\"Band - Anfang.mp3\"",
             "02 - Mitte.mp3: Planned; name \"02 - Mitte.mp3\"→\"Band - Mitte.mp3\"",
             "03 - Ende.mp3: Planned; name \"03 - Ende.mp3\"→\"Gast - Ende.mp3\"",
             "04 - Zugabe.mp3: Failed; name \"04 - Zugabe.mp3\"→\"Band - Bonus.mp3\" [SameTarget: Bonus.mp3]",
             "Bonus.mp3: Failed; name \"Bonus.mp3\"→\"Band - Bonus.mp3\" [SameTarget: 04 - Zugabe.mp3]",
         },
         Ids({}),
         false,
         // Zugabe gets Bonus's title.
         [](const TAlbum& album) {
             // After this, tracks 4 and 5 both give "Band - Bonus.mp3". Neither is renamed, and
             // each row names the other file; letting the first one through would make the outcome
             // depend on the order of the files.
             EditTagFile(album.Path("04 - Zugabe.mp3"), {}, [](TEdit& edit) {
                 edit.Tag.SetTitle(u"Bonus");
                 edit.Action = TEditAction::WriteTag;
             });
         }},
        {"rename onto a file that exists",
         Rename("%{title}"),
         {
             "01 - Anfang.mp3: Planned; name \"01 - Anfang.mp3\"→\"Anfang.mp3\"",
             "02 - Mitte.mp3: Failed; name \"02 - Mitte.mp3\"→\"Mitte.mp3\" [TargetExists]",
             "03 - Ende.mp3: Planned; name \"03 - Ende.mp3\"→\"Ende.mp3\"",
             "04 - Zugabe.mp3: Planned; name \"04 - Zugabe.mp3\"→\"Zugabe.mp3\"",
             "Bonus.mp3: Unchanged; name \"Bonus.mp3\"→\"Bonus.mp3\" (same) [NameFits]",
         },
         Ids({}),
         false,
         [](const TAlbum& album) { Put(album.Path("Mitte.mp3"), S("not to be replaced")); }},
        {"rename with a text for empty fields",
         emptyText,
         {
             "01 - Anfang.mp3: Planned; name \"01 - Anfang.mp3\"→\"1999 Anfang.mp3\"",
             "02 - Mitte.mp3: Planned; name \"02 - Mitte.mp3\"→\"1999 Mitte.mp3\"",
             "03 - Ende.mp3: Planned; name \"03 - Ende.mp3\"→\"2001 Ende.mp3\"",
             "04 - Zugabe.mp3: Planned; name \"04 - Zugabe.mp3\"→\"ohne Zugabe.mp3\"",
             "Bonus.mp3: Planned; name \"Bonus.mp3\"→\"ohne Bonus.mp3\"",
         },
         Ids({})},
        {"rename, a field without text and no text for it",
         Rename("%{year} %{title}"),
         {
             "01 - Anfang.mp3: Planned; name \"01 - Anfang.mp3\"→\"1999 Anfang.mp3\"",
             "02 - Mitte.mp3: Planned; name \"02 - Mitte.mp3\"→\"1999 Mitte.mp3\"",
             "03 - Ende.mp3: Planned; name \"03 - Ende.mp3\"→\"2001 Ende.mp3\"",
             "04 - Zugabe.mp3: Failed [EmptyFields: year]",
             "Bonus.mp3: Failed [EmptyFields: year]",
         },
         Ids({})},
        {"number n/T by name, files given in reverse",
         numberByName,
         {
             R"(01 - Anfang.mp3: Planned; Track "1"→"1/5")",
             R"(02 - Mitte.mp3: Planned; Track "2"→"2/5")",
             R"(03 - Ende.mp3: Planned; Track "3"→"3/5")",
             R"(04 - Zugabe.mp3: Planned; Track "4"→"4/5")",
             R"(Bonus.mp3: Planned; Track "5"→"5/5")",
         },
         Ids({"TRCK"}),
         true},
        {"number in the order given",
         numberAsGiven,
         {
             R"(Bonus.mp3: Planned; Track "5"→"1")",
             R"(04 - Zugabe.mp3: Planned; Track "4"→"2")",
             R"(03 - Ende.mp3: Unchanged; Track "3"→"3" (same) [Values])",
             R"(02 - Mitte.mp3: Planned; Track "2"→"4")",
             R"(01 - Anfang.mp3: Planned; Track "1"→"5")",
         },
         Ids({"TRCK"}),
         true},
        {"convert to 2.4",
         to24,
         {
             "01 - Anfang.mp3: Planned; version 2.3→2.4",
             "02 - Mitte.mp3: Unchanged [AlreadyVersion]",
             "03 - Ende.mp3: Planned; version 2.3→2.4",
             "04 - Zugabe.mp3: Unchanged [AlreadyVersion]",
             "Bonus.mp3: Planned; version 2.3→2.4",
         },
         versionFrames},
        {"convert to 2.3, a frame without counterpart",
         to23,
         {
             "01 - Anfang.mp3: Unchanged [AlreadyVersion]",
             "02 - Mitte.mp3: Planned; version 2.4→2.3",
             "03 - Ende.mp3: Unchanged [AlreadyVersion]",
             "04 - Zugabe.mp3: Failed [ConvertLoses: RVA2 (RVAD of ID3v2.3 has another layout)]",
             "Bonus.mp3: Unchanged [AlreadyVersion]",
         },
         versionFrames},
        {"convert to 2.3, leaving it out",
         to23Drop,
         {
             "01 - Anfang.mp3: Unchanged [AlreadyVersion]",
             "02 - Mitte.mp3: Planned; version 2.4→2.3",
             "03 - Ende.mp3: Unchanged [AlreadyVersion]",
             "04 - Zugabe.mp3: Planned; version 2.4→2.3 [left out: RVA2 (RVAD of ID3v2.3 has another layout)]",
             "Bonus.mp3: Unchanged [AlreadyVersion]",
         },
         [versionFrames](const TFrameBytes& f) { return versionFrames(f) || f.Id == "RVA2"; }},
    };
}

TEST(AlbumJobs, PreviewShowsEachChangeAndRunWritesOnlyIt) {
    for (const auto& c : JobCases()) {
        SCOPED_TRACE(c.Name);
        TAlbum album;
        if (c.Before) {
            c.Before(album);
            // The preparation may have rewritten album files, as the retitled Zugabe shows.
            // Reading the bytes again makes the state after it the baseline, so its edits are not
            // taken for the job's.
            for (auto& [path, bytes] : album.Before) bytes = ReadAll(path);
        }
        // What is left after erasing the album's files is what the case added itself, such as the
        // "Mitte.mp3" that blocks a rename.
        std::map<std::string, Bytes> othersBefore = FolderFiles(album.Folder);
        for (const auto& [path, bytes] : album.Before) othersBefore.erase(path);
        std::vector<std::string> files = album.Files;
        if (c.Reversed) std::reverse(files.begin(), files.end());
        const TAlbumJob job(c.Task, {});
        // Not constant, because RunAll writes the outcome of the run into these same rows.
        std::vector<TJobFile> planned = job.Preview(files);
        EXPECT_EQ(Rows(planned), c.Preview);
        // A preview changes nothing.
        for (const auto& [path, bytes] : album.Before) EXPECT_EQ(ReadAll(path), bytes) << path;

        std::vector<std::string> run;
        for (std::string row : c.Preview) {
            // A run is expected to differ from its preview in the state of the planned files
            // alone. ": Planned" and ": Written" both have 9 characters; rows that say Failed or
            // Unchanged go over as they are.
            if (const size_t at = row.find(": Planned"); at != std::string::npos) row.replace(at, 9, ": Written");
            run.push_back(row);
        }
        const size_t written = job.RunAll(planned);
        EXPECT_EQ(Rows(planned), run);
        // The returned number must agree with the rows, so a file cannot be counted without its
        // row saying Written.
        EXPECT_EQ(written, static_cast<size_t>(std::count_if(planned.begin(), planned.end(), [](const TJobFile& f) {
                      return f.State == TJobState::Written;
                  })));
        ExpectOnlyTheChanges(planned, album.Before, c.Concerns);
        // Nothing left behind by the writes, no file lost or added, and the files that are
        // not the job's untouched.
        EXPECT_EQ(TempFilesIn(album.Folder), std::vector<std::string>{});
        // A rename changes a name but not the number of files, so this sum holds for all the
        // cases.
        EXPECT_EQ(FolderFiles(album.Folder).size(), othersBefore.size() + album.Before.size());
        for (const auto& [path, bytes] : othersBefore) EXPECT_EQ(ReadAll(path), bytes) << path;
    }
}

// A tag behind a damaged frame identifier: the frames after it were not read, and writing
// would lose them. Each job leaves such a file out unless told to write it.
TEST(AlbumJobs, IncompletelyReadTagIsLeftOutUnlessAllowed) {
    // The space in "COM " cannot stand in a frame identifier, so reading ends there and the artist
    // behind it is not seen. Title and track come before it, which gives the rename pattern both
    // of its fields.
    const Bytes frames = Text(3, "TIT2", "Kaputt") + Text(3, "TRCK", "7") + Frame(3, "COM ", B({0, 'x'})) +
                   Text(3, "TPE1", "Verloren") + Bytes(40, 0);
    const Bytes file = TagHeader(3, 0, static_cast<uint32_t>(frames.size())) + frames + Audio(2000, 9) + V1Trailer();
    // A job of each kind, chosen so that it has something to do in this file: the name gives track
    // "07" where the tag holds "7", the rename turns "07 Kaputt" into "Kaputt 07", numbering makes
    // the track 1, and the conversion goes from 2.3 to 2.4. Otherwise the allowed runs would end
    // as Unchanged.
    const struct {
        const char* Name;
        TJobTask Task;
    } cases[] = {
        {"fields", Fields({{kAlbum, "Neu"}})},
        {"picture", Cover(true)},
        {"tag from name", TTagFromNameJob{Pattern("%{track} %{title}")}},
        {"rename", Rename("%{title} %{track:2}")},
        {"number", TNumberJob{}},
        {"convert", TConvertJob{4, false}},
    };
    for (const auto& c : cases) {
        for (const bool allow : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (allow ? ", written all the same" : ""));
            TempDir dir;
            // A new folder and file for each of the twelve runs, since the allowed ones rewrite or
            // rename it.
            const std::string path = dir.File("07 Kaputt.mp3", file);
            TJobOptions options;
            options.Edit.WriteIncomplete = allow;
            const TAlbumJob job(c.Task, options);
            auto planned = job.Preview({path});
            // The checks below index planned[0], so the test must not go on with an empty result.
            ASSERT_EQ(planned.size(), 1u);
            if (!allow) {
                EXPECT_EQ(planned[0].State, TJobState::Failed);
                EXPECT_EQ(planned[0].Problem, TJobProblem::Edit);
                EXPECT_EQ(planned[0].Edit.Status, TEditStatus::IncompleteRead);
                // Running the rows anyway must write nothing, as a failed row is not picked up
                // again.
                EXPECT_EQ(job.RunAll(planned), 0u);
                EXPECT_EQ(planned[0].State, TJobState::Failed);
                EXPECT_EQ(ReadAll(path), file);
                continue;
            }
            EXPECT_EQ(planned[0].State, TJobState::Planned) << Row(planned[0]);
            EXPECT_EQ(job.RunAll(planned), 1u);
            EXPECT_EQ(planned[0].State, TJobState::Written) << Row(planned[0]);
            // To is filled by a rename and empty for the jobs that leave the name alone.
            const std::string now = planned[0].To.empty() ? path : planned[0].To;
            EXPECT_EQ(AfterTag(ReadAll(now)), AfterTag(file));
            TID3v2Tag tag;
            tag.ReadFromFile(now);
            // What was read is kept.
            EXPECT_EQ(tag.GetTitle(), u"Kaputt");
        }
    }
}

// Another program writes a file between the preview and the run: the job's change is made
// to the tag as the file holds it then, and the other program's change stays.
TEST(AlbumJobs, FieldsAreWrittenOntoTheTagAsItIsAtTheRun) {
    TAlbum album;
    const TAlbumJob job(Fields({{kAlbum, "Neues Album"}, {kYear, "2024"}}), {});
    auto planned = job.Preview(album.Files);
    // A version 2.4 file with the year 1999, so the year the job sets is found in TDRC further
    // down.
    const std::string other = album.Files[1];
    // Plays the other program. It changes the title, which the job does not touch, and the album,
    // which the job is about to set itself.
    const TEditResult meanwhile = EditTagFile(other, {}, [](TEdit& edit) {
        edit.Tag.SetTitle(u"Anders");
        edit.Tag.SetAlbum(u"Zwischendurch");
        edit.Action = TEditAction::WriteTag;
    });
    // Without this write in between, the rest of the test would pass without showing anything.
    ASSERT_TRUE(meanwhile.Changed());
    // The baseline for the frame comparison below: it includes the other program's title, which
    // the album's bytes from before the preview lack.
    const Bytes between = ReadAll(other);
    // Another file got the job's values meanwhile: it stays as it is.
    const std::string done = album.Files[3];
    ASSERT_TRUE(EditTagFile(done, {}, [](TEdit& edit) {
                    edit.Tag.SetAlbum(u"Neues Album");
                    edit.Tag.SetYear(u"2024");
                    edit.Action = TEditAction::WriteTag;
                }).Changed());
    const Bytes doneBytes = ReadAll(done);
    // Four of five: the file that got the job's values meanwhile has nothing left to write.
    EXPECT_EQ(job.RunAll(planned), album.Files.size() - 1);
    // The old album in the row is "Zwischendurch", not the "Altes Album" of the preview, so the
    // row was made anew from the tag found at the run.
    EXPECT_EQ(Row(planned[1]), R"(02 - Mitte.mp3: Written; Album "Zwischendurch"→"Neues Album", Year "1999"→"2024")");
    EXPECT_EQ(Row(planned[3]), R"(04 - Zugabe.mp3: Unchanged; Album "Neues Album"→"Neues Album" (same), )"
                               R"(Year "2024"→"2024" (same) [Values])");
    EXPECT_EQ(ReadAll(done), doneBytes);
    TID3v2Tag tag;
    tag.ReadFromFile(other);
    EXPECT_EQ(tag.GetTitle(), u"Anders");
    EXPECT_EQ(tag.GetAlbum(), u"Neues Album");
    EXPECT_EQ(tag.GetYear(), u"2024");
    const auto concerns = Ids({"TALB", "TDRC"});
    // Album and year are left out on both sides; all other frames, the new title among them, must
    // be as the other program left them.
    EXPECT_EQ(Kept(FramesOf(tag), concerns), Kept(FramesOf(*TagOfBytes(between)), concerns));
    // Neither write touches audio or trailer, so the bytes from the very beginning still serve for
    // comparison.
    EXPECT_EQ(AfterTag(ReadAll(other)), AfterTag(album.Before[other]));
}

// A rename is planned anew at the run: a tag that gives another name now, or a target that
// appeared meanwhile, leaves the file where it is.
TEST(AlbumJobs, RenameIsCheckedAgainAtTheRun) {
    TAlbum album;
    const TAlbumJob job(Rename("%{track:2} %{title}"), {});
    auto planned = job.Preview(album.Files);
    // Both files have to be planned first; otherwise their failure at the run would not come from
    // the changes made in between.
    ASSERT_EQ(planned[0].State, TJobState::Planned);
    ASSERT_EQ(planned[1].State, TJobState::Planned);
    // The planned name was "01 Anfang.mp3"; with this title the pattern gives "01 Umbenannt.mp3"
    // at the run.
    EditTagFile(album.Files[0], {}, [](TEdit& edit) {
        edit.Tag.SetTitle(u"Umbenannt");
        edit.Action = TEditAction::WriteTag;
    });
    const Bytes changed = ReadAll(album.Files[0]);
    // Takes the very name that the second file was planned to get.
    Put(album.Path("02 Mitte.mp3"), S("appeared meanwhile"));

    // All five were planned, as the pattern drops the " - " and thus fits none of the old names.
    // Two of them fail now.
    EXPECT_EQ(job.RunAll(planned), 3u);
    // The row shows the name the tag would give now, but the file does not get it: the user agreed
    // to another name in the preview.
    EXPECT_EQ(Row(planned[0]),
              "01 - Anfang.mp3: Failed; name \"01 - Anfang.mp3\"→\"01 Umbenannt.mp3\" [ChangedMeanwhile]");
    EXPECT_EQ(Row(planned[1]), "02 - Mitte.mp3: Failed; name \"02 - Mitte.mp3\"→\"02 Mitte.mp3\" [TargetExists]");
    // To still holds the target of a rename that failed, so a caller must look at the state before
    // taking it for the file's place.
    EXPECT_EQ(planned[1].To, album.Path("02 Mitte.mp3"));
    EXPECT_EQ(ReadAll(album.Files[0]), changed);
    // The file gets neither the new name nor, on the next line, the planned one.
    EXPECT_FALSE(fs::exists(album.Path("01 Umbenannt.mp3")));
    EXPECT_FALSE(fs::exists(album.Path("01 Anfang.mp3")));
    EXPECT_EQ(ReadAll(album.Files[1]), album.Before[album.Files[1]]);
    EXPECT_EQ(ReadAll(album.Path("02 Mitte.mp3")), S("appeared meanwhile"));
    // Two failed renames do not keep the files after them from getting their names.
    EXPECT_EQ(ReadAll(album.Path("03 Ende.mp3")), album.Before[album.Files[2]]);
}

// Told to stop after the first file, a run writes no other: the rest are cancelled and
// byte-identical. A preview told to stop leaves the files it did not read out.
TEST(AlbumJobs, CancelStopsAfterTheFileInHand) {
    const std::vector<TJobTask> tasks = {Fields({{kAlbum, "Neu"}}), Cover(false), Rename("%{title}"),
                                         TNumberJob{1, true, false}, TConvertJob{4, true}};
    for (const auto& task : tasks) {
        // The tasks have no names, so a failure is traced by the alternative the variant holds.
        SCOPED_TRACE(task.index());
        TAlbum album;
        const TAlbumJob job(task, {});
        std::vector<std::pair<size_t, size_t>> told;
        // The callback hears of a file after it is done, and its result says whether to go on. It
        // returns true at 1 and false at 2, so two rows come back and the calls were (1, 5) and
        // (2, 5).
        auto partial = job.Preview(album.Files, [&](size_t done, size_t total) {
            told.emplace_back(done, total);
            return done < 2;
        });
        EXPECT_EQ(partial.size(), 2u);
        EXPECT_EQ(told, (std::vector<std::pair<size_t, size_t>>{{1, 5}, {2, 5}}));

        // The run needs a complete preview, so the partial one is not used for it.
        auto planned = job.Preview(album.Files);
        // Positions of the planned rows. In the conversion these are 0, 2 and 4, because the
        // second and fourth file have version 2.4 already.
        std::vector<size_t> plannedAt;
        for (size_t i = 0; i < planned.size(); ++i)
            if (planned[i].State == TJobState::Planned) plannedAt.push_back(i);
        // One file to write and at least one to cancel; with a single planned file the loop below
        // would check nothing.
        ASSERT_GE(plannedAt.size(), 2u);
        told.clear();
        EXPECT_EQ(job.RunAll(planned, [&](size_t done, size_t total) {
            told.emplace_back(done, total);
            return false;
        }), 1u);
        // In a run the total counts the planned files, not all rows: the conversion reports (1, 3)
        // although the preview has five rows.
        EXPECT_EQ(told, (std::vector<std::pair<size_t, size_t>>{{1, plannedAt.size()}}));
        // The file that was done when the callback said stop counts as written and is not undone.
        EXPECT_EQ(planned[plannedAt[0]].State, TJobState::Written);
        for (size_t n = 1; n < plannedAt.size(); ++n) {
            const TJobFile& f = planned[plannedAt[n]];
            EXPECT_EQ(f.State, TJobState::Failed) << Row(f);
            EXPECT_EQ(f.Problem, TJobProblem::Cancelled) << Row(f);
            // Read at the old path, which for the rename task also shows that the file kept its
            // name.
            EXPECT_EQ(ReadAll(f.Path), album.Before[f.Path]) << f.Path;
        }
    }
}

// Something that is not a regular file among the files: its row says so, the others are
// written, and it is left as it is.
TEST(AlbumJobs, NotARegularFileIsLeftOut) {
    const std::vector<TJobTask> tasks = {Fields({{kAlbum, "Neu"}}), Rename("%{title}"), TConvertJob{4, false}};
    for (const auto& task : tasks) {
        SCOPED_TRACE(task.index());
        TAlbum album;
        // A named pipe that nobody writes to. An ordinary open for reading would wait for a
        // writer, so a job that opened it like a file would hang here.
        const std::string fifo = album.Path("Rohr.mp3");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> files = album.Files;
        // Second place, with files on both sides, so the test sees that the pipe neither stops the
        // files after it nor shifts the rows.
        files.insert(files.begin() + 1, fifo);
        const TAlbumJob job(task, {});
        auto planned = job.Preview(files);
        ASSERT_EQ(planned.size(), files.size());
        EXPECT_EQ(Row(planned[1]), "Rohr.mp3: Failed [Edit NotOpened]");
        job.RunAll(planned);
        // The row must come out of the run unchanged, as it was not planned.
        EXPECT_EQ(Row(planned[1]), "Rohr.mp3: Failed [Edit NotOpened]");
        // All three tasks have work to do in the first file: it gets another album, another name
        // or another version.
        EXPECT_EQ(planned[0].State, TJobState::Written) << Row(planned[0]);
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link put in the pipe's place would be
        // noticed as well.
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// What the system's mutagen reads of a file: version, title, artist, album, track, year,
// and how many comments, private frames and pictures (type, image length).
const char* const kMutagenScript = R"(
import sys
try:
    import mutagen.id3
except ImportError:
    sys.exit(77)
for path in sys.argv[1:]:
    t = mutagen.id3.ID3(path, translate=False, load_v1=False)
    def text(*keys):
        for k in keys:
            f = t.get(k)
            if f is not None and f.text:
                return str(f.text[0])
        return ''
    pictures = sorted((int(f.type), len(f.data)) for f in t.getall('APIC'))
    print('%d|%s|%s|%s|%s|%s|%d|%d|%s' % (t.version[1], text('TIT2'), text('TPE1'), text('TALB'), text('TRCK'),
          text('TDRC', 'TYER'), len(t.getall('COMM')), len(t.getall('PRIV')), pictures))
)";

// The same facts as this program's reader sees them.
std::string OwnReading(const std::string& path) {
    // Has to match the script's output line character for character. The first album file as
    // generated reads "3|Anfang|Band|Altes Album|1|1999|1|1|[(3, 308), (4, 204)]".
    TID3v2Tag tag;
    EXPECT_EQ(tag.ReadFromFile(path), TAGERR_NONE) << path;
    int comments = 0, privates = 0;
    std::vector<std::pair<int, int64_t>> pictures;
    for (const auto& f : tag.Frames) {
        if (f->IDString == "COMM") ++comments;
        if (f->IDString == "PRIV") ++privates;
        if (f->IDString == "APIC") {
            const TPictureInfo info = f->GetPictureInfo();
            pictures.emplace_back(info.PictureType, info.ImageLength);
        }
    }
    // Ordered by type and then length, like the tuples the script sorts, so the order of the
    // frames in the tag does not matter.
    std::sort(pictures.begin(), pictures.end());
    std::string list = "[";
    for (const auto& [type, length] : pictures)
        list += (list.size() > 1 ? ", (" : "(") + std::to_string(type) + ", " + std::to_string(length) + ")";
    list += "]";
    // Version is the bare 3 or 4, the same number the script takes from its version tuple.
    return std::to_string(tag.Version) + "|" + Utf16ToUtf8(tag.GetTitle()) + "|" + Utf16ToUtf8(tag.GetArtist()) + "|" +
           Utf16ToUtf8(tag.GetAlbum()) + "|" + Utf16ToUtf8(tag.GetTrack()) + "|" + Utf16ToUtf8(tag.GetYear()) + "|" +
           std::to_string(comments) + "|" + std::to_string(privates) + "|" + list;
}

// Runs the script over files; its exit status and output.
std::pair<int, std::string> Mutagen(const std::vector<std::string>& files) {
    // Has to live until pclose has returned, since its destructor deletes the script that Python
    // is reading.
    TempDir scratch;
    const std::string script = scratch.File("read.py", S(kMutagenScript));
    // Sets the output encoding so that the locale has no say in it; OwnReading gives UTF-8 too.
    // The single quotes keep names with spaces together, which requires that no path holds a
    // single quote itself.
    std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + script + "'";
    for (const auto& f : files) command += " '" + f + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // Waits for Python to end and gives a wait status, not an exit code. The code can be taken
    // from it only after a normal exit, so anything else is reported as -1.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// After each kind of job, mutagen reads every file of the album as this program does.
TEST(AlbumJobs, MutagenReadsWhatEachJobWrote) {
    for (const auto& c : JobCases()) {
        SCOPED_TRACE(c.Name);
        TAlbum album;
        // The album's stored bytes need no refresh here, as this test compares two readings of the
        // final files and not before with after.
        if (c.Before) c.Before(album);
        std::vector<std::string> given = album.Files;
        if (c.Reversed) std::reverse(given.begin(), given.end());
        const TAlbumJob job(c.Task, {});
        auto planned = job.Preview(given);
        // A case that wrote nothing would have mutagen read untouched files and prove nothing
        // about the job.
        ASSERT_GT(job.RunAll(planned), 0u);
        std::vector<std::string> files;
        std::string expected;
        for (const auto& f : planned) {
            // To counts only for a written file. After a failure such as TargetExists it names a
            // place where another file lies.
            const std::string now = f.State == TJobState::Written && !f.To.empty() ? f.To : f.Path;
            files.push_back(now);
            // Every row adds a line, written or not, in the same order in which the paths go to
            // the script; the line end is the one Python's print adds.
            expected += OwnReading(now) + "\n";
        }
        const auto [status, out] = Mutagen(files);
        // The script ends with 77 when the module cannot be imported. The skip leaves the whole
        // test at the first case.
        if (status == 77) GTEST_SKIP() << "mutagen is not installed";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
