// The main window offscreen, with real temporary folders: start-up with and without a
// settings file, scans, refresh, abort, and the status texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Application.h"
#include "SettingsFile.h"
#include "MainWindow.h"

namespace {

// The shared sample files live beside the checkout.
const QString Corpus = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../../shared/corpus/";
// 3.77 s of 32 kbit/s joint stereo at 44100 Hz (mutagen agrees).
const QString Silence = Corpus + "mutagen/silence-44-s.mp3";

// The fixture owns two temporary folders, one for the settings file and one for music, and a
// window that does not exist until Start. A test puts its files and its ini file in place first,
// then calls Start. googletest builds a fresh fixture for each test, so no rows, files or settings
// carry over from one test to the next.
class Window : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing sample file
        // shows up here instead of as wrong row counts later on.
        ASSERT_TRUE(settings.isValid() && music.isValid());
        ASSERT_TRUE(QFile::exists(Silence)) << Silence.toStdString();
    }
    // Destroys the window even when a failed ASSERT left the test body early, while both temporary
    // folders still exist. After Close the pointer is null already and this does nothing.
    void TearDown() override { form.reset(); }

    // Call this before Start, which hands the settings folder to the window. It replaces the whole
    // file, so a test that starts the window several times writes its lines anew each time. The
    // file is named after the test program, since the name is taken from the running executable.
    void WriteSettings(const QStringList& lines) {
        QFile f(settings.filePath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines.join('\n').toUtf8());
    }
    // Has to build the same name as WriteSettings: one writes what the window reads, the other
    // finds what the window wrote on closing.
    QString SettingsFile() const {
        return settings.filePath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".ini");
    }

    void Start() {
        // The second argument sends the settings into the temporary folder. A test that starts the
        // window repeatedly calls Close in between, so that the old window has saved and is gone
        // before the next one reads.
        form = std::make_unique<TForm1>(nullptr, settings.path());
        form->show();
        // The start-up scan comes first (200 ms after start), so that it does not clear
        // the list of a scan the test starts.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !form->Timer1->isActive(); }, 3000));
    }
    // close() comes first because it runs the window's own closing steps, and those write the
    // settings file that tests load afterwards. Destroying the form alone, as TearDown does, is no
    // substitute. From here until the next Start, form is null.
    void Close() {
        form->close();
        form.reset();
    }

    // A file in the music folder: a copy of a corpus file, or bytes of no stream.
    QString Put(const QString& relative, const QString& source = Silence) {
        const QString path = music.filePath(relative);
        // Creates the missing folders in between, so that "sub/deeper/e.mp3" works in an empty
        // music folder.
        QDir().mkpath(QFileInfo(path).path());
        // Passing "" as the source gives a file with nine bytes of text under whatever name was
        // asked for. It has no audio stream but is listed by its extension all the same, which
        // makes it cheap filler for scans of many files.
        if (source.isEmpty()) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("not audio");
        } else {
            // QFile::copy does not overwrite: if the target exists already, the old file stays and
            // its path is still returned.
            QFile::copy(source, path);
        }
        return path;
    }

    bool WaitForScanEnd(int ms = 20000) {
        // qWaitFor handles events while it polls, so rows posted to the window can arrive during
        // the wait. A plain sleep would block them. The result is false when the time runs out,
        // and callers wrap it in ASSERT_TRUE.
        return QTest::qWaitFor([this] { return !form->SearchFiles1->Running(); }, ms);
    }

    std::vector<QString> Captions() const {
        // The names come in the order of the list, so comparing with ElementsAre checks the
        // sorting too. Folders are not part of it: two files called b.mp3 in different folders
        // look alike here.
        std::vector<QString> names;
        for (int i = 0; i < form->FileList->Count(); ++i) names.push_back(form->FileList->Row(i).Caption);
        return names;
    }

    // Goes straight to the handler that runs when a folder is accepted, without typing or a
    // dialog, and returns when the scan is over. The ASSERT leaves only this helper, so after a
    // timeout the test body goes on.
    void Scan(const QString& folder) {
        QString f = folder;
        form->DirectoryEdit1AcceptDirectory(f);
        ASSERT_TRUE(WaitForScanEnd());
    }

    // Slows every file of a scan down, so that something can happen in the middle of it.
    void SlowScan(int ms) {
        // The delay is captured by value because the function is stored and called long after
        // SlowScan has returned. It stays in place for later scans of the same window. Set it
        // before the scan starts.
        form->SearchFiles1->FactsReader = [ms](const QString& path) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return ReadRowFacts(path);
        };
    }

    // Members are destroyed in reverse order, so the form, declared last, goes before the folders
    // it reads from and writes to.
    QTemporaryDir settings;
    QTemporaryDir music;
    std::unique_ptr<TForm1> form;
};

}  // namespace

// With no settings file the window must come up at its design values, and closing it must write a
// complete file. The numbers here are those of the design, so a change of the layout has to be
// repeated in this test.
TEST_F(Window, DesignAtFirstStart) {
    Start();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Klingmark V. " KLINGMARK_VERSION));
    EXPECT_EQ(form->size(), QSize(1218, 879));
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button4->isEnabled());
    EXPECT_FALSE(form->Button5->isEnabled());
    EXPECT_TRUE(form->Button3->isEnabled());
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_EQ(form->Panel1->height(), 50);
    EXPECT_EQ(form->PairSplitter1->sizes().value(0), 328);
    EXPECT_EQ(form->DirectoryEdit1->x(), 328);  // the tool bar follows the divider
    EXPECT_EQ(form->StatusPanels[0]->width(), 250);
    EXPECT_GE(form->StatusPanels[1]->width(), 500);  // the rest of the bar
    // The date column holds a date and time of this desktop's format.
    const QString date = DateTimeText(QDate(2028, 12, 28), QTime(20, 48, 58));
    EXPECT_GT(form->ListView1->header()->sectionSize(COL_MODIFIED), form->ListView1->fontMetrics().horizontalAdvance(date));
    for (const char* name : {"Form1", "Panel1", "Button1", "DirectoryEdit1", "CheckBox1", "Button3", "Button4",
                             "Button5", "PairSplitter1", "StatusBar1", "Timer1", "ListView1", "PopupMenu2",
                             "MenuItem6", "MenuItem7", "SearchFiles1"}) {
        // findChild looks only below the form, so the form's own name is compared separately.
        // Without that, "Form1" would not be found.
        const bool found = form->objectName() == name || form->findChild<QObject*>(name) != nullptr;
        EXPECT_TRUE(found) << name;
    }
    QStringList captions;
    for (int c = 0; c < COL_COUNT; ++c) captions << form->FileList->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_THAT(captions, testing::ElementsAre("Dateiname", QString::fromUtf8("Größe"), QString::fromUtf8("Geändert"),
                                               "Typ", "Ordner", "Dauer", "BitRate", "Samplerate", "Chanal"));

    // The start-up scan asks for an empty folder: nothing starts, and the status bar says
    // that no folder is chosen instead of claiming a search.
    EXPECT_EQ(form->PanelText(0), QString::fromUtf8("Kein Ordner gewählt"));
    EXPECT_EQ(form->SearchRunning, 0);

    Close();
    TSettingsFile file;
    ASSERT_TRUE(file.Load(SettingsFile()));
    QStringList keys;
    // Only the part before the first '=' is kept, because the test is about which keys are written
    // and in which order. Sortcolum and Sortindicator are absent: nothing has been sorted in this
    // run.
    for (const QString& line : file.Lines()) keys << line.section('=', 0, 0);
    EXPECT_THAT(keys, testing::ElementsAre("Top", "Left", "Width", "Height", "Lastdir1", "Lastdir2", "Lastdir3",
                                           "Lastdir4", "Lastdir5", "splpos", "Subfolder", "Col0", "Col1", "Col2",
                                           "Col3", "Col4", "Col5", "Col6", "Col7", "Col8"));
    EXPECT_EQ(file.Value("Subfolder"), QString("False"));
    // The fallback of 0 would show up if the key were missing, so 300 proves that the width was
    // really written.
    EXPECT_EQ(file.IntValue("Col0", 0), 300);
}

TEST_F(Window, SettingsRoundTrip) {
    Put("a.mp3");
    const QString folder = music.path();
    // The values are picked to be told apart from the defaults and to hit the edges: Lastdir1 ends
    // in a slash while Lastdir4 does not, Col1=250 is above what that column allows, and Col2 and
    // Col4 to Col7 are left out.
    WriteSettings({"Top=40", "Left=50", "Width=1000", "Height=700", "Lastdir1=" + folder + "/",
                   "Lastdir3=/tmp/pics/", "Lastdir4=" + folder, "Lastdir5=/tmp/single", "splpos=400",
                   "Subfolder=True", "Sortcolum=5", "Sortindicator=2", "Col0=250", "Col1=250", "Col3=20", "Col8=33"});
    Start();
    EXPECT_EQ(form->size(), QSize(1000, 700));
    EXPECT_EQ(form->PairSplitter1->sizes().value(0), 400);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    // The slash at the end of Lastdir1 is gone: the field shows the plain folder, and the same
    // form is saved again on closing.
    EXPECT_EQ(form->DirectoryEdit1->Text(), folder);
    EXPECT_EQ(form->StartFolder, folder);
    EXPECT_EQ(form->SavePictureDialog1.InitialDir, "/tmp/pics");
    EXPECT_EQ(form->OpenDialog1.InitialDir, "/tmp/single");
    QHeaderView* header = form->ListView1->header();
    EXPECT_EQ(header->sectionSize(0), 250);
    EXPECT_EQ(header->sectionSize(1), 100);  // cut to the column's maximum
    EXPECT_EQ(header->sectionSize(3), 20);
    EXPECT_EQ(header->sectionSize(8), 33);
    // Sortcolum counts columns from 0, so 5 is the sixth one, the duration. Sortindicator=2 stands
    // for descending.
    EXPECT_EQ(header->sortIndicatorSection(), COL_DURATION);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(form->FileList->SortColumn(), COL_DURATION);  // and the order with it
    EXPECT_EQ(form->FileList->ColumnAlignment(COL_TYPE), Qt::AlignCenter);
    EXPECT_TRUE(form->PanelText(1).isEmpty());

    // The start-up scan runs 200 ms after start.
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->FileList->Count() == 1 && !form->SearchFiles1->Running(); }, 5000));
    // Setting the file names stands in for a user who picked files in the two picture dialogs. On
    // closing, the folders of these names are saved, as Lastdir3 for the save dialog and Lastdir2
    // for the open dialog.
    form->SavePictureDialog1.FileName = "/tmp/pics/cover.jpg";
    form->OpenPictureDialog1.FileName = "/tmp/in/cover.png";
    Close();

    TSettingsFile file;
    ASSERT_TRUE(file.Load(SettingsFile()));
    EXPECT_EQ(file.Value("Lastdir1"), folder);
    EXPECT_EQ(file.Value("Lastdir4"), folder);
    EXPECT_EQ(file.Value("Lastdir2"), QString("/tmp/in"));
    // This folder is written with a slash at the end, while Lastdir2 above is written without one.
    // Reading copes with the slash, as the InitialDir check before shows.
    EXPECT_EQ(file.Value("Lastdir3"), QString("/tmp/pics/"));
    EXPECT_EQ(file.Value("Lastdir5"), QString("/tmp/single"));  // not used this time: kept
    EXPECT_EQ(file.Value("Subfolder"), QString("True"));
    EXPECT_EQ(file.Value("Sortcolum"), QString("5"));
    EXPECT_EQ(file.Value("Sortindicator"), QString("2"));
    EXPECT_EQ(file.IntValue("Width", 0), 1000);
    EXPECT_EQ(file.IntValue("splpos", 0), 400);
    // The width that was cut to 100 is what gets saved, not the 250 that was read.
    EXPECT_EQ(file.IntValue("Col1", 0), 100);
}

TEST_F(Window, BadOrMissingSubfolderStillStartsUp) {
    Put("a.mp3");
    // Two rounds, one with a value that is neither True nor False and one with no such line at
    // all. Both must leave the box unchecked and put a message naming the key into panel 1.
    for (const QString& subfolder : {QString("Subfolder=vielleicht"), QString()}) {
        QStringList lines = {"Width=1200", "Lastdir1=" + music.path(), "Lastdir4=" + music.path(), "splpos=380",
                             "Sortcolum=2", "Sortindicator=1", "Col0=222"};
        // Index 3 puts the line right before splpos. The divider, sort and column keys then come
        // after the bad one, so the checks below show that reading goes on past it.
        if (!subfolder.isEmpty()) lines.insert(3, subfolder);
        // Needed in each round, because Close at the end of the previous one wrote the window's
        // own settings over this file.
        WriteSettings(lines);
        Start();
        EXPECT_FALSE(form->CheckBox1->isChecked());
        EXPECT_TRUE(form->PanelText(1).contains("Subfolder")) << form->PanelText(1).toStdString();
        // The keys after Subfolder still apply, the pane is laid out, the start-up scan runs.
        EXPECT_EQ(form->ListView1->header()->sectionSize(0), 222);
        EXPECT_EQ(form->ListView1->header()->sortIndicatorSection(), COL_MODIFIED);
        EXPECT_EQ(form->DirectoryEdit1->x(), 380);
        ASSERT_TRUE(QTest::qWaitFor([this] { return form->FileList->Count() == 1 && !form->SearchFiles1->Running(); }, 5000));
        EXPECT_EQ(form->PanelText(0), "Suche beendet. 1 gefunden");
        // The check box has its handler: a click scans again, with subfolders.
        Put("sub/b.mp3");
        form->CheckBox1->click();
        ASSERT_TRUE(WaitForScanEnd());
        EXPECT_EQ(form->FileList->Count(), 2);
        Close();
        // The music folder outlives the window, so the extra file is removed to give the next
        // round the same start with one file.
        QFile::remove(music.filePath("sub/b.mp3"));
    }
}

TEST_F(Window, ScanListsMp3FilesWithTheirFacts) {
    // The default locale belongs to the whole process and affects how sizes are written out. It is
    // put back to the C locale at the end of the test for the sake of the tests that follow.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Put("a.mp3");
    // The extension in capitals checks that the filter ignores case while the type column shows
    // the extension as the file has it. The c.txt below is real audio under another extension and
    // must not be listed.
    Put("b.MP3", Corpus + "mutagen/no-tags.mp3");
    Put("c.txt");
    Put("sub/d.mp3", "");
    Put("sub/deeper/e.mp3");
    Start();
    Scan(music.path());
    EXPECT_THAT(Captions(), testing::ElementsAre("a.mp3", "b.MP3"));
    EXPECT_EQ(form->PanelText(0), "Suche beendet. 2 gefunden");
    const TFileRow& a = form->FileList->Row(0);
    EXPECT_EQ(a.Text(COL_TYPE), ".mp3");
    EXPECT_EQ(form->FileList->Row(1).Text(COL_TYPE), ".MP3");
    EXPECT_EQ(a.Folder(), music.path());
    // The expected text is made by the same helper the application offers, so this checks which
    // size is shown and not how it is formatted.
    EXPECT_EQ(a.Text(COL_SIZE), SizeToStr(QFileInfo(Silence).size()));
    // The 3.77 seconds of the sample are cut to whole seconds, not rounded: 0:03 and not 0:04.
    EXPECT_EQ(a.Text(COL_DURATION), "0:03");
    EXPECT_EQ(a.Text(COL_BITRATE), "32 KBit/Sec");
    EXPECT_EQ(a.Text(COL_SAMPLERATE), "44100 Hz");
    EXPECT_EQ(a.Text(COL_CHANNELS), "Stereo");
    EXPECT_FALSE(form->FileList->data(form->FileList->index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
    // Rows found by a scan are not selected.
    EXPECT_EQ(form->SelectedRow(), -1);
    EXPECT_FALSE(form->Button4->isEnabled());

    // With subfolders: files before subfolders, each in name order; a file without an
    // audio stream still gets its row.
    form->CheckBox1->click();
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_THAT(Captions(), testing::ElementsAre("a.mp3", "b.MP3", "d.mp3", "e.mp3"));
    // A file without a stream shows zeros in the columns instead of empty cells, and does not stop
    // the scan.
    EXPECT_EQ(form->FileList->Row(2).Text(COL_DURATION), "0:00");
    EXPECT_EQ(form->FileList->Row(2).Text(COL_BITRATE), "0 KBit/Sec");
    EXPECT_EQ(form->FileList->Row(2).Folder(), music.filePath("sub"));
    // One icon for the one extension.
    EXPECT_EQ(form->ImageList1.Count(), 1);
    // The rows hold both .mp3 and .MP3 and still share the icon at index 0, so the cache treats
    // extensions that differ only in case as one.
    EXPECT_EQ(form->IconCache.CachedIconIndex(".MP3"), 0);

    // Selecting a row: "N Dateien", the two file buttons.
    form->MakeCurrent(1);
    // Making a row current replaces the scan's closing text with the number of rows in the list.
    // The 4 is that total and has nothing to do with the row selected.
    EXPECT_EQ(form->PanelText(0), "4 Dateien");
    EXPECT_TRUE(form->Button4->isEnabled());
    EXPECT_TRUE(form->Button5->isEnabled());
    QLocale::setDefault(QLocale::c());
}

// AddFileToList returns the index of the new row, or -1 when the path is listed already. Its
// second argument asks for the row to be selected even while a scan runs.
TEST_F(Window, AddFileToListRefusesDuplicates) {
    const QString a = Put("Rock/a.mp3");
    const QString b = Put("Rock/b.mp3");
    Start();
    // The method goes by this flag when it decides about selecting, so the test sets it by hand to
    // act out both states without a real scan.
    form->SearchRunning = 0;
    EXPECT_EQ(form->AddFileToList(a, false), 0);
    EXPECT_EQ(form->SelectedRow(), 0);  // no scan runs: the new row becomes current
    EXPECT_EQ(form->AddFileToList(b, false), 1);
    // Only the case of one folder name changes. The path is still taken as the listed one, so
    // duplicates are found without regard to case, even on a file system that tells the two apart.
    QString upperFolder = a;
    upperFolder.replace("/Rock/", "/ROCK/");
    EXPECT_EQ(form->AddFileToList(upperFolder, false), -1);
    EXPECT_EQ(form->SelectedRow(), 0);  // the listed row becomes current
    EXPECT_EQ(form->FileList->Count(), 2);

    // While a scan runs, new rows are only selected when asked to.
    form->SearchRunning = 1;
    // No scan is really running, only the flag says so. File c is added at index 2 and the
    // selection stays at 0; file d, added with true, is selected at 3.
    const QString c = Put("Rock/c.mp3");
    EXPECT_EQ(form->AddFileToList(c, false), 2);
    EXPECT_EQ(form->SelectedRow(), 0);
    const QString d = Put("Rock/d.mp3");
    EXPECT_EQ(form->AddFileToList(d, true), 3);
    EXPECT_EQ(form->SelectedRow(), 3);
    EXPECT_EQ(form->PanelText(0), "4 Dateien");
}

TEST_F(Window, OpenFilesDialogAddsToTheList) {
    const QString a = Put("a.mp3");
    const QString b = Put("b.mp3");
    const QString c = Put("c.mp3");
    Put("x.txt");
    Start();
    Scan(music.path());
    ASSERT_EQ(form->FileList->Count(), 3);
    const QString other = Put("more/n1.mp3");
    const QString other2 = Put("more/n2.mp3");
    // Four kinds of choice at once: a new file, one with the wrong extension, another new file,
    // and one that is in the list. Only the two new ones add rows, so 3 becomes 5.
    QStringList chosen = {other, music.filePath("x.txt"), other2, b};
    QString title;
    form->OpenFilesDialog = [&](QWidget*, const QString& t, const QString&, const QString&) {
        title = t;
        return chosen;
    };
    form->Button3Click();
    EXPECT_EQ(title, QString::fromUtf8("Vorhandene MP3 Datei(en) öffnen"));
    EXPECT_EQ(form->FileList->Count(), 5);
    // The last file chosen is b.mp3. As a duplicate it adds no row, but its existing row at index
    // 1 becomes current.
    EXPECT_EQ(form->SelectedRow(), 1);  // b.mp3, listed already, ends current
    Close();
    TSettingsFile file;
    ASSERT_TRUE(file.Load(SettingsFile()));
    // The saved folder is the one of the first chosen file, although the last one, b.mp3, lies in
    // the music folder itself.
    EXPECT_EQ(file.Value("Lastdir5"), music.filePath("more"));
}

TEST_F(Window, F5ScansAgainAndSelectsTheSameRow) {
    Put("a.mp3");
    Put("b.mp3");
    Put("sub/b.mp3");
    Start();
    // Set before the scan, so that the subfolder is included and two rows with the same caption
    // appear.
    form->CheckBox1->setChecked(true);
    Scan(music.path());
    ASSERT_THAT(Captions(), testing::ElementsAre("a.mp3", "b.mp3", "b.mp3"));
    form->MakeCurrent(2);  // b.mp3 in sub

    // The new file sorts in front of the selected one and moves it from index 2 to 3. Neither the
    // old index nor the caption alone would find the right row again, since row 2 is now the other
    // b.mp3; the folder has to match as well.
    Put("a2.mp3");
    QTest::keyClick(form->ListView1, Qt::Key_F5);
    ASSERT_TRUE(WaitForScanEnd());
    ASSERT_THAT(Captions(), testing::ElementsAre("a.mp3", "a2.mp3", "b.mp3", "b.mp3"));
    EXPECT_EQ(form->SelectedRow(), 3);
    EXPECT_EQ(form->FileList->Row(3).Folder(), music.filePath("sub"));
    // Focus can only be judged while the window is active, which depends on the platform, so an
    // inactive window passes.
    EXPECT_TRUE(form->ListView1->hasFocus() || !form->isActiveWindow());

    // The selected file is gone: no row is selected afterwards.
    QFile::remove(music.filePath("sub/b.mp3"));
    QTest::keyClick(form->ListView1, Qt::Key_F5);
    ASSERT_TRUE(WaitForScanEnd());
    // Four rows less the deleted one. The selection must not fall to the other b.mp3 that is still
    // listed.
    EXPECT_EQ(form->FileList->Count(), 3);
    EXPECT_EQ(form->SelectedRow(), -1);
}

TEST_F(Window, EscAbortsTheScan) {
    // The number is padded to two digits, f00 to f39, so that name order and number order agree.
    for (int i = 0; i < 40; ++i) Put(QString("f%1.mp3").arg(i, 2, 10, QChar('0')), "");
    Start();
    // Long enough for the key press to land in the middle: with two reading threads, 40 files at
    // 25 ms each take about half a second, and the test acts after three rows.
    SlowScan(25);
    QString folder = music.path();
    form->DirectoryEdit1AcceptDirectory(folder);
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->FileList->Count() >= 3; }, 5000));
    EXPECT_TRUE(form->PanelText(0).startsWith(QString::fromUtf8("Suche Läuft   "))) << form->PanelText(0).toStdString();
    // The key goes to the text field and not to the list, to show that Esc works from there too.
    QTest::keyClick(form->DirectoryEdit1->Edit(), Qt::Key_Escape);
    // Checked without waiting: the abort is complete when the key handler returns, and the count
    // in the status text is final.
    EXPECT_FALSE(form->SearchFiles1->Running());
    const int count = form->FileList->Count();
    EXPECT_LT(count, 40);
    EXPECT_EQ(form->PanelText(0), QString("Suche abgebrochen. %1 gefunden").arg(count));
    EXPECT_EQ(form->SearchRunning, 0);
    EXPECT_EQ(form->SearchAborted, 1);
    // Gives rows that might still be queued the chance to be delivered, since qWait handles
    // events. The count must not move.
    QTest::qWait(100);
    EXPECT_EQ(form->FileList->Count(), count);  // nothing arrives after the abort
}

// Both reading threads take files as they come and finish them in any order; rows still come
// in name order, each with its own facts, and the rows in front of a slow file show while it
// is being read.
TEST_F(Window, ScanRowsComeInNameOrderWhateverOrderTheirReadsEnd) {
    // The slow file has 20 others in front of it and 27 behind it, so the second thread has plenty
    // to finish while the first one is held up.
    constexpr int kFiles = 48, kSlow = 20;
    for (int i = 0; i < kFiles; ++i) Put(QString("t%1.mp3").arg(i, 2, 10, QChar('0')), "");
    Start();
    form->SearchFiles1->FactsReader = [](const QString& path) {
        // The file name carries the number: "t20" without its first letter gives 20.
        const int index = QFileInfo(path).baseName().mid(1).toInt();
        // The short delays go up and down from file to file, which mixes up the order of
        // completion: index 1 waits 2 ms, index 2 waits 4 ms, index 3 waits 1 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(index == kSlow ? 1200 : (index * 7) % 5));
        TFileFacts facts = ReadRowFacts(path);
        // Marks the facts with the file's own number, so a row that received another file's facts
        // would show the wrong duration. The highest index is 47, so the value stays below a
        // minute.
        facts.Duration = index;  // shown as 0:<index>
        return facts;
    };
    QString folder = music.path();
    form->DirectoryEdit1AcceptDirectory(folder);
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->FileList->Count() >= kSlow; }, 5000));
    EXPECT_TRUE(form->SearchFiles1->Running());
    // Exactly t00 to t19 may show. Files behind t20 can be read by now, but their rows are held
    // back until t20 is done.
    EXPECT_EQ(form->FileList->Count(), kSlow);  // nothing behind the slow file yet
    ASSERT_TRUE(WaitForScanEnd());
    ASSERT_EQ(form->FileList->Count(), kFiles);
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(form->FileList->Row(i).Caption, QString("t%1.mp3").arg(i, 2, 10, QChar('0')));
        EXPECT_EQ(form->FileList->Row(i).Text(COL_DURATION), QString("0:%1").arg(i, 2, 10, QChar('0')));
    }
}

// A request that comes during a scan replaces it: the old scan's rows must neither stay nor arrive
// later among the new ones. The three parts use a new folder, F5 and the check box to trigger it.
TEST_F(Window, NewScanRequestedDuringAScanScansTheNewFolder) {
    QTemporaryDir other;
    for (int i = 0; i < 40; ++i) Put(QString("old%1.mp3").arg(i, 2, 10, QChar('0')), "");
    for (const char* name : {"new1.mp3", "new2.mp3"}) QFile::copy(Silence, other.filePath(name));
    Start();
    SlowScan(25);
    QString folder = music.path();
    form->DirectoryEdit1AcceptDirectory(folder);
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->FileList->Count() >= 2; }, 5000));

    QString next = other.path();
    form->DirectoryEdit1AcceptDirectory(next);
    ASSERT_TRUE(WaitForScanEnd());
    // Any old row left over would break this exact comparison, and the status text counts only the
    // two new files.
    EXPECT_THAT(Captions(), testing::ElementsAre("new1.mp3", "new2.mp3"));
    EXPECT_EQ(form->PanelText(0), "Suche beendet. 2 gefunden");
    EXPECT_EQ(form->DirectoryEdit1->Text(), other.path());

    // The same through F5 in the middle of a scan, and through the check box.
    form->DirectoryEdit1AcceptDirectory(folder);
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->FileList->Count() >= 2; }, 5000));
    QTest::keyClick(form->ListView1, Qt::Key_F5);
    ASSERT_TRUE(WaitForScanEnd(30000));
    // Rows from the interrupted scan would push this above 40. The slowed reader is still in
    // place, hence the longer time limit.
    EXPECT_EQ(form->FileList->Count(), 40);
    EXPECT_EQ(form->PanelText(0), "Suche beendet. 40 gefunden");

    Put("sub/deep.mp3", "");
    form->DirectoryEdit1AcceptDirectory(folder);
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->FileList->Count() >= 2; }, 5000));
    form->CheckBox1->click();
    ASSERT_TRUE(WaitForScanEnd(30000));
    // The click switches subfolders on, so the restarted scan finds the 40 files and sub/deep.mp3.
    EXPECT_EQ(form->FileList->Count(), 41);
    EXPECT_EQ(form->PanelText(0), "Suche beendet. 41 gefunden");
}

TEST_F(Window, EnterInTheChooserScansAnExistingFolder) {
    Put("a.mp3");
    Start();
    // The field is empty at first start, so the typed keys make up the whole path. Return on a
    // folder that does not exist starts no scan and leaves the list as it is.
    QTest::keyClicks(form->DirectoryEdit1->Edit(), music.path() + "/no-such");
    QTest::keyClick(form->DirectoryEdit1->Edit(), Qt::Key_Return);
    EXPECT_FALSE(form->SearchFiles1->Running());
    EXPECT_EQ(form->FileList->Count(), 0);
    // The slash at the end is accepted and removed: the field shows the plain folder after the
    // scan.
    form->DirectoryEdit1->Edit()->setText(music.path() + "/");
    QTest::keyClick(form->DirectoryEdit1->Edit(), Qt::Key_Return);
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_EQ(form->DirectoryEdit1->Text(), music.path());
    EXPECT_EQ(form->FileList->Count(), 1);

    // The folder dialog through the context menu, without its button's handler.
    Put("more/b.mp3");
    // Stands in for the modal folder dialog and picks the subfolder. The list afterwards holds
    // only its file, so the choice was scanned and not merely shown.
    form->DirectoryEdit1->FolderDialog = [&](QWidget*, const QString& title, const QString&) {
        EXPECT_EQ(title, QString::fromUtf8("Ordner auswählen"));
        return music.filePath("more");
    };
    form->MenuItem6->trigger();
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_THAT(Captions(), testing::ElementsAre("b.mp3"));
}

TEST_F(Window, HeaderClickSortsAndAddedRowsKeepTheOrder) {
    Put("b.mp3");
    Put("A.mp3");
    Put("c.mp3");
    Start();
    Scan(music.path());
    EXPECT_THAT(Captions(), testing::ElementsAre("A.mp3", "b.mp3", "c.mp3"));
    form->ListView1ColumnClick(COL_NAME);
    // The second click on the same column leaves it in descending order.
    form->ListView1ColumnClick(COL_NAME);
    EXPECT_THAT(Captions(), testing::ElementsAre("c.mp3", "b.mp3", "A.mp3"));
    EXPECT_EQ(form->ListView1->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    form->SearchRunning = 0;
    const int index = form->AddFileToList(Put("more/bb.mp3"), true);
    // With a sort order active, a new row goes to its sorted place and not to the end: descending,
    // bb comes right after c, at index 1. The returned index is the final one and can be used to
    // select the row.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(form->SelectedRow(), 1);
    EXPECT_THAT(Captions(), testing::ElementsAre("c.mp3", "bb.mp3", "b.mp3", "A.mp3"));
}

TEST_F(Window, ErrorsOfHandlersGoToPanelOne) {
    Start();
    // A failing handler, reached through the toolkit's event delivery.
    struct Thrower : QObject {
        // A minimal receiver that throws on one kind of event and handles others normally. It
        // needs no signals or slots, so it does without the Q_OBJECT macro.
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User) throw std::runtime_error("kaputt");
            return QObject::event(e);
        }
    } thrower;
    QEvent event(QEvent::User);
    // sendEvent calls the handler directly and returns when it is done, so the text must be in the
    // panel on the next line. The exception itself must not come through to the test.
    QCoreApplication::sendEvent(&thrower, &event);
    EXPECT_EQ(form->PanelText(1), "kaputt");
    // A failing slot.
    form->OpenFilesDialog = [](QWidget*, const QString&, const QString&, const QString&) -> QStringList {
        throw std::runtime_error("Dialog fehlgeschlagen");
    };
    // click() takes the route through the signal, unlike a direct call of Button3Click, whose
    // exception would go straight to the caller.
    form->Button3->click();
    EXPECT_EQ(form->PanelText(1), "Dialog fehlgeschlagen");
}

TEST_F(Window, SettingsThatCannotBeWrittenAreReported) {
    Start();
    QFile::remove(SettingsFile());
    QDir(settings.path()).removeRecursively();  // the folder is gone
    bool canClose = false;
    // Starts as false, so a true afterwards was set by the handler. Settings that cannot be saved
    // must not keep the window from closing.
    form->FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    // Called directly, without close(), to see the exception itself before anything turns it into
    // a message.
    EXPECT_THROW(form->FormClose(), std::runtime_error);
}

TEST_F(Window, SavedPlaceIsKeptOnAScreen) {
    // The test program's screens: 1920x1080 at 0,0 (primary) and 1280x1024 right of it.
    struct Case {
        QStringList Lines;
        QRect Expected;
    };
    // The window is moved back only as far as needed. At 5000,3000 with 1000x700 it goes to
    // 1920-1000=920 and 1080-700=380. At 2100,200 it ends at 3000 across, within the 3200 of both
    // screens together, and stays. A size larger than the screen is first cut to 1920x1080, which
    // leaves only 0,0.
    const Case cases[] = {
        {{"Left=5000", "Top=3000", "Width=1000", "Height=700"}, {920, 380, 1000, 700}},  // a monitor that is gone
        {{"Left=2100", "Top=200", "Width=900", "Height=600"}, {2100, 200, 900, 600}},    // the second monitor
        {{"Left=-400", "Top=-300", "Width=2500", "Height=1500"}, {0, 0, 1920, 1080}},    // bigger than the screen
    };
    for (const Case& c : cases) {
        // The Subfolder line is added because a file without it counts as faulty and puts a
        // message into panel 1.
        WriteSettings(c.Lines + QStringList{"Subfolder=False"});
        Start();
        EXPECT_EQ(QRect(form->pos(), form->size()), c.Expected) << c.Lines.join(' ').toStdString();
        Close();
    }
}

TEST_F(Window, FolderThatDoesNotExistIsSaidAndTheFieldGoesBack) {
    Put("a.mp3");
    const QString file = Put("sub/b.mp3");
    WriteSettings({"Lastdir1=" + music.filePath("gone"), "Lastdir4=" + music.filePath("gone"), "Subfolder=False"});
    Start();
    // The remembered folder is gone: nothing is searched, and panel 1 says why.
    EXPECT_EQ(form->PanelText(0), "Suche nicht gestartet");
    // The message names the folder as it was remembered, so the user can see which one is missing.
    EXPECT_EQ(form->PanelText(1), QString::fromUtf8("Ordner nicht gefunden: ") + music.filePath("gone"));
    EXPECT_EQ(form->SearchRunning, 0);

    Scan(music.path());
    ASSERT_EQ(form->FileList->Count(), 1);
    // The second path exists but is a file. It gets the same answer as a missing folder, so the
    // check is for a folder and not just for something at that path.
    for (const QString& typed : {music.filePath("no-such"), file}) {
        form->DirectoryEdit1->Edit()->setText(typed);
        QTest::keyClick(form->DirectoryEdit1->Edit(), Qt::Key_Return);
        EXPECT_FALSE(form->SearchFiles1->Running());
        EXPECT_EQ(form->PanelText(1), QString::fromUtf8("Ordner nicht gefunden: ") + typed);
        EXPECT_EQ(form->DirectoryEdit1->Text(), music.path()) << "the folder of the list";
        // A refused folder must not clear the list, which still belongs to the folder the field
        // has gone back to.
        EXPECT_EQ(form->FileList->Count(), 1);
    }
}

TEST_F(Window, RememberedSortOrdersTheFirstScan) {
    // Created in neither ascending nor descending order, so the result below cannot come from the
    // order of creation.
    for (const char* name : {"b.mp3", "a.mp3", "c.mp3"}) Put(name);
    WriteSettings({"Lastdir1=" + music.path(), "Lastdir4=" + music.path(), "Subfolder=False", "Sortcolum=0",
                   "Sortindicator=2"});
    Start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->FileList->Count() == 3 && !form->SearchFiles1->Running(); }, 5000));
    EXPECT_THAT(Captions(), testing::ElementsAre("c.mp3", "b.mp3", "a.mp3"));
    EXPECT_EQ(form->ListView1->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The next click on the column reverses the order shown.
    form->ListView1ColumnClick(COL_NAME);
    // The remembered order counts as the current one, so one click goes from descending to
    // ascending.
    EXPECT_THAT(Captions(), testing::ElementsAre("a.mp3", "b.mp3", "c.mp3"));
    EXPECT_EQ(form->ListView1->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(Window, CheckBoxScansOnceForEveryChange) {
    Put("a.mp3");
    Put("sub/b.mp3");
    Start();
    Scan(music.path());
    // The list model is reset when a scan begins, so the number of resets is the number of scans
    // started.
    QSignalSpy scans(form->FileList, &QAbstractItemModel::modelReset);
    // Toggles the box as a screen reader does, without any mouse or key event. A handler tied to
    // those events alone would miss this way.
    auto toggleByAccessibility = [this] {
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(form->CheckBox1);
        ASSERT_TRUE(box && box->actionInterface());
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"mouse", [this] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); }},
        {"keyboard", [this] { QTest::keyClick(form->CheckBox1, Qt::Key_Space); }},
        {"accessibility", toggleByAccessibility},
    };
    bool checked = false;
    for (const auto& [way, change] : ways) {
        // Drops the resets of the round before, so that each way is counted by itself.
        scans.clear();
        change();
        checked = !checked;
        ASSERT_EQ(form->CheckBox1->isChecked(), checked) << way;
        ASSERT_TRUE(WaitForScanEnd()) << way;
        // Two would mean that one change reached the handler twice, for example through both a
        // click and a toggle signal.
        EXPECT_EQ(scans.count(), 1) << way;
        // The box alternates between checked and unchecked, so the rounds expect 2, 1 and 2 rows.
        EXPECT_EQ(form->FileList->Count(), checked ? 2 : 1) << way;
    }
}

TEST_F(Window, FirstDownArrowSelectsTheFirstRow) {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) Put(name);
    Start();
    // As after typing the folder: the focus is in the field, and the list takes it when
    // the first row arrives.
    QApplication::setActiveWindow(form.get());
    // Keyboard focus needs an active window, and activation arrives as an event, so the test has
    // to wait for it before it sets the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->DirectoryEdit1->Edit()->setFocus();
    ASSERT_TRUE(form->DirectoryEdit1->Edit()->hasFocus());
    Scan(music.path());
    ASSERT_TRUE(form->ListView1->hasFocus());
    EXPECT_EQ(form->SelectedRow(), -1);
    // An index that is current but not selected would make the Down key move to the second row.
    // With no current index it lands on the first.
    EXPECT_FALSE(form->ListView1->currentIndex().isValid());
    QTest::keyClick(form->ListView1, Qt::Key_Down);
    EXPECT_EQ(form->SelectedRow(), 0);
}

TEST_F(Window, StatusMessagesShowWhole) {
    Start();
    const int narrow = form->StatusPanels[1]->width();
    form->resize(1600, 879);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->StatusPanels[1]->width() > narrow; }, 2000)) << "grows with the window";

    // The 300 letters make the text wider than the panel, so it has to be shortened on screen
    // while the panel keeps all of it.
    const QString message = QString("Die Datei \"%1\" kann nicht gelesen werden").arg(QString(300, 'x'));
    form->CatchErr(form.get(), message);
    EXPECT_EQ(form->PanelText(1), message);
    // PanelText gives the stored message and ElidedPanelText what fits into the panel. The
    // character at the end is the ellipsis, and the start stays readable.
    const QString shown = ElidedPanelText(form->StatusPanels[1]);
    EXPECT_TRUE(shown.startsWith("Die Datei \"xxx")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    QLabel* panel = form->StatusPanels[1];
    // Made by hand, since no mouse rests on the panel. The event needs the same point twice,
    // relative to the panel and on the screen.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(panel, &help);
    EXPECT_EQ(QToolTip::text(), message);
    // The tool tip is shared by the whole process, so it is taken down before the next step.
    QToolTip::hideText();

    form->CatchErr(form.get(), "kurz");
    EXPECT_EQ(ElidedPanelText(panel), "kurz");
}

TEST_F(Window, ToolbarFitsEveryWindowSize) {
    Start();
    QWidget* controls[] = {form->Button1, form->DirectoryEdit1, form->CheckBox1,
                           form->Button3, form->Button4,        form->Button5};
    for (const QSize size : {QSize(1218, 879), QSize(1000, 700), QSize(800, 600), QSize(640, 480)}) {
        form->resize(size);
        QTest::qWait(0);
        // A resize posts its layout work as events. They are delivered twice because handling the
        // first batch can post further requests, and measuring too early would see the old
        // positions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const std::string at = QString("%1x%2").arg(size.width()).arg(size.height()).toStdString();
        // If a minimum size kept the window larger, the checks below would run at a size other
        // than the one named in their messages.
        ASSERT_EQ(form->size(), size) << at;
        for (QWidget* control : controls) {
            const std::string name = at + ' ' + control->objectName().toStdString();
            EXPECT_TRUE(form->Panel1->rect().contains(control->geometry())) << name;
            // The folder chooser may shrink to 100 pixels because its text can scroll. The other
            // controls need the full width of their captions.
            const int needed = control == form->DirectoryEdit1 ? 100 : control->sizeHint().width();
            EXPECT_GE(control->width(), needed) << name;
            for (QWidget* other : controls) {
                if (other != control) {
                    EXPECT_FALSE(control->geometry().intersects(other->geometry())) << name;
                }
            }
        }
        // The list and the picture area below the grid keep their room.
        EXPECT_GT(form->ListView1->height(), 50) << at;
        EXPECT_GT(form->ListView1->width(), 100) << at;
        auto* pictures = form->findChild<QWidget*>("meinPage");
        ASSERT_NE(pictures, nullptr);
        // geometry() is relative to the parent, so the lower edge is compared with the height of
        // the pane.
        EXPECT_LE(pictures->geometry().bottom(), form->PairSplitterSide1->height()) << at;
    }
    // Back at the design size: the divider where it was, the tool bar in one row with the
    // chooser at the divider.
    form->resize(1218, 879);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Going down to 640x480 and back must leave no trace: the divider is where it was and the tool
    // bar is one row again.
    EXPECT_EQ(form->PairSplitter1->sizes().value(0), 328);
    EXPECT_EQ(form->Panel1->height(), 50);
    EXPECT_EQ(form->DirectoryEdit1->x(), form->PairSplitter1->sizes().value(0));
}

TEST_F(Window, GermanDialogs) {
    // Qt's own dialogs and buttons speak German whatever the system's language.
    EXPECT_TRUE(TApplication::InstallGermanTranslation());
    // Built only after the translation is installed, since the buttons take their texts when they
    // are created. This test needs no window, so it does not call Start.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Open | QDialogButtonBox::Save);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
    // The '&' marks the shortcut letter and is removed, so that only the word is compared.
    EXPECT_EQ(buttons.button(QDialogButtonBox::Open)->text().remove('&'), QString::fromUtf8("Öffnen"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text().remove('&'), "Speichern");
    // The delete question's buttons.
    QMessageBox question(QMessageBox::Critical, "Datei entfernen", "?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(question.button(QMessageBox::Yes)->text().remove('&'), "Ja");
    EXPECT_EQ(question.button(QMessageBox::No)->text().remove('&'), "Nein");
}

TEST_F(Window, ScanSkipsWhatIsNotARegularFile) {
    Put("a.mp3");
    const QByteArray fifo = QFile::encodeName(music.filePath("x.mp3"));
    // Opening a FIFO for reading waits until someone opens it for writing, which nobody does here.
    // The name ends in .mp3, so the extension filter does not keep it out.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // What counts is the target of a link: y.mp3 leads to the FIFO and is skipped, while z.mp3
    // leads to a regular file and is listed under its own name.
    ASSERT_TRUE(QFile::link(music.filePath("x.mp3"), music.filePath("y.mp3")));
    ASSERT_TRUE(QFile::link(music.filePath("a.mp3"), music.filePath("z.mp3")));
    Start();
    Scan(music.path());  // a walker that opened the FIFO would never end
    EXPECT_THAT(Captions(), testing::ElementsAre("a.mp3", "z.mp3"));
    EXPECT_EQ(form->PanelText(0), "Suche beendet. 2 gefunden");
    // Opened through the dialog: a row without stream facts, and nothing blocks.
    form->SearchRunning = 0;
    // This way in has no filter for regular files, so reading the facts must itself avoid opening
    // the FIFO. The row goes behind the two from the scan, at index 2, with zero values.
    const int row = form->AddFileToList(music.filePath("x.mp3"), true);
    ASSERT_EQ(row, 2);
    EXPECT_EQ(form->FileList->Row(row).Text(COL_DURATION), "0:00");
}

TEST_F(Window, EscAndCloseNeverWaitForAStuckWalker) {
    for (int i = 0; i < 3; ++i) Put(QString("f%1.mp3").arg(i));
    Start();
    // A read that hangs (a dead network share) until the test lets it go.
    struct Gate {
        std::mutex Mutex;
        std::condition_variable Opened;
        // Read and changed only with Mutex held.
        bool Open = false;
        // Atomic because the test polls it without the lock while the reading threads count
        // themselves in.
        std::atomic<int> Waiting{0};
    };
    // Shared, because reading threads can still be stuck in the gate after the window is gone.
    // Each function holds its own reference, so the mutex lives as long as anyone uses it.
    auto gate = std::make_shared<Gate>();
    auto stuck = [gate](const QString& path) {
        // Counted before blocking, so a value above 0 tells the test that a read is about to hang
        // or hangs already.
        ++gate->Waiting;
        std::unique_lock lock(gate->Mutex);
        // The condition is tested before sleeping and after each wake-up, so a thread that arrives
        // after the release passes at once and a stray wake-up does not let it through.
        gate->Opened.wait(lock, [&] { return gate->Open; });
        return ReadRowFacts(path);
    };
    auto release = [gate] {
        {
            // The inner block gives the lock back before the threads are woken, so they do not
            // wake only to wait for the mutex.
            std::lock_guard lock(gate->Mutex);
            gate->Open = true;
        }
        gate->Opened.notify_all();
    };
    form->SearchFiles1->FactsReader = stuck;
    QString folder = music.path();
    form->DirectoryEdit1AcceptDirectory(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Waiting > 0; }, 5000));
    QTest::keyClick(form->ListView1, Qt::Key_Escape);
    EXPECT_FALSE(form->SearchFiles1->Running());
    EXPECT_EQ(form->PanelText(0), "Suche abgebrochen. 0 gefunden");
    {
        std::lock_guard lock(gate->Mutex);
        // The gate is opened at one place only, at the end of the test. Finding it closed here
        // proves that the key press returned without waiting for the read.
        EXPECT_FALSE(gate->Open) << "Esc returned while the read still hangs";
    }
    // A new scan runs while the old walker still hangs.
    form->SearchFiles1->FactsReader = &ReadRowFacts;
    // The threads of the aborted scan keep the old reader and stay stuck, so the new scan must not
    // need them to end first.
    Scan(music.path());
    EXPECT_EQ(form->FileList->Count(), 3);

    // Closing the window does not wait either.
    gate->Waiting = 0;
    // The counter was set back just before because the threads of the first scan have counted
    // themselves in already. Only reads of this new scan can raise it again.
    form->SearchFiles1->FactsReader = stuck;
    form->DirectoryEdit1AcceptDirectory(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Waiting > 0; }, 5000));
    Close();
    {
        std::lock_guard lock(gate->Mutex);
        EXPECT_FALSE(gate->Open);
    }
    // Lets the stuck threads of both scans run on and finish. Without it they would wait in the
    // gate for good.
    release();
}

namespace {
// While alive, the calling thread and the threads it starts obey file permissions even
// when running as root (CI does): the capabilities that bypass them are switched off.
class TObeyFilePermissions {
public:
    TObeyFilePermissions() {
        // An ordinary user is bound by file permissions anyway, so nothing is changed and FChanged
        // stays false.
        if (::geteuid() != 0) return;
        if (::syscall(SYS_capget, &FHeader, FSaved) != 0) return;
        // This version of the interface passes the capabilities as two 32-bit words, so both have
        // to be read and written back.
        __user_cap_data_struct reduced[2] = {FSaved[0], FSaved[1]};
        // Both capabilities have numbers below 32 and so lie in the first word. Only the effective
        // set is reduced: the permitted set keeps them, and that is what allows the destructor to
        // switch them on again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        FChanged = ::syscall(SYS_capset, &FHeader, reduced) == 0;
    }
    ~TObeyFilePermissions() {
        // The raw call acts on the calling thread alone, so the object has to be destroyed on the
        // thread that created it. If nothing was changed, nothing is restored.
        if (FChanged) ::syscall(SYS_capset, &FHeader, FSaved);
    }
    // True for an ordinary user without any change, and for root only if the switch succeeded.
    bool Works() const { return ::geteuid() != 0 || FChanged; }

private:
    // The 0 is the process id and means the calling thread.
    __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct FSaved[2]{};
    bool FChanged = false;
};
}  // namespace

TEST_F(Window, UnreadableFoldersAreCounted) {
    Put("a.mp3");
    Put("open/b.mp3");
    Put("locked1/c.mp3");
    Put("locked2/deeper/d.mp3");
    const QStringList locked{music.filePath("locked1"), music.filePath("locked2")};
    for (const QString& folder : locked) ASSERT_TRUE(QFile::setPermissions(folder, {}));
    Start();
    form->CheckBox1->setChecked(true);
    {
        // The block limits the reduced rights to the scan. The threads that read the folders are
        // started inside it and inherit them.
        TObeyFilePermissions obey;
        if (!obey.Works()) GTEST_SKIP() << "cannot make a folder unreadable for this user";
        Scan(music.path());
    }
    EXPECT_THAT(Captions(), testing::ElementsAre("a.mp3", "b.mp3"));
    EXPECT_EQ(form->PanelText(0), "Suche beendet. 2 gefunden");
    // The count is 2, not 3: locked2 cannot be opened, so the folder deeper inside it is never
    // reached and never counted.
    EXPECT_EQ(form->PanelText(1), "2 Ordner konnten nicht gelesen werden");
    EXPECT_EQ(UnreadableFoldersText(1), "1 Ordner konnte nicht gelesen werden");
    // Owner rights come back for the second scan, and the temporary folder needs them too when it
    // removes its contents at the end.
    for (const QString& folder : locked) QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Readable again: no message.
    Scan(music.path());
    // All four files are found now, and the message of the scan before is cleared, not left
    // standing.
    EXPECT_EQ(form->FileList->Count(), 4);
    EXPECT_TRUE(form->PanelText(1).isEmpty());
}

// A low window takes room from the picture area first: at 640 by 480 the grid still shows
// eight whole rows, and the left pane fills its side of the divider (no dead strip beside
// it). At the design size the picture area is the square as wide as the pane.
TEST_F(Window, LowWindowKeepsGridRowsAndLeavesNoStrip) {
    Start();
    auto* grid = form->findChild<QTableView*>("ValueListEditor1");
    auto* pictures = form->findChild<QWidget*>("meinPage");
    ASSERT_TRUE(grid && pictures);
    const struct {
        QSize size;
        int rows;          // whole grid rows at least in sight
        bool square;       // the picture area as high as wide
    } cases[] = {{{1218, 879}, 8, true}, {{800, 600}, 8, false}, {{640, 480}, 8, false}};
    for (const auto& c : cases) {
        const std::string at = QString("%1x%2").arg(c.size.width()).arg(c.size.height()).toStdString();
        form->resize(c.size);
        QTest::qWait(0);
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ASSERT_EQ(form->size(), c.size) << at;
        // A row counts if its cell in column 1 lies completely inside the visible part of the
        // grid. A row cut off at the lower edge does not.
        int whole = 0;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            if (grid->viewport()->rect().contains(grid->visualRect(grid->model()->index(r, 1)))) ++whole;
        EXPECT_GE(whole, c.rows) << at;
        const int paneSlot = form->PairSplitter1->sizes().value(0);
        EXPECT_EQ(paneSlot, 328) << at << ": the divider stays where the user put it";
        EXPECT_EQ(form->PairSplitterSide1->width(), paneSlot) << at << ": the pane fills its side";
        EXPECT_EQ(pictures->width(), paneSlot) << at;
        // right() is the last pixel inside the pane, so the handle starts one further on: a pane
        // at 0 that is 328 wide has 327 as its right edge, and the other side begins at 328 plus
        // the handle's width.
        EXPECT_EQ(form->PairSplitterSide2->x(),
                  form->PairSplitterSide1->geometry().right() + 1 + form->PairSplitter1->handleWidth())
            << at;
        EXPECT_GE(pictures->height(), 72) << at << ": the picture area keeps its tabs and a strip of picture";
        EXPECT_LE(pictures->geometry().bottom(), form->PairSplitterSide1->height()) << at;
        // Only the design size has the height for a square. In the two lower windows the picture
        // area must give way, or the grid would lose its rows.
        if (c.square) EXPECT_EQ(pictures->height(), pictures->width()) << at;
        else EXPECT_LT(pictures->height(), pictures->width()) << at;
    }
}

// Screen readers and test tools meet named controls; the tool tips name the shortcuts.
TEST_F(Window, ControlsHaveNamesAndTheirTipsNameShortcuts) {
    Start();
    // The chooser and the text field inside it are separate objects for a screen reader, so both
    // carry the name.
    const struct {
        QWidget* widget;
        const char* name;
    } names[] = {
        {form->ListView1, "Dateiliste"},
        {form->findChild<QWidget*>("ValueListEditor1"), "Tag-Felder"},
        {form->DirectoryEdit1->Edit(), "Ordner"},
        {form->DirectoryEdit1, "Ordner"},
        {form->findChild<QWidget*>("meinPage"), "Bilder"},
    };
    for (const auto& n : names) {
        ASSERT_NE(n.widget, nullptr) << n.name;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(n.widget);
        ASSERT_NE(accessible, nullptr) << n.name;
        // Asks through the accessibility interface, as a screen reader does, so a name set
        // anywhere else would not count.
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(n.name));
    }
    // Only the shortcut has to occur in the tip, so the wording around it can change without
    // touching this test.
    const struct {
        QWidget* widget;
        QStringList shortcuts;
    } tips[] = {
        {form->Button1, {"Strg+S"}},
        {form->DirectoryEdit1->Button(), {"F5", "Esc"}},
        {form->DirectoryEdit1->Edit(), {"Enter", "F5", "Esc"}},
    };
    for (const auto& t : tips)
        for (const QString& shortcut : t.shortcuts)
            EXPECT_TRUE(t.widget->toolTip().contains(shortcut)) << t.widget->toolTip().toStdString();
}
