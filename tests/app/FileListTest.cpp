// Row texts, paths and the duplicate rule of the file list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

#include "FileList.h"
#include "FileListModel.h"

namespace {

// The size and date functions under test take the locale as an argument. Fixing both locales here
// keeps the expected texts independent of the machine's own settings.
const QLocale German(QLocale::German, QLocale::Germany);
const QLocale English(QLocale::English, QLocale::UnitedStates);

// Builds a row from the path alone, with default facts. That is enough for path parts and
// duplicate lookup, and the paths used this way need not exist on disk.
TFileRow Row(const QString& path) { return MakeFileRow(path, TFileFacts{}); }

}  // namespace

// Each size is formatted twice, so a wrong decimal sign shows up apart from a wrong number or
// unit.
TEST(FileListText, SizeToStr) {
    struct Case {
        qint64 Size;
        const char* Comma;
        const char* Point;
    };
    // The unit is picked from the byte count before rounding. 1048575 / 1024 is 1023.999, which
    // two decimals round to 1024,00 KB instead of moving on to 1,00 MB. Negative sizes stay in
    // bytes, because -1 stands for a file that could not be read.
    const Case cases[] = {
        {-1, "-1 Byte", "-1 Byte"},
        {0, "0 Byte", "0 Byte"},
        {1023, "1023 Byte", "1023 Byte"},
        {1024, "1,00 KB", "1.00 KB"},
        {1536, "1,50 KB", "1.50 KB"},
        {1048575, "1024,00 KB", "1024.00 KB"},
        {1048576, "1,00 MB", "1.00 MB"},
        {5 * 1048576 + 524288, "5,50 MB", "5.50 MB"},
        {1073741824, "1,00 GB", "1.00 GB"},
        {1099511627776LL, "1,00 TB", "1.00 TB"},
        {3 * 1099511627776LL, "3,00 TB", "3.00 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SizeToStr(c.Size, German), QString::fromUtf8(c.Comma)) << c.Size;
        EXPECT_EQ(SizeToStr(c.Size, English), QString::fromUtf8(c.Point)) << c.Size;
    }
    // No thousands separator, even where the locale has one.
    EXPECT_EQ(SizeToStr(1023LL * 1073741824LL, German), "1023,00 GB");
}

TEST(FileListText, PlayTimeAndStreamTexts) {
    TFileFacts facts;
    // 187 seconds are 3 * 60 + 7, shown as 3:07. The seconds take two digits.
    facts.Duration = 187;
    TFileRow row = MakeFileRow(QStringLiteral("/music/a.mp3"), facts);
    // The stream columns are filled by this separate call, so the test makes it before it reads
    // the duration.
    row.SetStreamFacts(facts);
    EXPECT_EQ(row.Text(COL_DURATION), "3:07");
    // Modes 0 and 1 share one text, so the mode cannot be recovered from what the column shows.
    EXPECT_EQ(ChannelText(0), "Stereo");
    EXPECT_EQ(ChannelText(1), "Stereo");
    EXPECT_EQ(ChannelText(2), "Dual-Mono");
    EXPECT_EQ(ChannelText(3), "Mono");
    EXPECT_EQ(BitrateText(128), "128 KBit/Sec");
    EXPECT_EQ(SamplerateText(44100), "44100 Hz");
}

TEST(FileListText, DateTimeLeavesOutMidnight) {
    const QDate day(2024, 3, 9);
    const QString withTime = DateTimeText(QDateTime(day, QTime(14, 5, 9)), German);
    // The date part is compared with what the locale itself produces, because Qt's short formats
    // depend on its locale data. The time part has a fixed form and can be spelled out.
    EXPECT_TRUE(withTime.startsWith(German.toString(day, QLocale::ShortFormat) + " ")) << withTime.toStdString();
    EXPECT_TRUE(withTime.endsWith("14:05:09")) << withTime.toStdString();
    // At exactly 00:00:00 nothing follows the date, not even the separating blank.
    EXPECT_EQ(DateTimeText(QDateTime(day, QTime(0, 0)), German), German.toString(day, QLocale::ShortFormat));
}

// The scan shows a file's time from the number of milliseconds the disk reports; it must
// read exactly as the same moment taken through QDateTime, in any time zone.
TEST(FileListText, ModificationTimeFromTheDiskReadsAsLocalTime) {
    // The zone belongs to the whole process, so its old value is kept here and put back after the
    // loop.
    const QByteArray savedTz = qgetenv("TZ");
    // These are POSIX rules and need no zone database. Their offsets count westwards, so NPT-5:45
    // lies 5 hours 45 minutes ahead of UTC. Between them they cover no offset, two kinds of summer
    // time and an offset that is not a whole hour.
    const char* const zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "NPT-5:45"};
    // Moments where the arithmetic can slip: around the epoch, before it, and at the start of
    // summer time in both zones that have it. For example, -1500 ms belongs to the second that
    // begins at -2000, while a division that truncates towards zero would give -1000.
    const qint64 instants[] = {
        0, 1, -1, -1000, -1500, 999, 1711846799999,  // the last millisecond before CEST begins
        1711846800000, 1700000000123, 1710054000000, 4102444800500,
    };
    for (const char* zone : zones) {
        qputenv("TZ", zone);
        // The C library keeps the zone it has read, so a changed TZ has to be announced with
        // tzset.
        tzset();
        for (const qint64 ms : instants) {
            TFileRow fromNumber;
            // The explicit optional selects the overload that takes milliseconds. The row filled
            // through QDateTime below supplies the expected text and key.
            fromNumber.SetModified(std::optional<qint64>(ms));
            TFileRow fromDateTime;
            fromDateTime.SetModified(QDateTime::fromMSecsSinceEpoch(ms));
            EXPECT_EQ(fromNumber.Text(COL_MODIFIED), fromDateTime.Text(COL_MODIFIED)) << zone << " " << ms;
            EXPECT_EQ(fromNumber.ModifiedKey, fromDateTime.ModifiedKey) << zone << " " << ms;
            EXPECT_TRUE(fromNumber.ModifiedKeyValid);
        }
        // Local midnight shows the date alone.
        const QDateTime midnight(QDate(2024, 3, 9), QTime(0, 0));
        TFileRow row;
        // The QDateTime is built inside the loop, so it means midnight in the zone just set and
        // gives a different number of milliseconds per zone.
        row.SetModified(std::optional<qint64>(midnight.toMSecsSinceEpoch()));
        EXPECT_EQ(row.Text(COL_MODIFIED), QLocale().toString(QDate(2024, 3, 9), QLocale::ShortFormat)) << zone;
    }
    // qgetenv returns a null array for an unset variable. Testing for null keeps "unset" apart
    // from "set but empty", so the environment ends up as it was.
    if (savedTz.isNull()) qunsetenv("TZ");
    else qputenv("TZ", savedTz);
    tzset();

    TFileRow unknown;
    // A time is set first, so that the nullopt has something to clear. Both the text and the valid
    // flag must go, or the row would keep the old date.
    unknown.SetModified(std::optional<qint64>(5000));
    unknown.SetModified(std::nullopt);
    EXPECT_EQ(unknown.Text(COL_MODIFIED), "");
    EXPECT_FALSE(unknown.ModifiedKeyValid);
}

TEST(FileListText, ReadRowFactsTakesTheTimeToTheMillisecond) {
    QTemporaryDir dir;
    QFile f(dir.filePath("dated.mp3"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is closed before its time is set, since a later write would replace that time.
    f.close();
    // The first entry is the access time, which UTIME_OMIT leaves alone. The second is the
    // modification time, whose 123456789 ns are cut to 123 ms in the facts.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(f.fileName()).constData(), times, 0), 0);
    const TFileFacts facts = ReadRowFacts(f.fileName());
    ASSERT_TRUE(facts.Modified.has_value());
    EXPECT_EQ(*facts.Modified, 1700000000123);
    // The sort key drops the milliseconds, 1700000000123 becoming 1700000000000, so that it agrees
    // with a text that shows whole seconds.
    EXPECT_EQ(MakeFileRow(f.fileName(), facts).ModifiedKey, 1700000000000);
}

TEST(FileListText, StripTrailingBackslash) {
    // In spite of the name, it is one trailing '/' that goes, and a backslash stays. Paths that do
    // not begin with '/' keep theirs, as do "/", "//" and a path ending in a drive such as "C:/".
    // Only one separator is taken: "/a/b//" becomes "/a/b/".
    const std::pair<const char*, const char*> cases[] = {
        {"/music/", "/music"}, {"/music", "/music"}, {"/", "/"},    {"//", "//"},      {"", ""},
        {"a/", "a/"},          {"/a/b//", "/a/b/"},  {"C:/", "C:/"}, {"/x:/", "/x:/"}, {"/music\\", "/music\\"},
    };
    for (const auto& [in, out] : cases) {
        // The QString and std::string overloads must agree on each case.
        EXPECT_EQ(StripTrailingBackslash(QString(in)), QString(out)) << in;
        EXPECT_EQ(StripTrailingBackslash(std::string(in)), std::string(out)) << in;
    }
}

TEST(FileListText, PathParts) {
    // The extension keeps its dot and its letter case. It starts at the last dot of the name, so a
    // dot in a folder's name does not count and a final dot is an extension by itself.
    EXPECT_EQ(ExtensionOf("song.MP3"), ".MP3");
    EXPECT_EQ(ExtensionOf("a.b.mp3"), ".mp3");
    EXPECT_EQ(ExtensionOf("noext"), "");
    EXPECT_EQ(ExtensionOf("/dir.x/noext"), "");
    EXPECT_EQ(ExtensionOf("dot."), ".");
    EXPECT_EQ(FileNameOf("/a/b/c.mp3"), "c.mp3");
    EXPECT_EQ(FilePathOf("/a/b/c.mp3"), "/a/b/");
    // The list takes MP3 files by the name's last extension in any case, and nothing else.
    const std::pair<const char*, bool> accepted[] = {{"/a/Song.MP3", true}, {"/a/.mp3", true},  {"x.mp3.bak", false},
                                                     {"/a.mp3/song", false}, {"x.mp3.", false}, {"mp3", false}};
    // "/a/.mp3" is taken because the whole name counts as the extension, and "mp3" is not because
    // it has no dot.
    for (const auto& [name, takes] : accepted) EXPECT_EQ(HasAcceptedExtension(name), takes) << name;

    const TFileRow row = Row("/Music/Rock/song.mp3");
    EXPECT_EQ(row.Caption, "song.mp3");
    // Folder() drops the separator that FilePathOf keeps, and GetItemPath puts it back between
    // folder and caption.
    EXPECT_EQ(row.Folder(), "/Music/Rock");
    EXPECT_EQ(row.Text(COL_TYPE), ".mp3");
    EXPECT_EQ(GetItemPath(row), "/Music/Rock/song.mp3");
    // A file in the root folder: the root keeps its separator, the path gets no second one.
    const TFileRow root = Row("/song.mp3");
    EXPECT_EQ(root.Folder(), "/");
    EXPECT_EQ(GetItemPath(root), "/song.mp3");
}

TEST(FileListText, MissingFileShowsMinusOneByte) {
    QTemporaryDir dir;
    // A missing file is reported through the facts themselves: size -1 and no modification time,
    // which the row turns into "-1 Byte" and an empty date.
    const TFileFacts facts = ReadRowFacts(dir.filePath("gone.mp3"));
    EXPECT_EQ(facts.Size, -1);
    const TFileRow row = MakeFileRow(dir.filePath("gone.mp3"), facts);
    EXPECT_EQ(row.Text(COL_SIZE), "-1 Byte");
    EXPECT_EQ(row.Text(COL_MODIFIED), "");
}

TEST(FileListText, AListedNameIsReadAsAnyOther) {
    // What the scan reads of a name it listed (one open, no stat) equals the careful read,
    // also when the name is by now gone or no regular file (a FIFO must not block).
    QTemporaryDir dir;
    const QString mp3 = dir.filePath("song.mp3");
    const QString shared = QString::fromUtf8(KLINGMARK_SHARED_DIR) + "/conformance/files";
    // Sorted by name, so that the same sample is copied on each run.
    const QStringList samples = QDir(shared).entryList({"*.mp3"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(samples.isEmpty());
    ASSERT_TRUE(QFile::copy(shared + "/" + samples.first(), mp3));
    const QString fifo = dir.filePath("pipe.mp3");
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a reader that
    // does not guard against it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {mp3, fifo, dir.filePath("gone.mp3")}) {
        const TFileFacts listed = ReadListedRowFacts(path), careful = ReadRowFacts(path);
        EXPECT_EQ(listed.Size, careful.Size) << path.toStdString();
        EXPECT_EQ(listed.Modified, careful.Modified) << path.toStdString();
        EXPECT_EQ(listed.Duration, careful.Duration) << path.toStdString();
        EXPECT_EQ(listed.Bitrate, careful.Bitrate) << path.toStdString();
        EXPECT_EQ(listed.Samplerate, careful.Samplerate) << path.toStdString();
        EXPECT_EQ(listed.ChannelMode, careful.ChannelMode) << path.toStdString();
    }
    // Two readers that both found nothing would also agree, so this makes sure the sample really
    // yielded stream facts.
    EXPECT_GT(ReadListedRowFacts(mp3).Bitrate, 0);
}

TEST(FileListText, FileWithoutStreamShowsFreshFacts) {
    QTemporaryDir dir;
    QFile f(dir.filePath("text.mp3"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An MPEG audio frame begins with a byte 0xFF, which this content does not have, so no stream
    // can be found.
    f.write(QByteArray(3000, 'x'));
    f.close();
    const TFileFacts facts = ReadRowFacts(f.fileName());
    EXPECT_EQ(facts.Size, 3000);
    TFileRow row = MakeFileRow(f.fileName(), facts);
    row.SetStreamFacts(facts);
    EXPECT_EQ(row.Text(COL_SIZE), SizeToStr(3000));
    // Without a stream the numbers read as zero and the channel text is that of mode 0. The size
    // still comes from the file.
    EXPECT_EQ(row.Text(COL_DURATION), "0:00");
    EXPECT_EQ(row.Text(COL_BITRATE), "0 KBit/Sec");
    EXPECT_EQ(row.Text(COL_SAMPLERATE), "0 Hz");
    EXPECT_EQ(row.Text(COL_CHANNELS), "Stereo");
}

TEST(FileListModel, DuplicateRule) {
    TFileListModel model(nullptr);
    // AddRow returns the index the row was given. FindFile returns such an index, or -1 when
    // nothing matches.
    EXPECT_EQ(model.AddRow(Row("/Music/Rock/song.mp3")), 0);
    EXPECT_EQ(model.AddRow(Row("/Music/Pop/song.mp3")), 1);

    struct Case {
        const char* Path;
        int Found;
    };
    const Case cases[] = {
        {"/Music/Rock/song.mp3", 0},
        {"/MUSIC/rock/song.mp3", 0},  // folder differs in letter case only
        {"/Music/Pop/song.mp3", 1},
        {"/Music/Rock/Song.mp3", -1},  // the name itself must match exactly
        {"/Music/Jazz/song.mp3", -1},
        {"/Music/Rock/song.mp3.bak", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(model.FindFile(c.Path), c.Found) << c.Path;
    // Folding is for ASCII letters only.
    model.AddRow(Row(QString::fromUtf8("/Musik/Übersee/a.mp3")));
    EXPECT_EQ(model.FindFile(QString::fromUtf8("/musik/Übersee/a.mp3")), 2);
    EXPECT_EQ(model.FindFile(QString::fromUtf8("/Musik/übersee/a.mp3")), -1);

    // A removed row no longer counts.
    EXPECT_TRUE(model.removeRows(0, 1));
    EXPECT_EQ(model.FindFile("/Music/Rock/song.mp3"), -1);
    EXPECT_EQ(model.FindFile("/Music/Pop/song.mp3"), 0);
    // Two rows are left, so row 5 does not exist. The request is refused, not cut down to fit.
    EXPECT_FALSE(model.removeRows(5, 1));

    model.Clear();
    EXPECT_EQ(model.FindFile("/Music/Pop/song.mp3"), -1);
    EXPECT_EQ(model.rowCount(), 0);
}
