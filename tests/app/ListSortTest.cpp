// Ordering of the file list: each column kind in both directions, header clicks, and rows
// added while the list is sorted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileListModel.h"
#include "ListSort.h"

namespace {

// A row whose column holds text; the other columns keep their defaults.
TFileRow RowWith(int column, const QString& text) {
    TFileRow row;
    // A fixed caption, so that rows built for another column do not differ in their name.
    row.Caption = "x.mp3";
    if (column == COL_NAME) row.Caption = text;
    else row.SubItems[column - 1] = text;
    // The numeric columns are compared by these keys, so they are derived once the text is in
    // place. Without a locale argument SizeKeyOf reads the decimal sign by the default locale,
    // which therefore has to match the text.
    row.SizeKey = SizeKeyOf(row.Text(COL_SIZE));
    row.DurationKey = NumberKeyOf(row.Text(COL_DURATION));
    row.BitrateKey = NumberKeyOf(row.Text(COL_BITRATE));
    row.SamplerateKey = NumberKeyOf(row.Text(COL_SAMPLERATE));
    return row;
}

// SetModified fills both the shown text and the key, so date rows need no separate key step.
TFileRow RowAt(const QDateTime& when) {
    TFileRow row;
    row.SetModified(when);
    return row;
}

// Reduces a comparison result to -1, 0 or 1, because only its sign matters to the sort.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Collects one column from top to bottom as the model holds the rows now, which makes the order
// itself comparable.
std::vector<QString> Column(const TFileListModel& model, int column) {
    std::vector<QString> texts;
    for (int i = 0; i < model.Count(); ++i) texts.push_back(model.Row(i).Text(column));
    return texts;
}

}  // namespace

TEST(ListSort, EachColumnKindInBothDirections) {
    // The size texts below use a decimal comma, so German must be the default before the first row
    // and its keys are built.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        int Column;
        const char* Smaller;
        const char* Larger;
    };
    // Most numeric pairs would come out wrong if compared as text: "9:59" would follow "10:00",
    // but their keys are 959 and 1000. "garbage" has key 0 and so goes before "0:01" with key 1.
    const Case cases[] = {
        {COL_SIZE, "1023 Byte", "1,00 KB"},
        {COL_SIZE, "1,50 KB", "1,57 KB"},
        {COL_SIZE, "900,00 KB", "1,00 MB"},
        {COL_SIZE, "1023,00 MB", "1,00 GB"},
        {COL_SIZE, "-1 Byte", "0 Byte"},
        {COL_BITRATE, "40 KBit/Sec", "48 KBit/Sec"},
        {COL_BITRATE, "96 KBit/Sec", "128 KBit/Sec"},
        {COL_SAMPLERATE, "8000 Hz", "44100 Hz"},
        {COL_SAMPLERATE, "44100 Hz", "48000 Hz"},
        {COL_DURATION, "9:59", "10:00"},
        {COL_DURATION, "10:00", "75:12"},
        {COL_DURATION, "garbage", "0:01"},
        {COL_NAME, "a.mp3", "B.mp3"},
        {COL_NAME, "B.mp3", "c.mp3"},
        {COL_NAME, "z.mp3", "\xC3\x84.mp3"},  // Ä after every ASCII letter
        {COL_NAME, "ab", "abc"},
        {COL_NAME, "z.mp3", "_.mp3"},  // letters fold to upper case, which sorts before "_"
        {COL_CHANNELS, "Dual-Mono", "Mono"},
        {COL_CHANNELS, "Mono", "Stereo"},
        {COL_TYPE, ".mp3", ".MP4"},
        {COL_FOLDER, "/music", "/music/a"},
    };
    for (const Case& c : cases) {
        const TFileRow small = RowWith(c.Column, QString::fromUtf8(c.Smaller));
        const TFileRow large = RowWith(c.Column, QString::fromUtf8(c.Larger));
        const std::string what = std::string(c.Smaller) + " < " + c.Larger;
        EXPECT_EQ(Sign(ListView1Compare(small, large, c.Column, SI_ASCENDING)), -1) << what;
        EXPECT_EQ(Sign(ListView1Compare(large, small, c.Column, SI_ASCENDING)), 1) << what;
        EXPECT_EQ(Sign(ListView1Compare(small, large, c.Column, SI_DESCENDING)), 1) << what;
        // Without a direction any two rows count as equal, so a sort has nothing to act on.
        EXPECT_EQ(ListView1Compare(small, large, c.Column, SI_NONE), 0) << what;
        EXPECT_EQ(ListView1Compare(small, small, c.Column, SI_ASCENDING), 0) << what;
    }
    EXPECT_EQ(ListView1Compare(RowWith(COL_NAME, "ABC"), RowWith(COL_NAME, "abc"), COL_NAME, SI_ASCENDING), 0);
    // The default locale is shared by the whole process. The checks above are EXPECTs, which do
    // not leave the test on failure, so this line is still reached.
    QLocale::setDefault(QLocale::c());
}

TEST(ListSort, DatesInBothDirections) {
    const QDateTime early(QDate(2023, 12, 31), QTime(23, 59, 59));
    const QDateTime late(QDate(2024, 1, 1), QTime(0, 0, 0));
    // The two moments are one second apart across the new year. Compared as day-first texts, the
    // 31st would come after the 1st.
    EXPECT_EQ(ListView1Compare(RowAt(early), RowAt(late), COL_MODIFIED, SI_ASCENDING), -1);
    EXPECT_EQ(ListView1Compare(RowAt(early), RowAt(late), COL_MODIFIED, SI_DESCENDING), 1);
    // The text shows whole seconds: what differs below a second compares equal.
    EXPECT_EQ(ListView1Compare(RowAt(early), RowAt(early.addMSecs(400)), COL_MODIFIED, SI_ASCENDING), 0);
    // Years far apart keep their order whatever the date format abbreviates.
    const QDateTime old(QDate(1999, 6, 1), QTime(12, 0, 0));
    EXPECT_EQ(ListView1Compare(RowAt(old), RowAt(late), COL_MODIFIED, SI_ASCENDING), -1);
}

TEST(ListSort, KeysOfTexts) {
    const QLocale german(QLocale::German, QLocale::Germany);
    // 1.5 * 1024 = 1536. The locale has to be the one that wrote the text, as the decimal sign is
    // part of the number.
    EXPECT_EQ(SizeKeyOf("1,50 KB", german), 1536);
    EXPECT_EQ(SizeKeyOf("1.50 KB", QLocale::c()), 1536);
    EXPECT_EQ(SizeKeyOf("2,00 MB", german), 2097152);
    EXPECT_EQ(SizeKeyOf("1,00 TB", german), 1);  // an unknown unit counts as 1
    EXPECT_EQ(SizeKeyOf("abc KB", german), 0);
    // Separators are dropped and the digits read as one number, so 3:07 gives 307, not 187
    // seconds. The order is still right because the seconds take two digits.
    EXPECT_EQ(NumberKeyOf("3:07"), 307);
    EXPECT_EQ(NumberKeyOf("12:05"), 1205);
    EXPECT_EQ(NumberKeyOf("1,411 KBit/Sec"), 1411);
    EXPECT_EQ(NumberKeyOf("x Hz"), 0);
}

// Starts each test with four rows in no particular order and no column chosen for sorting.
class ListSortModel : public testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"3:07", "0:59", "12:05", "1:00"}) model.AddRow(RowWith(COL_DURATION, t));
    }
    TFileListModel model{nullptr};
};

TEST_F(ListSortModel, HeaderClicksSortAndReverse) {
    EXPECT_THAT(Column(model, COL_DURATION), testing::ElementsAre("3:07", "0:59", "12:05", "1:00"));
    // The first click on a column without an indicator sorts ascending, and further clicks turn
    // the direction round.
    model.ColumnClick(COL_DURATION);
    EXPECT_EQ(model.Indicator(COL_DURATION), SI_ASCENDING);
    EXPECT_THAT(Column(model, COL_DURATION), testing::ElementsAre("0:59", "1:00", "3:07", "12:05"));
    model.ColumnClick(COL_DURATION);
    EXPECT_EQ(model.Indicator(COL_DURATION), SI_DESCENDING);
    EXPECT_THAT(Column(model, COL_DURATION), testing::ElementsAre("12:05", "3:07", "1:00", "0:59"));
    model.ColumnClick(COL_DURATION);
    EXPECT_EQ(model.Indicator(COL_DURATION), SI_ASCENDING);
    EXPECT_THAT(Column(model, COL_DURATION), testing::ElementsAre("0:59", "1:00", "3:07", "12:05"));

    // Another column: only it keeps an indicator, and it sorts ascending.
    model.ColumnClick(COL_DURATION);
    model.ColumnClick(COL_NAME);
    EXPECT_EQ(model.Indicator(COL_DURATION), SI_NONE);
    EXPECT_EQ(model.Indicator(COL_NAME), SI_ASCENDING);
    EXPECT_EQ(model.SortColumn(), COL_NAME);
}

TEST_F(ListSortModel, RestoredIndicatorAloneDoesNotSort) {
    // A restored indicator is only an arrow. Until a click picks the sort column, Resort leaves
    // the rows alone and a new row goes to the end.
    model.SetIndicator(COL_DURATION, SI_DESCENDING);
    model.Resort();
    EXPECT_THAT(Column(model, COL_DURATION), testing::ElementsAre("3:07", "0:59", "12:05", "1:00"));
    model.AddRow(RowWith(COL_DURATION, "0:01"));
    EXPECT_EQ(Column(model, COL_DURATION).back(), "0:01");
    // The first click sorts ascending.
    model.ColumnClick(COL_DURATION);
    EXPECT_THAT(Column(model, COL_DURATION), testing::ElementsAre("0:01", "0:59", "1:00", "3:07", "12:05"));
}

TEST_F(ListSortModel, RestoredAscendingIndicatorFirstClickSortsDescending) {
    model.SetIndicator(COL_DURATION, SI_ASCENDING);
    model.ColumnClick(COL_DURATION);
    // Sorted by the advanced (descending) indicator before the list sets its own arrow.
    EXPECT_THAT(Column(model, COL_DURATION), testing::ElementsAre("12:05", "3:07", "1:00", "0:59"));
    EXPECT_EQ(model.Indicator(COL_DURATION), SI_ASCENDING);
    // The arrow moves on from ascending to descending. The rows are in that order already, so this
    // time only the indicator changes.
    model.ColumnClick(COL_DURATION);
    EXPECT_THAT(Column(model, COL_DURATION), testing::ElementsAre("12:05", "3:07", "1:00", "0:59"));
    EXPECT_EQ(model.Indicator(COL_DURATION), SI_DESCENDING);
}

TEST_F(ListSortModel, AddedRowsTakeTheirPlace) {
    model.ColumnClick(COL_DURATION);
    model.ColumnClick(COL_DURATION);  // descending
    // Keys run 1205, 307, 100, 59 from the top. 200 belongs between 307 and 100, which is index 2.
    EXPECT_EQ(model.AddRow(RowWith(COL_DURATION, "2:00")), 2);
    EXPECT_EQ(model.AddRow(RowWith(COL_DURATION, "99:00")), 0);
    // Six rows are in place by now and 0:00 is smaller than all of them, so it goes to index 6,
    // the end.
    EXPECT_EQ(model.AddRow(RowWith(COL_DURATION, "0:00")), 6);
    // Equal rows keep the order they came in.
    TFileRow twin = RowWith(COL_DURATION, "2:00");
    twin.Caption = "twin.mp3";
    // The row put in at 2 moved to 3 when 99:00 went in above it. The twin has the same key and
    // goes behind it, at 4.
    EXPECT_EQ(model.AddRow(twin), 4);
    EXPECT_EQ(model.Row(4).Caption, "twin.mp3");
    EXPECT_THAT(Column(model, COL_DURATION),
                testing::ElementsAre("99:00", "12:05", "3:07", "2:00", "2:00", "1:00", "0:59", "0:00"));
}
