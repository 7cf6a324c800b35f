// The settings file: what the window writes, what it reads back, and bad values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "SettingsFile.h"

namespace {

// Every column width here lies within the restore limits, for example 90 under 100 for column 1
// and 110 under 120 for column 2, so a round trip must return the widths unclamped. Lastdir3 alone
// ends in a separator, which shows where the written and the applied folder differ.
TWindowSettings Sample() {
    TWindowSettings s;
    s.Top = 12;
    s.Left = 34;
    s.Width = 900;
    s.Height = 700;
    s.Lastdir1 = "/music/rock";
    s.Lastdir2 = "/pics/in";
    s.Lastdir3 = "/pics/out/";
    s.Lastdir4 = "/music/rock";
    s.Lastdir5 = "/music/single";
    s.Splpos = 410;
    s.Subfolder = true;
    s.Sortcolum = 5;
    s.Sortindicator = 2;
    s.ColumnWidths = {300, 90, 110, 60, 200, 81, 82, 83, 84};
    return s;
}

}  // namespace

TEST(SettingsFile, WritesKeysInOrderAndReadsThemBack) {
    // ElementsAre pins the exact text and order of the lines, including the key spellings splpos
    // and Sortcolum. Renaming a key in the writer fails here even if the reader is changed along
    // with it.
    const QStringList lines = WriteWindowSettings(Sample());
    EXPECT_THAT(lines, testing::ElementsAre("Top=12", "Left=34", "Width=900", "Height=700", "Lastdir1=/music/rock",
                                            "Lastdir2=/pics/in", "Lastdir3=/pics/out/", "Lastdir4=/music/rock",
                                            "Lastdir5=/music/single", "splpos=410", "Subfolder=True", "Sortcolum=5",
                                            "Sortindicator=2", "Col0=300", "Col1=90", "Col2=110", "Col3=60",
                                            "Col4=200", "Col5=81", "Col6=82", "Col7=83", "Col8=84"));

    QTemporaryDir dir;
    const QString path = dir.filePath("klingmark.ini");
    TSettingsFile(lines).Save(path);
    // A second, empty object does the loading, so the values can only come from the file on disk.
    TSettingsFile file;
    ASSERT_TRUE(file.Load(path));
    // The 9 is the number of columns to restore, and the result holds that many widths even where
    // Col lines are absent.
    const TSettingsResult read = ReadWindowSettings(file, 9);
    const TWindowSettings& s = read.Settings;
    EXPECT_TRUE(read.Problem.isEmpty());
    EXPECT_EQ(s.Top, 12);
    EXPECT_EQ(s.Left, 34);
    EXPECT_EQ(s.Width, 900);
    EXPECT_EQ(s.Height, 700);
    EXPECT_EQ(s.Lastdir1, "/music/rock");
    EXPECT_EQ(s.Lastdir3, "/pics/out");  // stored with its separator, applied without
    EXPECT_EQ(s.Lastdir5, "/music/single");
    EXPECT_EQ(s.Splpos, 410);
    EXPECT_TRUE(s.Subfolder);
    EXPECT_EQ(s.Sortcolum, 5);
    EXPECT_EQ(s.Sortindicator, 2);
    // Column 1 may be at most 100 wide when restored.
    EXPECT_THAT(s.ColumnWidths, testing::ElementsAre(300, 90, 110, 60, 200, 81, 82, 83, 84));
}

TEST(SettingsFile, SortLinesOnlyWithAnIndicatorAndEmptyDialogFolders) {
    TWindowSettings s;
    s.ColumnWidths = {500, 100};
    const QStringList lines = WriteWindowSettings(s);
    // One search covers both Sortcolum and Sortindicator, as neither may be written for default
    // settings. An empty folder, by contrast, still gets its line with nothing after the equals
    // sign.
    EXPECT_FALSE(lines.join('\n').contains("Sort"));
    EXPECT_TRUE(lines.contains("Lastdir3="));
    EXPECT_TRUE(lines.contains("Subfolder=False"));
    // The Col lines come last and follow the length of ColumnWidths: two widths end at Col1.
    EXPECT_EQ(lines.last(), "Col1=100");
}

TEST(SettingsFile, KeysIgnoreCaseAndTheFirstLineWins) {
    // Lines without a usable key are skipped without spoiling the rest. A line splits at its first
    // equals sign, so "x=y=z" gives key x and value "y=z".
    const TSettingsFile file(QStringList{"junk line", "[Section]", "TOP=5", "top=6", "Lastdir1=/a/b/", "x=y=z",
                                         "Width=", "Height=abc", "Left= 42"});
    EXPECT_EQ(file.IntValue("Top", 110), 5);
    EXPECT_EQ(file.FolderValue("lastdir1"), "/a/b");
    EXPECT_EQ(file.Value("x"), QString("y=z"));
    // The second argument is the fallback, used for an empty value as well as for one that is no
    // number. A blank before the digits is accepted, so "Left= 42" gives 42.
    EXPECT_EQ(file.IntValue("Width", 1173), 1173);
    EXPECT_EQ(file.IntValue("Height", 867), 867);
    EXPECT_EQ(file.IntValue("Left", 283), 42);
    EXPECT_FALSE(file.Value("Missing").has_value());
}

TEST(SettingsFile, DefaultsAndColumnLimits) {
    const TSettingsResult read = ReadWindowSettings(TSettingsFile(QStringList{"Subfolder=False", "Col1=250", "Col2=121", "Col3=20", "Col8=x"}), 9);
    const TWindowSettings& s = read.Settings;
    EXPECT_EQ(s.Top, 110);
    EXPECT_EQ(s.Left, 283);
    EXPECT_EQ(s.Width, 1173);
    EXPECT_EQ(s.Height, 867);
    EXPECT_EQ(s.Splpos, 328);
    EXPECT_EQ(s.Sortcolum, -1);
    EXPECT_EQ(s.Sortindicator, -1);
    // Too wide a column is cut to its limit, not reset to its default: Col1 goes from 250 to 100
    // and Col2 from 121 to 120. Col3 keeps its 20, while the unreadable Col8 takes the default of
    // 80.
    EXPECT_THAT(s.ColumnWidths, testing::ElementsAre(500, 100, 120, 20, 80, 80, 80, 80, 80));
}

TEST(SettingsFile, SubfolderValues) {
    struct Case {
        QStringList Lines;
        bool Checked;
        bool Reported;
    };
    // Words match in either case and nonzero numbers, -1 included, count as checked. Another word,
    // an empty value or a missing line leaves the box unchecked and is reported.
    const Case cases[] = {
        {{"Subfolder=True"}, true, false},   {{"Subfolder=fALSE"}, false, false}, {{"Subfolder=TRUE"}, true, false},
        {{"Subfolder=0"}, false, false},     {{"Subfolder=1"}, true, false},      {{"Subfolder=-1"}, true, false},
        {{"Subfolder=yes"}, false, true},    {{"Subfolder="}, false, true},       {{"Top=1"}, false, true},
    };
    for (const Case& c : cases) {
        const TSettingsResult read = ReadWindowSettings(TSettingsFile(c.Lines), 9);
        EXPECT_EQ(read.Settings.Subfolder, c.Checked) << c.Lines.join(',').toStdString();
        EXPECT_EQ(!read.Problem.isEmpty(), c.Reported) << c.Lines.join(',').toStdString();
        if (c.Reported) {
            EXPECT_TRUE(read.Problem.contains("Subfolder"));
        }
    }
}

TEST(SettingsFile, SaveFailsLoudlyInAMissingFolder) {
    QTemporaryDir dir;
    // Save doesn't create missing parent folders but throws. Load answers a missing file with
    // false, so callers must handle the two differently.
    EXPECT_THROW(TSettingsFile(QStringList{"Top=1"}).Save(dir.filePath("no/such/folder/k.ini")), std::runtime_error);
    TSettingsFile file;
    EXPECT_FALSE(file.Load(dir.filePath("missing.ini")));
}

TEST(SettingsFile, ReadsWindowsLineEndingsAndUtf8) {
    QTemporaryDir dir;
    QFile f(dir.filePath("k.ini"));
    // Opened without the Text flag, so the bytes reach the disk exactly as given, carriage returns
    // included.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Top=7\r\nLastdir1=/Musik/Übersee/\r\n");
    // Closing flushes the buffered bytes; Load opens the file by name and could otherwise find it
    // empty.
    f.close();
    TSettingsFile file;
    ASSERT_TRUE(file.Load(f.fileName()));
    EXPECT_EQ(file.IntValue("Top", 0), 7);
    EXPECT_EQ(file.FolderValue("Lastdir1"), QString::fromUtf8("/Musik/Übersee"));
}

TEST(SettingsFile, DateColumnTakesTheWidthItsTextsNeed) {
    const TSettingsFile noWidths(QStringList{"Subfolder=False"});
    // The third argument is the width the date texts need. With no Col2 line it becomes the
    // column's width; left out, the default of 90 applies.
    EXPECT_EQ(ReadWindowSettings(noWidths, 9, 134).Settings.ColumnWidths[2], 134);
    EXPECT_EQ(ReadWindowSettings(noWidths, 9).Settings.ColumnWidths[2], 90);
    // A wider date text widens the column's limit; a narrower one keeps the usual limit.
    const TSettingsFile wide(QStringList{"Subfolder=False", "Col2=200"});
    EXPECT_EQ(ReadWindowSettings(wide, 9, 134).Settings.ColumnWidths[2], 134);
    // The limit is the larger of 120 and the needed width, so a stored 200 is cut to 134 when 134
    // is needed, but to 120 when only 100 is.
    EXPECT_EQ(ReadWindowSettings(wide, 9, 100).Settings.ColumnWidths[2], 120);
}

TEST(SettingsFile, WindowIsKeptOnAScreen) {
    // Two screens side by side; the right one is smaller and starts below a panel.
    const QList<QRect> screens{QRect(0, 0, 1920, 1050), QRect(1920, 30, 1280, 994)};
    struct Case {
        QRect Wanted;
        QRect Expected;
        const char* Why;
    };
    // A window that must move goes only as far as needed to fit. The fifth one overlaps just the
    // right screen, which ends at x 3200 and y 1024, so 3200 - 800 = 2400 and 1024 - 600 = 424.
    // The sixth has its centre at x 2000, past the border at 1920, so it is moved to that screen's
    // left and top edges.
    const Case cases[] = {
        {{283, 110, 1173, 867}, {283, 110, 1173, 867}, "fits: unchanged"},
        {{2000, 100, 1000, 700}, {2000, 100, 1000, 700}, "on the second screen: unchanged"},
        {{5000, 3000, 1000, 700}, {920, 350, 1000, 700}, "on no screen: onto the primary one"},
        {{-500, -300, 3000, 2000}, {0, 0, 1920, 1050}, "too big: shrunk to the screen"},
        {{3000, 900, 800, 600}, {2400, 424, 800, 600}, "mostly outside: onto the screen it overlaps"},
        {{1800, 0, 400, 300}, {1920, 30, 400, 300}, "centre on the second screen, top above its area"},
    };
    // The last argument is the index of the primary screen, which takes windows that touch no
    // screen.
    for (const Case& c : cases) EXPECT_EQ(ClampToScreens(c.Wanted, screens, 0), c.Expected) << c.Why;
    EXPECT_EQ(ClampToScreens(QRect(5000, 3000, 400, 300), screens, 1), QRect(2800, 724, 400, 300)) << "primary on the right";
    // With an empty list the index 0 points at nothing, so the wanted rectangle must come back
    // before the list is accessed.
    EXPECT_EQ(ClampToScreens(QRect(5000, 3000, 400, 300), {}, 0), QRect(5000, 3000, 400, 300)) << "no screen known";
}
