// The tag editor: selecting a file fills the grid and the tabs, edits enable saving, saving
// writes only what the user changed and keeps every other frame, failures are reported.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EditorTestHost.h"

using namespace edittest;
using klingmark::TID3v2Tag;

namespace {

const char* const Keys[] = {"Title",     "Artist",         "Album",      "Genre",     "Track",
                            "Year",      "Comment",        "Composer",   "OriginalArtist",
                            "Copyright", "EncodedBy",      "Languages",  "SoftwareSettings",
                            "Mediatype", "Publisher",      "OriginalReleaseYear", "OriginalAlbumTite",
                            "OriginalLyricist"};

// Frames no grid cell shows; a save must carry each of them over byte for byte.
Bytes UnseenFrames() {
    return Frame(3, "USLT", B({0}) + S("eng") + B({0}) + S("la la la")) +
           Frame(3, "TXXX", B({0}) + S("MOOD") + B({0}) + S("calm")) + Frame(3, "PCNT", B({0, 0, 0, 7})) +
           Frame(3, "POPM", S("me@example.org") + B({0, 196, 0, 0, 0, 3})) +
           Frame(3, "PRIV", S("WM/Provider") + B({0, 1, 2, 3})) +
           Frame(3, "COMM", B({0}) + S("eng") + S("second") + B({0}) + S("described comment"));
}

std::unique_ptr<TID3v2Tag> ReadTag(const QString& path) {
    auto tag = std::make_unique<TID3v2Tag>();
    tag->ReadFromFile(path.toStdString());
    return tag;
}

Bytes Tail(const Bytes& file, size_t n) { return Bytes(file.end() - static_cast<long>(n), file.end()); }

}  // namespace

TEST(TagEditor, GridHasTheEighteenKeysAndAGenrePickList) {
    TTestWindow w;
    TTagGrid& grid = *w.Editor->ValueListEditor1;
    QAbstractItemModel& model = *grid.model();
    ASSERT_EQ(model.rowCount(), 18);
    for (int row = 1; row <= 18; ++row) {
        EXPECT_EQ(grid.Key(row), QString::fromLatin1(Keys[row - 1]));
        EXPECT_EQ(model.index(row - 1, 0).data().toString(), QString::fromLatin1(Keys[row - 1]));
        EXPECT_FALSE(model.flags(model.index(row - 1, 0)) & Qt::ItemIsEditable);
        EXPECT_TRUE(model.flags(model.index(row - 1, 1)) & Qt::ItemIsEditable);
    }
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Tag");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Text");
    EXPECT_EQ(grid.columnWidth(0), 120);

    const QStringList picks = TTagGrid::GenrePickList();
    ASSERT_EQ(picks.size(), 149);
    EXPECT_EQ(picks[0], "");
    EXPECT_EQ(picks[1], "Blues");
    EXPECT_EQ(picks[148], "Synthpop");
    // The Genre cell edits through an editable combo with that list.
    QStyleOptionViewItem option;
    QAbstractItemDelegate* delegate = grid.itemDelegateForRow(3);
    ASSERT_NE(delegate, nullptr);
    std::unique_ptr<QWidget> editor(delegate->createEditor(grid.viewport(), option, grid.model()->index(3, 1)));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(combo->isEditable());
    EXPECT_EQ(combo->count(), 149);
    EXPECT_EQ(grid.itemDelegateForRow(2), nullptr);
}

TEST(TagEditor, SelectionFillsTheGridAndDeselectionEmptiesIt) {
    TTestWindow w;
    const QByteArray png = Encoded(SolidImage(4, 3, Qt::red), "PNG");
    const int row = w.AddMp3("Song.mp3", Tag(3,
                                             Frame(3, "TIT2", Text("Title one")) + Frame(3, "TPE1", Text("Artist")) +
                                                 Frame(3, "TCON", Text("(17)")) +
                                                 Frame(3, "COMM", B({0}) + S("deu") + B({0}) + S("Kommentar")) +
                                                 Frame(3, "TYER", Text("1999")) + Frame(3, "APIC", Apic("image/png", png)) +
                                                 Frame(3, "TOAL", Text("Old album")),
                                             100) +
                                             Audio());
    w.Select(row);
    ASSERT_NE(w.Editor->Session->CurrentTag, nullptr);
    EXPECT_EQ(w.Value(1), "Title one");
    EXPECT_EQ(w.Value(2), "Artist");
    EXPECT_EQ(w.Value(3), "");
    EXPECT_EQ(w.Value(4), "Rock");
    EXPECT_EQ(w.Value(6), "1999");
    EXPECT_EQ(w.Value(7), "Kommentar");
    EXPECT_EQ(w.Value(17), "Old album");
    EXPECT_EQ(w.AppTitle, "Song.mp3");
    EXPECT_FALSE(w.Save->isEnabled());
    EXPECT_TRUE(w.Play->isEnabled());
    EXPECT_TRUE(w.Properties->isEnabled());
    ASSERT_EQ(w.Pictures().count(), 1);
    EXPECT_EQ(w.Pictures().tabText(0), "Pic 1");
    EXPECT_EQ(w.Status(0), "image/png  4x3 ID=5");
    EXPECT_EQ(w.Pictures().currentIndex(), 0);

    w.Select(-1);
    EXPECT_EQ(w.Editor->Session->CurrentTag, nullptr);
    for (int r = 1; r <= 18; ++r) EXPECT_EQ(w.Value(r), "") << r;
    EXPECT_EQ(w.Pictures().count(), 0);
    EXPECT_EQ(w.AppTitle, "Klingmark");
    EXPECT_FALSE(w.Save->isEnabled());
    EXPECT_FALSE(w.Play->isEnabled());
    EXPECT_FALSE(w.Properties->isEnabled());
}

TEST(TagEditor, EditsEnableSavingExceptDuringAScan) {
    TTestWindow w;
    const int row = w.AddMp3("a.mp3", Tag(3, Frame(3, "TIT2", Text("x"))) + Audio());
    w.Edit(1, "before selection");
    EXPECT_FALSE(w.Save->isEnabled()) << "no tag, no change";
    w.Select(row);
    EXPECT_FALSE(w.Save->isEnabled());
    w.Edit(1, "changed");
    EXPECT_TRUE(w.Save->isEnabled());

    w.SaveAnswer = TTagEditor::TSaveAnswer::Discard;
    w.Select(-1);
    w.Select(row);
    EXPECT_EQ(w.SaveQuestions, QStringList{"Änderungen an a.mp3 speichern?"});
    EXPECT_EQ(w.Value(1), "x") << "edits the user dropped are gone on reselection";
    w.SearchRunning = true;
    w.Edit(2, "during the scan");
    EXPECT_FALSE(w.Save->isEnabled());
}

// Typing into a cell, and picking a genre from the Genre cell's list, as a user does.
TEST(TagEditor, KeyboardEditsOfCellsCount) {
    TTestWindow w;
    const int row = w.AddMp3("a.mp3", Tag(3, Frame(3, "TIT2", Text("x"))) + Audio());
    w.Select(row);
    TTagGrid& grid = *w.Editor->ValueListEditor1;
    grid.setCurrentIndex(grid.CellIndex(2));
    grid.edit(grid.CellIndex(2));
    auto* line = grid.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    QTest::keyClicks(line, "Band");
    EXPECT_EQ(w.Value(2), "") << "nothing committed while typing";
    EXPECT_TRUE(w.Save->isEnabled()) << "but saving is offered at once";
    grid.setCurrentIndex(grid.CellIndex(3));  // the user moves on: the cell takes the text
    EXPECT_EQ(w.Value(2), "Band");
    EXPECT_TRUE(w.Save->isEnabled());

    grid.setCurrentIndex(grid.CellIndex(4));
    grid.edit(grid.CellIndex(4));
    auto* combo = grid.findChild<QComboBox*>("GenrePickList");
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText("Jazz"));
    grid.setCurrentIndex(grid.CellIndex(1));
    EXPECT_EQ(w.Value(4), "Jazz");
    w.Save->click();
    const auto owned = ReadTag(w.Paths[row]);
    EXPECT_EQ(owned->GetArtist(), u"Band");
    EXPECT_EQ(owned->GetFrameText(klingmark::IDv2_GENRE), u"(8)Jazz");
}

TEST(TagEditor, SaveWritesTheEditAndKeepsEveryOtherFrame) {
    TTestWindow w;
    const QByteArray png = Encoded(SolidImage(2, 2, Qt::blue), "PNG");
    const Bytes picture = Frame(3, "APIC", Apic("image/png", png));
    const Bytes unseen = UnseenFrames();
    const int row = w.AddMp3("a.mp3", Tag(3, Frame(3, "TIT2", Text("Old")) + unseen + picture, 64) + Audio());
    w.Select(row);
    w.Edit(1, "Neuer Titel äöü");
    w.Save->click();

    const Bytes file = TTestWindow::ReadFile(w.Paths[row]);
    EXPECT_TRUE(Contains(file, unseen)) << "lyrics, user text, counter, rating, private and described comment";
    EXPECT_TRUE(Contains(file, picture));
    EXPECT_EQ(Tail(file, Audio().size()), Audio());
    const auto owned = ReadTag(w.Paths[row]);
        TID3v2Tag& tag = *owned;
    EXPECT_EQ(tag.GetTitle(), u"Neuer Titel äöü");
    EXPECT_EQ(tag.Version, 3);

    // The window shows the file as written.
    EXPECT_EQ(w.Value(1), "Neuer Titel äöü");
    EXPECT_EQ(w.Pictures().count(), 1);
    EXPECT_FALSE(w.Save->isEnabled());
    EXPECT_EQ(w.RefreshedRows, QList<int>{row});
    EXPECT_EQ(w.Message, "");
}

// Real files from other taggers: a title edit leaves every other frame as it was, the
// pictures included, and the audio after the tag.
TEST(TagEditor, RealFilesKeepTheirOtherFramesOnSave) {
    const QString corpus = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../../shared/corpus/";
    const struct {
        const char* file;
        int version;
        int pictures;
    } cases[] = {{"taglib/itunes10.mp3", 2, 1}, {"taglib/rare_frames.mp3", 4, 0}, {"mutagen/id3v22-test.mp3", 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString source = corpus + c.file;
        ASSERT_TRUE(QFile::exists(source)) << source.toStdString();
        TTestWindow w;
        const int row = w.AddMp3("copy.mp3", TTestWindow::ReadFile(source));
        const auto before = ReadTag(w.Paths[row]);
        const size_t audioStart = static_cast<size_t>(before->Size);
        const Bytes original = TTestWindow::ReadFile(w.Paths[row]);
        w.Select(row);
        EXPECT_EQ(w.Pictures().count(), c.pictures);
        w.Edit(1, "Neu");
        w.Save->click();
        EXPECT_EQ(w.Message, "");

        const auto after = ReadTag(w.Paths[row]);
        EXPECT_EQ(after->Version, c.version);
        EXPECT_EQ(after->GetTitle(), u"Neu");
        std::vector<std::pair<std::string, klingmark::TBuffer>> kept, expected;
        for (auto& f : before->Frames)
            if (f->GetFrameType() != klingmark::IDv2_TITEL) expected.emplace_back(f->IDString, f->Data);
        for (auto& f : after->Frames)
            if (f->GetFrameType() != klingmark::IDv2_TITEL) kept.emplace_back(f->IDString, f->Data);
        EXPECT_EQ(kept, expected);
        const Bytes written = TTestWindow::ReadFile(w.Paths[row]);
        EXPECT_EQ(Bytes(written.begin() + after->Size, written.end()), Bytes(original.begin() + static_cast<long>(audioStart), original.end()));
        EXPECT_EQ(w.Pictures().count(), c.pictures);
    }
}

// Version 2.4: the recording time, a comment's language and a genre's spelling stay as
// stored unless their own cell is edited; an edited cell goes through its setter.
TEST(TagEditor, OnlyEditedCellsAreWritten) {
    const Bytes date = Frame(4, "TDRC", Text("2024-05-01"));
    const Bytes comment = Frame(4, "COMM", B({0}) + S("deu") + B({0}) + S("Hallo"));
    const Bytes genre = Frame(4, "TCON", Text("Rock"));
    const Bytes tagBytes = Tag(4, Frame(4, "TIT2", Text("Old")) + date + comment + genre, 200) + Audio();

    struct Case {
        int fieldRow;
        QString value;
        std::u16string expectedYear, expectedComment, expectedGenreText;
        bool dateKept, commentKept, genreKept;
    } cases[] = {
        {1, "New title", u"2024-05-01", u"Hallo", u"Rock", true, true, true},
        {6, "99", u"0099", u"Hallo", u"Rock", false, true, true},
        {6, "", u"", u"Hallo", u"Rock", false, true, true},
        {7, "Servus", u"2024-05-01", u"Servus", u"Rock", true, false, true},
        {4, "pop", u"2024-05-01", u"Hallo", u"(13)pop", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fieldRow);
        TTestWindow w;
        const int row = w.AddMp3("a.mp3", tagBytes);
        w.Select(row);
        EXPECT_EQ(w.Value(6), "2024-05-01");
        w.Edit(c.fieldRow, c.value);
        w.Save->click();
        const Bytes file = TTestWindow::ReadFile(w.Paths[row]);
        EXPECT_EQ(Contains(file, date), c.dateKept);
        EXPECT_EQ(Contains(file, comment), c.commentKept);
        EXPECT_EQ(Contains(file, genre), c.genreKept);
        const auto owned = ReadTag(w.Paths[row]);
        TID3v2Tag& tag = *owned;
        EXPECT_EQ(tag.GetYear(), c.expectedYear);
        EXPECT_EQ(tag.GetComment(), c.expectedComment);
        EXPECT_EQ(tag.GetFrameText(klingmark::IDv2_GENRE), c.expectedGenreText);
        if (c.fieldRow == 7) {
            const int i = tag.FindFrameIndex(klingmark::IDv2_COMMENT);
            ASSERT_GE(i, 0);
            EXPECT_EQ(tag.Frames[static_cast<size_t>(i)]->GetCommentOrLyrics().Language, "eng");
        }
    }
}

TEST(TagEditor, SavingAFileWithoutATagWritesANewOne) {
    TTestWindow w;
    const int row = w.AddMp3("plain.mp3", Audio());
    w.Select(row);
    for (int r = 1; r <= 18; ++r) EXPECT_EQ(w.Value(r), "");
    EXPECT_EQ(w.Pictures().count(), 0);
    w.Edit(2, "Someone");
    w.Save->click();
    const Bytes file = TTestWindow::ReadFile(w.Paths[row]);
    ASSERT_GT(file.size(), 10u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), S("ID3") + B({3}));
    EXPECT_EQ(Tail(file, Audio().size()), Audio());
    const auto owned = ReadTag(w.Paths[row]);
        TID3v2Tag& tag = *owned;
    EXPECT_EQ(tag.GetArtist(), u"Someone");
    EXPECT_EQ(tag.GetTitle(), u"");
    EXPECT_EQ(w.Value(2), "Someone");
}

// A save that cannot be done is reported in panel 1 and in a message box, leaves the file as
// it was, and keeps the user's typed values and pictures to be saved again.
TEST(TagEditor, FailedSaveIsReportedAndLosesNothing) {
    TTestWindow w;
    const Bytes original = Tag(3, Frame(3, "TIT2", Text("Keep me")) + UnseenFrames(), 10) + Audio();
    const int row = w.AddMp3("stuck.mp3", original);
    QFile::setPermissions(w.Paths[row], QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    w.Select(row);
    w.Edit(1, "Lost?");
    const QString png = w.Folder.filePath("cover.png");
    TTestWindow::WriteFile(png, FromQt(Encoded(SolidImage(2, 2, Qt::red), "PNG")));
    w.Editor->Session->AddPictureFromFile(png);
    w.Save->click();
    EXPECT_EQ(TTestWindow::ReadFile(w.Paths[row]), original);
    EXPECT_TRUE(w.Message.startsWith("Fehler beim Speichern von stuck.mp3: Die Datei lässt sich nicht zum Schreiben "
                                     "öffnen. Die Datei ist schreibgeschützt."))
        << w.Message.toStdString();
    EXPECT_TRUE(w.Message.endsWith("Die Änderungen sind noch nicht gespeichert.")) << w.Message.toStdString();
    EXPECT_EQ(w.ErrorBoxes, QStringList{w.Message});
    EXPECT_EQ(w.Value(1), "Lost?") << "the typed value stays";
    EXPECT_EQ(w.Pictures().count(), 1) << "so does the inserted picture";
    EXPECT_TRUE(w.Save->isEnabled());
    EXPECT_TRUE(w.RefreshedRows.isEmpty());

    // Writable again: the same edits are saved.
    QFile::setPermissions(w.Paths[row], QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    w.Save->click();
    const auto saved = ReadTag(w.Paths[row]);
    EXPECT_EQ(saved->GetTitle(), u"Lost?");
    EXPECT_GE(saved->FindFrameIndex(klingmark::IDv2_PICTURE), 0);
    EXPECT_EQ(w.ErrorBoxes.size(), 1);
}

// A tag cut short by damage: the user learns it on selection and must confirm a save.
TEST(TagEditor, IncompletelyReadTagIsReportedAndSavingAsks) {
    // The second frame claims more bytes than the tag holds: reading stops with code 6.
    Bytes frames = Frame(3, "TIT2", Text("Readable")) + S("TPE1") + B({0, 0, 0x10, 0, 0, 0}) + Text("cut");
    const Bytes original = Tag(3, frames) + Audio();
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        TTestWindow w;
        const int row = w.AddMp3("damaged.mp3", original);
        w.Select(row);
        EXPECT_EQ(w.Editor->Session->ReadResult, klingmark::TAGERR_READ);
        EXPECT_EQ(w.Message, TEditSession::ReadProblemText("damaged.mp3", klingmark::TAGERR_READ));
        EXPECT_TRUE(w.Message.contains("nicht vollständig gelesen"));
        EXPECT_EQ(w.Value(1), "Readable");
        w.Answer = answer;
        w.Edit(1, "Fixed");
        w.Save->click();
        ASSERT_EQ(w.Questions.size(), 1);
        EXPECT_TRUE(w.Questions[0].startsWith("Tag speichern|Das Tag von damaged.mp3"));
        if (answer) {
            EXPECT_EQ(ReadTag(w.Paths[row])->GetTitle(), u"Fixed");
        } else {
            EXPECT_EQ(TTestWindow::ReadFile(w.Paths[row]), original);
            EXPECT_EQ(w.Value(1), "Fixed") << "a refused save keeps the edit";
            EXPECT_TRUE(w.Save->isEnabled());
        }
    }
}

TEST(TagEditor, CompleteReadsNeedNoQuestion) {
    TTestWindow w;
    const int row = w.AddMp3("fine.mp3", Tag(3, Frame(3, "TIT2", Text("x")), 20) + Audio());
    w.Select(row);
    EXPECT_EQ(w.Message, "");
    w.Edit(1, "y");
    w.Save->click();
    EXPECT_TRUE(w.Questions.isEmpty());
    EXPECT_EQ(ReadTag(w.Paths[row])->GetTitle(), u"y");
}

// A write that was killed while copying over a file with several links leaves the complete
// new content beside it; panel 1 names that file whenever the file is shown, after a save too.
// A save onto such a file asks first, naming the kept file ("Nein" writes nothing and keeps
// the edit), as the command line refuses it without --force.
TEST(TagEditor, InterruptedWriteIsNamedOnSelectingAndAfterSaving) {
    TTestWindow w;
    const int row = w.AddMp3("song.mp3", Tag(3, Frame(3, "TIT2", Text("Before"))) + Audio());
    // The name carries the process id of a writer that is gone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString left = w.Folder.filePath(QStringLiteral(".song.mp3.klingmark-%1-00.new").arg(child));
    TTestWindow::WriteFile(left, Tag(3, Frame(3, "TIT2", Text("Saved then"))) + Audio());
    const QString text = QString::fromUtf8("Ein früheres Speichern von song.mp3 wurde unterbrochen. "
                                           "Der vollständige neue Inhalt liegt in ") + left + ".";

    w.Select(row);
    EXPECT_EQ(w.Message, text);
    EXPECT_EQ(w.Value(1), "Before");
    w.Edit(1, "After");
    const Bytes before = TTestWindow::ReadFile(w.Paths[row]);
    w.Answer = false;
    w.Save->click();
    ASSERT_EQ(w.Questions.size(), 1);
    EXPECT_EQ(w.Questions[0], "Tag speichern|" + TEditSession::InterruptedWriteQuestionText("song.mp3", left));
    EXPECT_TRUE(w.Questions[0].contains(left));
    EXPECT_EQ(TTestWindow::ReadFile(w.Paths[row]), before);
    EXPECT_EQ(w.Value(1), "After") << "a refused save keeps the edit";
    EXPECT_TRUE(w.Save->isEnabled());
    w.Answer = true;
    w.Save->click();
    EXPECT_EQ(w.Questions.size(), 2);
    EXPECT_EQ(ReadTag(w.Paths[row])->GetTitle(), u"After");
    EXPECT_EQ(w.Message, text) << "the kept content differs from the file: it stays and is named";
    EXPECT_TRUE(QFile::exists(left));

    // Without it, nothing to say.
    QFile::remove(left);
    w.Select(-1);
    w.Select(row);
    EXPECT_EQ(w.Message, "");
}

// Another program holds the file's exclusive lock: the editor reads without waiting for it
// to finish, and says so.
TEST(TagEditor, FileHeldByAWriterIsReadAndSaidSo) {
    TTestWindow w;
    const int row = w.AddMp3("busy.mp3", Tag(3, Frame(3, "TIT2", Text("Busy"))) + Audio());
    // A lock of a descriptor of its own holds off the editor's reader like another program's.
    const int writer = ::open(QFile::encodeName(w.Paths[row]).constData(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    w.Select(row);
    ::close(writer);
    EXPECT_EQ(w.Value(1), "Busy");
    EXPECT_EQ(w.Message, QString::fromUtf8("busy.mp3 wird gerade von einem anderen Programm geschrieben; gelesen, "
                                           "ohne darauf zu warten. Was angezeigt wird, ist vielleicht nicht "
                                           "vollständig."));
    w.Select(-1);
    w.Select(row);
    EXPECT_EQ(w.Message, "") << "the lock is gone";
}

TEST(TagEditor, ContextMenusFollowSelectionTagTabsAndClipboard) {
    TTestWindow w;
    TTagEditor& e = *w.Editor;
    TFileCommands& c = *w.Commands;
    QGuiApplication::clipboard()->setText("just text");
    e.PopupMenu1Popup();
    c.PopupMenu2Popup();
    for (QAction* a : {e.MenuItem1, e.MenuItem13, e.MenuItem2, e.MenuItem12, e.MenuItem3, c.MenuItem4, c.MenuItem8,
                       c.MenuItem10, c.MenuItem11, c.MenuItem14, c.MenuItem9, c.MenuItem5})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(c.MenuItem6->isEnabled());
    EXPECT_TRUE(c.MenuItem7->isEnabled());

    const int plain = w.AddMp3("plain.mp3", Tag(3, Frame(3, "TIT2", Text("x"))) + Audio());
    const int withPicture = w.AddMp3(
        "pic.mp3", Tag(3, Frame(3, "APIC", Apic("image/png", Encoded(SolidImage(1, 1, Qt::green), "PNG")))) + Audio());
    w.Select(plain);
    e.PopupMenu1Popup();
    c.PopupMenu2Popup();
    EXPECT_TRUE(e.MenuItem1->isEnabled());
    EXPECT_FALSE(e.MenuItem2->isEnabled());
    EXPECT_FALSE(e.MenuItem12->isEnabled());
    EXPECT_FALSE(e.MenuItem3->isEnabled());
    for (QAction* a : {c.MenuItem4, c.MenuItem10, c.MenuItem11, c.MenuItem9, c.MenuItem5})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_FALSE(c.MenuItem8->isEnabled());
    w.Edit(1, "changed");
    c.PopupMenu2Popup();
    EXPECT_TRUE(c.MenuItem8->isEnabled());

    w.SaveAnswer = TTagEditor::TSaveAnswer::Discard;
    w.Select(withPicture);
    e.PopupMenu1Popup();
    for (QAction* a : {e.MenuItem2, e.MenuItem12, e.MenuItem3}) EXPECT_TRUE(a->isEnabled());

    CopyFileToClipboard(w.Paths[plain]);
    e.PopupMenu1Popup();
    c.PopupMenu2Popup();
    EXPECT_TRUE(e.MenuItem13->isEnabled());
    EXPECT_TRUE(c.MenuItem14->isEnabled());
    QGuiApplication::clipboard()->setImage(SolidImage(3, 3, Qt::black));
    e.PopupMenu1Popup();
    c.PopupMenu2Popup();
    EXPECT_TRUE(e.MenuItem13->isEnabled());
    EXPECT_FALSE(c.MenuItem14->isEnabled());
}

TEST(TagEditor, PictureAreaIsASquareAsWideAsThePane) {
    TTestWindow w;
    int toolbarWidth = -1;
    QObject::connect(w.Editor.get(), &TTagEditor::PaneResized, [&](int width) { toolbarWidth = width; });
    w.Pane->setFixedWidth(240);
    QCoreApplication::processEvents();
    w.Editor->PairSplitterSide1Resize();
    EXPECT_EQ(w.Pictures().height(), 240);
    EXPECT_EQ(w.Pictures().width(), 240);
    EXPECT_EQ(toolbarWidth, 240);
}

// Another program changes the file after it was shown: saving goes onto the file as it is
// now. The other program's fields and frames stay; a field the user edited gets the user's
// value; a picture the user removed is found by its bytes although its place moved.
TEST(TagEditor, SaveKeepsWhatAnotherProgramChangedMeanwhile) {
    TTestWindow w;
    const QByteArray red = Encoded(SolidImage(2, 2, Qt::red), "PNG");
    const QByteArray blue = Encoded(SolidImage(3, 3, Qt::blue), "PNG");
    const int row = w.AddMp3("shared.mp3", Tag(3, Frame(3, "TIT2", Text("Old title")) + Frame(3, "TPE1", Text("Old artist")) +
                                                   Frame(3, "APIC", Apic("image/png", red)) +
                                                   Frame(3, "APIC", Apic("image/png", blue)),
                                               64) +
                                               Audio());
    w.Select(row);
    w.Edit(1, "User title");
    w.Edit(2, "User artist");
    ASSERT_EQ(w.Pictures().count(), 2);
    w.Pictures().setCurrentIndex(0);  // the red picture
    w.Editor->MenuItem3Click();
    const QString png = w.Folder.filePath("green.png");
    TTestWindow::WriteFile(png, FromQt(Encoded(SolidImage(1, 1, Qt::green), "PNG")));
    w.Editor->Session->AddPictureFromFile(png);

    // The other program: a new album, a user text frame in front, and its own artist.
    const Bytes userText = Frame(3, "TXXX", B({0}) + S("MOOD") + B({0}) + S("calm"));
    {
        auto other = ReadTag(w.Paths[row]);
        other->SetAlbum(u"Other album");
        other->SetArtist(u"Other artist");
        auto frame = std::make_unique<klingmark::TID3v2Frame>("TXXX", klingmark::FV_3);
        frame->Data = Bytes(userText.begin() + 10, userText.end());
        other->Frames.insert(other->Frames.begin(), std::move(frame));
        ASSERT_EQ(other->WriteToFile(w.Paths[row].toStdString()), klingmark::TAGERR_NONE);
    }

    w.Save->click();
    EXPECT_EQ(w.Message, "");
    const Bytes file = TTestWindow::ReadFile(w.Paths[row]);
    EXPECT_TRUE(Contains(file, userText));
    EXPECT_FALSE(Contains(file, FromQt(red))) << "the removed picture is gone";
    EXPECT_TRUE(Contains(file, FromQt(blue)));
    const auto saved = ReadTag(w.Paths[row]);
    EXPECT_EQ(saved->GetAlbum(), u"Other album");
    EXPECT_EQ(saved->GetTitle(), u"User title");
    EXPECT_EQ(saved->GetArtist(), u"User artist");
    int pictures = 0;
    for (auto& f : saved->Frames) pictures += f->GetFrameType() == klingmark::IDv2_PICTURE;
    EXPECT_EQ(pictures, 2) << "blue kept, green inserted";
    // The window shows the file as written, the other program's album included.
    EXPECT_EQ(w.Value(3), "Other album");
    EXPECT_EQ(w.Pictures().count(), 2);
    EXPECT_FALSE(w.Editor->HasUnsavedChanges());
}

// A file that is gone when the user saves: said so, nothing made, the edits kept.
TEST(TagEditor, SavingAVanishedFileKeepsTheEdits) {
    TTestWindow w;
    const int row = w.AddMp3("gone.mp3", Tag(3, Frame(3, "TIT2", Text("x"))) + Audio());
    w.Select(row);
    w.Edit(1, "typed");
    ASSERT_TRUE(QFile::remove(w.Paths[row]));
    w.Save->click();
    EXPECT_FALSE(QFile::exists(w.Paths[row]));
    EXPECT_TRUE(w.Message.startsWith("Fehler beim Speichern von gone.mp3: Die Datei existiert nicht mehr."))
        << w.Message.toStdString();
    EXPECT_EQ(w.ErrorBoxes.size(), 1);
    EXPECT_EQ(w.Value(1), "typed");
    EXPECT_TRUE(w.Save->isEnabled());
}

// Leaving a row with unsaved edits asks; each answer does what it says.
TEST(TagEditor, LeavingAnEditedRowAsks) {
    using A = TTagEditor::TSaveAnswer;
    const Bytes original = Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio();
    const struct {
        A answer;
        bool readOnly;
        bool moved;         // the other row is shown afterwards
        bool written;       // the edit is in the file
        bool editShown;     // the edit is still in the grid
    } cases[] = {
        {A::Save, false, true, true, false},
        {A::Discard, false, true, false, false},
        {A::Cancel, false, false, false, true},
        {A::Save, true, false, false, true},  // a failed save stays with the edits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer) * 10 + c.readOnly);
        for (int target : {1, -1}) {  // another row, or a click into the list's empty area
            TTestWindow w;
            const int a = w.AddMp3("a.mp3", original);
            w.AddMp3("b.mp3", Tag(3, Frame(3, "TIT2", Text("Beta"))) + Audio());
            if (c.readOnly) QFile::setPermissions(w.Paths[a], QFileDevice::ReadOwner);
            w.Select(a);
            w.Edit(1, "Edited");
            w.SaveAnswer = c.answer;
            w.Select(target);
            EXPECT_EQ(w.SaveQuestions, QStringList{"Änderungen an a.mp3 speichern?"});
            EXPECT_EQ(w.SelectedRow(), c.moved ? target : a);
            EXPECT_EQ(ReadTag(w.Paths[a])->GetTitle(), c.written ? u"Edited" : u"Alpha");
            if (!c.moved) {
                EXPECT_EQ(w.Value(1), c.editShown ? "Edited" : "Alpha");
                EXPECT_TRUE(w.Save->isEnabled());
                EXPECT_EQ(w.ErrorBoxes.size(), c.readOnly ? 1 : 0);
            } else {
                EXPECT_EQ(w.Value(1), target == 1 ? "Beta" : "");
            }
        }
    }
    // Nothing edited, nothing asked.
    TTestWindow w;
    const int a = w.AddMp3("a.mp3", original);
    w.Select(a);
    w.Select(-1);
    EXPECT_TRUE(w.SaveQuestions.isEmpty());
}

// Opening the Genre list and taking what it opens on keeps the genre; only another entry
// edits the cell.
TEST(TagEditor, GenreListOpensOnTheCurrentGenre) {
    TTestWindow w;
    const int row = w.AddMp3("g.mp3", Tag(3, Frame(3, "TCON", Text("(17)"))) + Audio());
    w.Select(row);
    ASSERT_EQ(w.Value(4), "Rock");
    TTagGrid& grid = *w.Editor->ValueListEditor1;
    for (bool throughPopup : {false, true}) {
        SCOPED_TRACE(throughPopup);
        grid.setCurrentIndex(grid.CellIndex(4));
        grid.edit(grid.CellIndex(4));
        auto* combo = qobject_cast<QComboBox*>(grid.OpenEditor());
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentText(), "Rock");
        EXPECT_EQ(combo->currentIndex(), combo->findText("Rock"));
        if (throughPopup) {
            combo->showPopup();
            QTest::keyClick(combo->view(), Qt::Key_Return);
        }
        QTest::keyClick(combo, Qt::Key_Return);
        QCoreApplication::processEvents();  // the view closes the editor after the key
        EXPECT_EQ(grid.OpenEditor(), nullptr);
        EXPECT_EQ(w.Value(4), "Rock");
        EXPECT_FALSE(w.Editor->HasUnsavedChanges());
        EXPECT_FALSE(w.Save->isEnabled());
    }
    grid.edit(grid.CellIndex(4));
    auto* combo = qobject_cast<QComboBox*>(grid.OpenEditor());
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText("Blues"));
    QTest::keyClick(combo, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Value(4), "Blues");
    EXPECT_TRUE(w.Editor->HasUnsavedChanges());
}

// A keyboard-only user: Tab leaves the grid (in a cell editor too), arrows move inside
// it, F2 and Enter edit, Ctrl+S saves the text still being typed.
TEST(TagEditor, KeyboardLeavesTheGridAndSaves) {
    TTestWindow w;
    const int row = w.AddMp3("k.mp3", Tag(3, Frame(3, "TIT2", Text("Old"))) + Audio());
    w.Select(row);
    QApplication::setActiveWindow(&w.Window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.Window));
    TTagGrid& grid = *w.Editor->ValueListEditor1;
    grid.setFocus();
    grid.setCurrentIndex(grid.CellIndex(1));
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(grid.currentIndex(), grid.CellIndex(2));
    QTest::keyClick(&grid, Qt::Key_Tab);
    EXPECT_FALSE(grid.hasFocus()) << "Tab goes on to the next control";
    EXPECT_FALSE(grid.isAncestorOf(QApplication::focusWidget()));

    for (Qt::Key key : {Qt::Key_F2, Qt::Key_Return}) {
        grid.setFocus();
        grid.setCurrentIndex(grid.CellIndex(1));
        QTest::keyClick(&grid, key);
        auto* line = qobject_cast<QLineEdit*>(grid.OpenEditor());
        ASSERT_NE(line, nullptr) << key;
        QTest::keyClick(line, Qt::Key_Tab);
        EXPECT_EQ(grid.OpenEditor(), nullptr);
        EXPECT_FALSE(grid.isAncestorOf(QApplication::focusWidget())) << "out of the grid, not into the next cell";
    }

    grid.setFocus();
    grid.setCurrentIndex(grid.CellIndex(1));
    QTest::keyClick(&grid, Qt::Key_F2);
    auto* line = qobject_cast<QLineEdit*>(grid.OpenEditor());
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, "Typed");
    EXPECT_TRUE(w.Save->isEnabled());
    QTest::keyClick(line, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ReadTag(w.Paths[row])->GetTitle(), u"Typed");
    EXPECT_EQ(w.Value(1), "Typed");
    EXPECT_FALSE(w.Save->isEnabled());
}

// The field model keeps per field the stored value, the edited value and whether they
// differ; an edit back to the stored value is no change.
TEST(TagEditor, FieldModelTracksStoredAndEditedValues) {
    TTagFieldsModel model;
    TTagFieldsModel::TValues stored;
    stored[0] = "Title";
    stored[3] = "Rock";
    model.Load(stored);
    QList<int> edited;
    QObject::connect(&model, &TTagFieldsModel::FieldEdited, [&](int field) { edited << field; });
    const QModelIndex title = model.index(0, TTagFieldsModel::ValueColumn);
    EXPECT_FALSE(model.setData(model.index(0, TTagFieldsModel::KeyColumn), "key"));
    EXPECT_EQ(model.Key(0), "Title");

    const struct {
        const char* value;
        bool changed;
    } steps[] = {{"Title", false}, {"New", true}, {"New", true}, {"", true}, {"Title", false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
        model.setData(title, QString(step.value));
        EXPECT_EQ(model.Edited(0), step.value);
        EXPECT_EQ(model.Stored(0), "Title");
        EXPECT_EQ(model.IsChanged(0), step.changed);
        EXPECT_EQ(title.data(TTagFieldsModel::ChangedRole).toBool(), step.changed);
        EXPECT_EQ(title.data(Qt::FontRole).value<QFont>().bold(), step.changed);
        EXPECT_EQ(model.AnyChanged(), step.changed);
    }
    EXPECT_EQ(edited, QList<int>({0, 0, 0})) << "only real edits are reported";
    model.setData(model.index(3, TTagFieldsModel::ValueColumn), "Jazz");
    EXPECT_TRUE(model.AnyChanged());
    model.Load(stored);
    EXPECT_EQ(model.Edited(3), "Rock");
    EXPECT_FALSE(model.AnyChanged());
}

// Why a save failed, in German: the engine's words and the system's error texts that a
// user meets, the rest quoted as the system says it.
TEST(TagEditor, SaveFailuresSpeakGerman) {
    const struct {
        QString detail;
        const char* german;
    } cases[] = {
        {"the file is read-only", "Die Datei ist schreibgeschützt."},
        {"another program is writing the file (it held the file's lock for 20 s)",
         "Ein anderes Programm schreibt gerade in die Datei."},
        {"is a folder, not a regular file", "Das ist ein Ordner, keine Datei."},
        {"the file was renamed or removed by another program while waiting for its lock; not written",
         "Ein anderes Programm hat die Datei inzwischen umbenannt oder gelöscht."},
        {"file too large for the limit", "Die Datei würde größer, als die Dateigrößenbeschränkung erlaubt."},
        {QString::fromLocal8Bit(std::strerror(ENOSPC)), "Auf dem Datenträger ist kein Platz mehr."},
        {QString::fromLocal8Bit(std::strerror(EPERM)), "Der Vorgang ist nicht erlaubt (die Datei ist womöglich unveränderlich)."},
        {"something new", "Systemmeldung: something new."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TEditSession::GermanSystemReason(c.detail), QString::fromUtf8(c.german)) << c.detail.toStdString();
    EXPECT_EQ(TEditSession::SaveFailureText("a.mp3", klingmark::TAGERR_WRITE, "/tmp/x", QString::fromLocal8Bit(std::strerror(ENOSPC))),
              "Fehler beim Speichern von a.mp3: Beim Schreiben ist ein Fehler aufgetreten. Auf dem Datenträger ist kein "
              "Platz mehr. Eine vollständige Kopie liegt in /tmp/x. Die Änderungen sind noch nicht gespeichert.");
    EXPECT_EQ(TEditSession::SaveFailureText("a.mp3", klingmark::TAGERR_NOFILE, {}, "No such file or directory"),
              "Fehler beim Speichern von a.mp3: Die Datei existiert nicht mehr. Die Änderungen sind noch nicht gespeichert.");
}

// A typed year is stored as the year rule allows (in a version-2.4 tag a time stamp as
// typed); one the rule would delete is not deleted without a question. "Nein" writes
// nothing and keeps every edit; "Ja" saves with the year gone. An empty year deletes the
// field without a question.
TEST(TagEditor, YearsTheRuleWouldDeleteAreAskedAbout) {
    const struct {
        int version;
        const char* typed;
        bool asks;
        const char16_t* stored;  // the year read back after saving (with "Ja" where asked)
    } cases[] = {
        {3, "2020", false, u"2020"},
        {3, " 99 ", false, u"0099"},
        {3, "2020-05-01", true, u""},
        {3, "kein Jahr", true, u""},
        {3, "", false, u""},
        {4, "2020-05-01", false, u"2020-05-01"},
        {4, "2020-05", false, u"2020-05"},
        {4, "2020-05-01T10:20:30", false, u"2020-05-01T10:20:30"},
        {4, "2020-02-30", true, u""},
        {4, "12345", true, u""},
        {4, "", false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " '" + c.typed + "'");
        TTestWindow w;
        const char* yearId = c.version == 4 ? "TDRC" : "TYER";
        const Bytes original =
            Tag(c.version, Frame(c.version, "TIT2", Text("Alt")) + Frame(c.version, yearId, Text("1999")), 40) + Audio();
        const int row = w.AddMp3("a.mp3", original);
        w.Select(row);
        w.Edit(1, "Neu");
        w.Edit(6, c.typed);
        const QString question = QString("Tag speichern|Das Jahr „%1“ ist keine Jahreszahl von 1 bis 9999 und würde "
                                         "gelöscht. Trotzdem speichern?")
                                     .arg(QString::fromUtf8(c.typed));
        if (c.asks) {
            w.Answer = false;  // "Nein", the default
            w.Save->click();
            EXPECT_EQ(w.Questions, QStringList{question});
            EXPECT_EQ(TTestWindow::ReadFile(w.Paths[row]), original);
            EXPECT_EQ(w.Value(6), QString::fromUtf8(c.typed));
            EXPECT_EQ(w.Value(1), "Neu");
            EXPECT_TRUE(w.Save->isEnabled());
            EXPECT_TRUE(w.ErrorBoxes.isEmpty());
            w.Questions.clear();
        }
        w.Answer = true;
        w.Save->click();
        EXPECT_EQ(w.Questions, c.asks ? QStringList{question} : QStringList{});
        const auto tag = ReadTag(w.Paths[row]);
        EXPECT_EQ(tag->GetTitle(), u"Neu");
        EXPECT_EQ(tag->GetYear(), c.stored);
        EXPECT_EQ(tag->Version, c.version);
        EXPECT_FALSE(w.Save->isEnabled());
    }
}

// While "Änderungen an … speichern?" is open, the list shows the row the edits belong to,
// and the grid its file; the selection moves on only when the user lets it.
TEST(TagEditor, SelectionStaysOnTheEditedRowWhileAsking) {
    using A = TTagEditor::TSaveAnswer;
    const struct {
        A answer;
        int endsOn;  // the row selected afterwards: 0 the edited one, 1 the one clicked
    } cases[] = {{A::Cancel, 0}, {A::Discard, 1}, {A::Save, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        TTestWindow w;
        w.AddMp3("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio());
        w.AddMp3("b.mp3", Tag(3, Frame(3, "TIT2", Text("Beta"))) + Audio());
        w.Select(0);
        w.Edit(1, "Edited");
        QList<int> selectedWhileAsking, currentWhileAsking;
        QStringList gridWhileAsking;
        w.Host.Desktop.AskSaveChanges = [&](QWidget*, const QString&) {
            selectedWhileAsking << w.SelectedRow();
            currentWhileAsking << w.List->currentRow();
            gridWhileAsking << w.Value(1);
            return c.answer;
        };
        // As a click on the row does it.
        QTest::mouseClick(w.List->viewport(), Qt::LeftButton, {}, w.List->visualItemRect(w.List->item(1)).center());
        EXPECT_EQ(selectedWhileAsking, QList<int>{0});
        EXPECT_EQ(currentWhileAsking, QList<int>{0});
        EXPECT_EQ(gridWhileAsking, QStringList{"Edited"});
        EXPECT_EQ(w.SelectedRow(), c.endsOn);
        EXPECT_EQ(w.Value(1), c.endsOn == 0 ? "Edited" : "Beta");
        EXPECT_EQ(ReadTag(w.Paths[0])->GetTitle(), c.answer == A::Save ? u"Edited" : u"Alpha");
    }
}
