// The picture area: tabs built from a tag, the status-line bookkeeping, inserting, saving,
// copying and removing pictures, and what a save then writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QGuiApplication>
#include <QMimeData>

#include "EditorTestHost.h"
#include "PictureFormat.h"

using namespace edittest;
using klingmark::TID3v2Tag;

namespace {

// Parses the file on disk into a new tag, so expectations after a save judge what was written and
// not the CurrentTag object the session holds.
std::unique_ptr<TID3v2Tag> ReadTag(const QString& path) {
    auto tag = std::make_unique<TID3v2Tag>();
    tag->ReadFromFile(path.toStdString());
    return tag;
}

// GetPicture delivers in two ways: the picture data goes into the stream, while type, mime and
// description come back as the return value. The bytes are copied into the QByteArray because the
// stream dies with this call. Pass info only where those parts matter; null skips them.
QByteArray PictureBytes(const klingmark::TID3v2Frame& frame, klingmark::TPictureInfo* info = nullptr) {
    klingmark::TMemoryStream stream;
    klingmark::TPictureInfo parts = frame.GetPicture(stream);
    if (info) *info = parts;
    return QByteArray(reinterpret_cast<const char*>(stream.Bytes().data()), static_cast<qsizetype>(stream.Bytes().size()));
}

// The bytes are written as given and need not fit the extension, which lets a test put plain text
// under a .jpg name. The returned full path is what the insert calls take.
QString WritePicture(const QDir& folder, const QString& name, const QByteArray& bytes) {
    const QString path = folder.filePath(name);
    TTestWindow::WriteFile(path, FromQt(bytes));
    return path;
}

// Made once the application exists: the JPEG codec is a plug-in.
const QByteArray& RedPngBytes() {
    // The red picture is 4x3 and the blue one 8x6, so a size in a status line or on a loaded image
    // tells which of the two it came from. Each is encoded once, so comparisons within a run use
    // identical bytes.
    static const QByteArray bytes = Encoded(SolidImage(4, 3, Qt::red), "PNG");
    return bytes;
}
const QByteArray& BlueJpegBytes() {
    static const QByteArray bytes = Encoded(SolidImage(8, 6, Qt::blue), "JPEG");
    return bytes;
}
// These read like constants but expand to calls, so encoding still waits for the first use inside
// a running test instead of happening during static initialisation.
#define RedPng RedPngBytes()
#define BlueJpeg BlueJpegBytes()

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Three pictures at list positions 0, 4 and 5 of a version-2.3 tag.
Bytes ThreePictureTag() {
    // The three text frames in the middle make tab number and frame index differ: tab 1 is frame 4
    // and tab 2 is frame 5. The last two pictures share their bytes, and only image/jpeg against
    // image/jpg tells them apart after one is removed.
    return Tag(3, Frame(3, "APIC", Apic("image/png", RedPng)) + Frame(3, "TIT2", Text("t")) +
                      Frame(3, "TPE1", Text("a")) + Frame(3, "TALB", Text("b")) +
                      Frame(3, "APIC", Apic("image/jpeg", BlueJpeg)) + Frame(3, "APIC", Apic("image/jpg", BlueJpeg)),
               50) +
           Audio();
}

}  // namespace

TEST(PictureTabs, StatusTextBookkeeping) {
    // The bool decides the gap before the ID: false gives one space, true gives two. Later tests
    // rely on this, since tabs built from a file show one space and tabs just inserted show two.
    EXPECT_EQ(PictureStatusText("image/jpeg", 500, 500, false, 3), "image/jpeg  500x500 ID=3");
    EXPECT_EQ(PictureStatusText("image/png", 0, 0, true, 12), "image/png  0x0  ID=12");

    // A missing or unreadable number gives -1, but a negative number is parsed as it stands, so
    // "ID=-4" yields -4 and not -1.
    const struct {
        const char* text;
        int index;
    } reads[] = {{"image/jpeg  500x500 ID=3", 3}, {"x  1x1  ID=12", 12}, {"no id", -1},
                 {"ID=abc", -1},                  {"ID=", -1},           {"ID=-4", -4}};
    for (const auto& r : reads) EXPECT_EQ(StatusFrameIndex(r.text), r.index) << r.text;
    // Only the number is replaced: 12 becomes 11 and the two spaces before the ID stay. Text
    // without an ID comes back unchanged.
    EXPECT_EQ(WithStatusFrameIndex("image/png  4x3  ID=12", 11), "image/png  4x3  ID=11");
    EXPECT_EQ(WithStatusFrameIndex("nothing", 1), "nothing");
}

TEST(PictureTabs, FormatsByMimeBytesAndName) {
    // Mime names match in any letter case and also in the short form without "image/", which
    // version-2.2 frames use. Formats other than JPEG and PNG give None.
    EXPECT_EQ(PictureFormatOfMime("image/JPG"), TPictureFormat::Jpeg);
    EXPECT_EQ(PictureFormatOfMime("PNG"), TPictureFormat::Png);
    EXPECT_EQ(PictureFormatOfMime("image/gif"), TPictureFormat::None);
    EXPECT_EQ(PictureFormatOfBytes(RedPng), TPictureFormat::Png);
    EXPECT_EQ(PictureFormatOfBytes(BlueJpeg), TPictureFormat::Jpeg);
    EXPECT_EQ(PictureFormatOfBytes("GIF89a"), TPictureFormat::None);
    EXPECT_EQ(PictureFormatOfFileName("/a/b/Cover.JPEG"), TPictureFormat::Jpeg);
    EXPECT_EQ(PictureFormatOfFileName("x.bmp"), TPictureFormat::None);
    EXPECT_TRUE(LoadPicture(RedPng, TPictureFormat::Jpeg).isNull()) << "bytes are read as the named format";
    EXPECT_EQ(LoadPicture(RedPng, TPictureFormat::Png).size(), QSize(4, 3));
}

TEST(PictureTabs, ProposedSaveNames) {
    // The name is built from the caption without its .mp3 endings, a dash, the tab caption and an
    // extension taken from the status line's format. "a.mp3.mp3" loses both endings and gives
    // "a-Pic 1.jpg". An empty caption keeps the dash. For a format that is neither JPEG nor PNG,
    // dash, tab and extension are all left out, so the GIF row gives just "Song".
    const struct {
        const char *caption, *status, *tab, *expected;
    } cases[] = {
        {"Song.mp3", "image/jpeg  5x5 ID=0", "Pic 1", "Song-Pic 1.jpg"},
        {"Song.MP3", "image/png  5x5 ID=0", "Pic 2", "Song-Pic 2.png"},
        {"a.mp3.mp3", "JPG  1x1 ID=2", "Pic 1", "a-Pic 1.jpg"},
        {"", "image/png  1x1 ID=0", "Pic 1", "-Pic 1.png"},
        {"Song.mp3", "image/gif  0x0 ID=0", "Pic 1", "Song"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProposedPictureName(c.caption, c.status, c.tab), c.expected) << c.caption;
}

TEST(PictureTabs, RemoveActivePage) {
    MPCTRL pages;
    for (int i = 0; i < 3; ++i) pages.addTab(pages.AddPage(), QStringLiteral("Pic %1").arg(i + 1));
    // Page 1 is current while index 3 is passed, which shows that the argument picks the page to
    // remove. The pages that stay keep their captions, so removing index 1 leaves "Pic 1" and "Pic
    // 3".
    pages.setCurrentIndex(1);
    pages.RemoveActivePage(3);
    EXPECT_EQ(pages.count(), 3) << "an index past the last page does nothing";
    pages.RemoveActivePage(1);
    ASSERT_EQ(pages.count(), 2);
    EXPECT_EQ(pages.tabText(0), "Pic 1");
    EXPECT_EQ(pages.tabText(1), "Pic 3");
    pages.RemoveAllPages();
    EXPECT_EQ(pages.count(), 0);
}

TEST(PictureTabs, TabsOnSelectionAndRemovalRenumbersIds) {
    TTestWindow w;
    const int row = w.AddMp3("three.mp3", ThreePictureTag());
    w.Select(row);
    ASSERT_EQ(w.Pictures().count(), 3);
    // The IDs are positions in the tag's whole frame list, not picture numbers, hence 0, 4 and 5
    // for three neighbouring tabs.
    EXPECT_EQ(w.Status(0), "image/png  4x3 ID=0");
    EXPECT_EQ(w.Status(1), "image/jpeg  8x6 ID=4");
    EXPECT_EQ(w.Status(2), "image/jpg  8x6 ID=5");
    EXPECT_EQ(w.Pictures().tabText(2), "Pic 3");
    EXPECT_EQ(w.Pictures().currentIndex(), 0);
    EXPECT_EQ(w.Pictures().Page(0)->Image->Picture().pixelColor(0, 0), QColor(Qt::red));

    // Removing tab 1 takes frame 4 out of the tag, so the picture from frame 5 moves down to 4.
    // Its status line must follow from ID=5 to ID=4, or it would name a position past the end of
    // the five remaining frames. The caption "Pic 3" is left alone, and the first tab becomes
    // current.
    w.Pictures().setCurrentIndex(1);
    w.Editor->MenuItem3Click();
    ASSERT_EQ(w.Pictures().count(), 2);
    EXPECT_EQ(w.Pictures().tabText(0), "Pic 1");
    EXPECT_EQ(w.Pictures().tabText(1), "Pic 3");
    EXPECT_EQ(w.Status(1), "image/jpg  8x6 ID=4");
    EXPECT_EQ(w.Pictures().currentIndex(), 0);
    EXPECT_TRUE(w.Save->isEnabled());
    ASSERT_EQ(w.Editor->Session->CurrentTag->Frames.size(), 5u);
    EXPECT_EQ(w.Editor->Session->CurrentTag->Frames[4]->IDString, "APIC");

    // Inserting after a removal may repeat a caption.
    const QString cover = WritePicture(w.Folder, "cover.png", RedPng);
    // The caption follows the number of tabs, here two plus one, so a second "Pic 3" appears. The
    // frame goes to the end of the list, at index 5.
    w.Editor->Session->AddPictureFromFile(cover);
    EXPECT_EQ(w.Pictures().tabText(2), "Pic 3");
    EXPECT_EQ(w.Status(2), "image/png  4x3  ID=5");

    // Saving writes the file and then rebuilds the tabs from it, so the checks below cover both
    // the file and the refreshed window.
    w.Save->click();
    const auto tag = ReadTag(w.Paths[row]);
    QStringList mimes;
    for (auto& frame : tag->Frames)
        if (frame->IDString == "APIC") {
            klingmark::TPictureInfo info;
            PictureBytes(*frame, &info);
            mimes << QString::fromStdString(info.Mime);
        }
    // The order shows which frame went: image/jpeg is missing, image/jpg kept its place, and the
    // inserted PNG comes last.
    EXPECT_EQ(mimes, QStringList({"image/png", "image/jpg", "image/png"}));
    EXPECT_EQ(tag->GetTitle(), u"t");
    // The window shows the file as written, with fresh indices.
    ASSERT_EQ(w.Pictures().count(), 3);
    // The index is still 5, but the gap has shrunk to one space because this tab now comes from
    // the file and not from an insertion.
    EXPECT_EQ(w.Status(2), "image/png  4x3 ID=5");

    // Removing the only tab leaves none.
    TTestWindow single;
    const int one = single.AddMp3("one.mp3", Tag(3, Frame(3, "APIC", Apic("image/png", RedPng))) + Audio());
    single.Select(one);
    // With a single picture at frame 0 the removal empties both lists, so there is no next tab to
    // select and no ID to renumber.
    single.Editor->MenuItem3Click();
    EXPECT_EQ(single.Pictures().count(), 0);
    EXPECT_TRUE(single.Editor->Session->CurrentTag->Frames.empty());
}

// A tab knows its frame itself: what its status line says does not decide which frame
// goes.
TEST(PictureTabs, TabsKnowTheirFrameWhateverTheStatusLineSays) {
    TTestWindow w;
    const int row = w.AddMp3("three.mp3", ThreePictureTag());
    w.Select(row);
    ASSERT_EQ(w.Pictures().count(), 3);
    // The status line now claims frame 0, the red picture, while the tab was built for frame 4. A
    // removal that parsed this text would delete the wrong picture.
    w.Pictures().Page(1)->SetStatusText("image/jpeg  8x6 ID=0");
    w.Pictures().setCurrentIndex(1);
    w.Editor->MenuItem3Click();
    ASSERT_EQ(w.Editor->Session->CurrentTag->Frames.size(), 5u);
    EXPECT_EQ(w.Editor->Session->CurrentTag->Frames[0]->IDString, "APIC") << "the red picture stays";
    klingmark::TPictureInfo info;
    // Frame 4 was image/jpeg before the removal. Finding image/jpg there proves that the old frame
    // 4 went and frame 5 moved down.
    PictureBytes(*w.Editor->Session->CurrentTag->Frames[4], &info);
    EXPECT_EQ(info.Mime, "image/jpg");
    EXPECT_EQ(w.Status(1), "image/jpg  8x6 ID=4");
}

TEST(PictureTabs, InsertedPictureFrames) {
    // The mime follows the extension in lower case, not the detected format: a.jpg gives image/jpg
    // while b.jpeg gives image/jpeg, though both hold the same kind of data. A version-2.2 tag
    // gets a PIC frame instead of APIC.
    const struct {
        int version;
        const char* fileName;
        const char* frameId;
        const char* mime;
    } cases[] = {
        {3, "cover.PNG", "APIC", "image/png"},
        {4, "a.jpg", "APIC", "image/jpg"},
        {3, "b.jpeg", "APIC", "image/jpeg"},
        {2, "c.png", "PIC", "PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        TTestWindow w;
        const Bytes tagBytes = c.version == 2 ? Tag(2, Frame22("TT2", Text("two")), 20) : Tag(c.version, Frame(c.version, "TIT2", Text("t")), 20);
        const int row = w.AddMp3("x.mp3", tagBytes + Audio());
        // The content is chosen by the same extension lookup, so name and data agree in each row;
        // a mismatch would be refused as unreadable and no tab would appear.
        const QByteArray bytes = PictureFormatOfFileName(c.fileName) == TPictureFormat::Png ? RedPng : BlueJpeg;
        const QString path = WritePicture(w.Folder, c.fileName, bytes);
        // The row must be selected before inserting, since the picture goes into the selected
        // file's tag. PictureToOpen supplies the path that the menu action would otherwise get
        // from a dialog.
        w.Select(row);
        w.PictureToOpen = path;
        w.Editor->MenuItem1Click();
        ASSERT_EQ(w.Pictures().count(), 1);
        EXPECT_TRUE(w.Save->isEnabled());
        // The title frame holds index 0, so the new picture lands at 1.
        EXPECT_TRUE(w.Status(0).endsWith("  ID=1"));
        EXPECT_EQ(w.Editor->Session->LastOpenedPicture, path);
        // This refers to a frame inside the session's current tag. It is used only before the save
        // below, which loads the tag anew.
        const auto& frame = *w.Editor->Session->CurrentTag->Frames[1];
        EXPECT_EQ(frame.IDString, c.frameId);
        klingmark::TPictureInfo info;
        EXPECT_EQ(PictureBytes(frame, &info), bytes) << "the file's bytes unchanged";
        EXPECT_EQ(info.PictureType, 3);
        // For versions other than 2.2 the description repeats the mime text, converted to UTF-16.
        if (c.version != 2) {
            EXPECT_EQ(info.Mime, c.mime);
            EXPECT_EQ(info.Description, klingmark::Utf8ToUtf16(c.mime));
        }
        // Reading the file back shows that the picture still follows the title and that its bytes
        // survived writing unchanged.
        w.Save->click();
        const auto tag = ReadTag(w.Paths[row]);
        ASSERT_EQ(tag->Frames.size(), 2u);
        EXPECT_EQ(tag->Frames[1]->IDString, c.frameId);
        EXPECT_EQ(PictureBytes(*tag->Frames[1]), bytes);
    }
}

TEST(PictureTabs, InsertIgnoresOtherFilesAndNeedsASelection) {
    TTestWindow w;
    const int row = w.AddMp3("x.mp3", Tag(3, Frame(3, "TIT2", Text("t"))) + Audio());
    const QString gif = WritePicture(w.Folder, "anim.gif", "GIF89a");
    const QString png = WritePicture(w.Folder, "ok.png", RedPng);
    // This call comes before Select on purpose: with no row selected, even a readable PNG adds
    // nothing.
    w.Editor->Session->AddPictureFromFile(png);
    EXPECT_EQ(w.Pictures().count(), 0) << "no row selected";
    w.Select(row);
    // The extension is not one the picture area accepts, so the file is passed over and the tag
    // stays unmodified, which the disabled Save button shows.
    w.Editor->Session->AddPictureFromFile(gif);
    EXPECT_EQ(w.Pictures().count(), 0);
    EXPECT_FALSE(w.Save->isEnabled());

    // A picture file that cannot be read adds nothing and says why.
    w.Editor->Session->AddPictureFromFile(w.Folder.filePath("missing.png"));
    // The name passes the extension check, so the refusal can only come from reading the content.
    // The tag must still hold just its title frame afterwards, with no half-made picture frame.
    const QString broken = WritePicture(w.Folder, "broken.jpg", "not a jpeg");
    w.Editor->Session->AddPictureFromFile(broken);
    EXPECT_TRUE(w.Message.contains("broken.jpg")) << w.Message.toStdString();
    EXPECT_EQ(w.Pictures().count(), 0);
    EXPECT_EQ(w.Editor->Session->CurrentTag->Frames.size(), 1u);
}

TEST(PictureTabs, InsertFromClipboardPictureOrFiles) {
    TTestWindow w;
    const int row = w.AddMp3("x.mp3", Tag(3, Frame(3, "TIT2", Text("t"))) + Audio());
    w.Select(row);
    // A clipboard image has no file bytes to keep, so it is encoded as JPEG for the frame. JPEG is
    // lossy, so the test compares format and size instead of pixels.
    QGuiApplication::clipboard()->setImage(SolidImage(5, 7, Qt::green));
    w.Editor->MenuItem13Click();
    ASSERT_EQ(w.Pictures().count(), 1);
    EXPECT_EQ(w.Status(0), "image/jpeg  5x7  ID=1");
    klingmark::TPictureInfo info;
    const QByteArray stored = PictureBytes(*w.Editor->Session->CurrentTag->Frames[1], &info);
    EXPECT_EQ(info.Mime, "image/jpeg");
    EXPECT_EQ(PictureFormatOfBytes(stored), TPictureFormat::Jpeg);
    EXPECT_EQ(LoadPicture(stored, TPictureFormat::Jpeg).size(), QSize(5, 7));

    const QString png = WritePicture(w.Folder, "one.png", RedPng);
    const QString jpg = WritePicture(w.Folder, "two.JPG", BlueJpeg);
    // Only entries with a picture extension are taken, in list order, so the two other names leave
    // no gap: the PNG becomes frame 2 and the JPEG frame 3. The clipboard takes ownership of the
    // mime data object.
    QGuiApplication::clipboard()->setMimeData(
        FileListMimeData({png, w.Folder.filePath("song.mp3"), jpg, w.Folder.filePath("notes.txt")}));
    w.Editor->MenuItem13Click();
    ASSERT_EQ(w.Pictures().count(), 3);
    EXPECT_EQ(w.Status(1), "image/png  4x3  ID=2");
    EXPECT_EQ(w.Status(2), "image/jpg  8x6  ID=3");
    // Pictures from files keep their exact bytes, unlike the clipboard image above, which had to
    // be encoded.
    EXPECT_EQ(PictureBytes(*w.Editor->Session->CurrentTag->Frames[3]), BlueJpeg);
}

// Saving a picture: the stored bytes when the chosen format is theirs, a new encoding
// only to convert, nothing for other extensions.
TEST(PictureTabs, SaveAsWritesStoredBytesOrConverts) {
    // Bytes after the end marker: a decoder ignores them, a new encoding would drop them.
    const QByteArray png = RedPng + "stored as found";
    const QByteArray jpeg = BlueJpeg + "stored as found";
    TTestWindow w;
    const int row = w.AddMp3("Song.mp3", Tag(3, Frame(3, "APIC", Apic("image/png", png)) +
                                                    Frame(3, "APIC", Apic("image/jpeg", jpeg))) +
                                             Audio());
    w.Select(row);
    // The extra bytes at the end do not keep the picture from being read, so its tab shows the
    // normal size.
    ASSERT_EQ(w.Status(0), "image/png  4x3 ID=0");

    // PictureSaveName plays the part of the path chosen in the save dialog; ProposedName and
    // ProposedFilter record what the dialog was offered.
    w.PictureSaveName = w.Folder.filePath("same.png");
    w.Editor->MenuItem2Click();
    EXPECT_EQ(w.ProposedName, "Song-Pic 1.png");
    // Filter 1 is PNG and 0 is JPEG, so the preselected filter matches the stored format.
    EXPECT_EQ(w.ProposedFilter, 1);
    EXPECT_EQ(ReadBytes(w.PictureSaveName), png);
    EXPECT_EQ(w.Editor->Session->LastSavedPicture, w.PictureSaveName);

    // The extension now asks for JPEG while PNG is stored, so the image has to be decoded and
    // encoded again. Only format and size can be compared with the original.
    w.PictureSaveName = w.Folder.filePath("converted.jpg");
    w.Editor->MenuItem2Click();
    const QByteArray converted = ReadBytes(w.PictureSaveName);
    EXPECT_EQ(PictureFormatOfBytes(converted), TPictureFormat::Jpeg);
    EXPECT_EQ(LoadPicture(converted, TPictureFormat::Jpeg).size(), QSize(4, 3));

    w.Pictures().setCurrentIndex(1);
    // Both .jpeg and .jpg mean JPEG, so this name still gets the stored bytes, extra tail
    // included, although the proposal ends in .jpg.
    w.PictureSaveName = w.Folder.filePath("same.jpeg");
    w.Editor->MenuItem2Click();
    EXPECT_EQ(w.ProposedName, "Song-Pic 2.jpg");
    EXPECT_EQ(w.ProposedFilter, 0);
    EXPECT_EQ(ReadBytes(w.PictureSaveName), jpeg);

    w.PictureSaveName = w.Folder.filePath("converted.png");
    w.Editor->MenuItem2Click();
    EXPECT_EQ(LoadPicture(ReadBytes(w.PictureSaveName), TPictureFormat::Png).size(), QSize(8, 6));

    // A format that cannot be written is refused with a message, and nothing is written.
    for (const char* name : {"other.bmp", "no-extension"}) {
        SCOPED_TRACE(name);
        // The window is shared by both passes, so the message and the boxes are emptied first.
        // Otherwise the refusal of the first name could satisfy the checks for the second.
        w.Message.clear();
        w.ErrorBoxes.clear();
        w.PictureSaveName = w.Folder.filePath(name);
        w.Editor->MenuItem2Click();
        EXPECT_FALSE(QFile::exists(w.PictureSaveName));
        EXPECT_TRUE(w.Message.startsWith("Das Bild wurde nicht gespeichert: ")) << w.Message.toStdString();
        EXPECT_TRUE(w.Message.contains(QString(name) == "other.bmp" ? "Das Format .bmp kann nicht geschrieben werden"
                                                                    : "hat keine Endung"));
        // The refusal is shown twice with the same text, once in the panel and once in exactly one
        // error box.
        EXPECT_EQ(w.ErrorBoxes, QStringList{w.Message});
    }
}

// The save dialog: a name typed without an extension takes the chosen filter's; the
// combined filter adds none.
TEST(PictureTabs, SaveDialogExtensionFollowsTheFilter) {
    QTemporaryDir folder;
    const struct {
        // The value is an index into the dialog's type list: 0 for JPEG, 1 for PNG, 2 for the
        // combined entry. An extension the user typed is kept even when it disagrees with the
        // filter, as "cover.jpg" under the PNG filter shows.
        int filter;
        const char* typed;
        const char* expected;
    } cases[] = {{0, "cover", "cover.jpg"}, {1, "cover", "cover.png"}, {2, "cover", "cover"},
                 {1, "cover.jpg", "cover.jpg"}, {0, "cover.bmp", "cover.bmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The proposal preselects another filter; the user picks c.filter in the dialog.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // These object names belong to Qt's own widget dialog. A native platform dialog has no
            // such children to find.
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            ASSERT_NE(types, nullptr);
            // setCurrentIndex alone does not send the signals of a user's choice, so both are
            // emitted by hand for the dialog to react to the new filter.
            types->setCurrentIndex(c.filter);
            emit types->activated(c.filter);  // what a choice in the list sends
            emit types->textActivated(types->itemText(c.filter));
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object system.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        // The preselected filter differs from the picked one in each case, for example 1 when 0 is
        // picked and 0 when 2 is picked. An extension taken from the preselection would therefore
        // give a wrong name.
        const QString chosen = SavePictureDialog(nullptr, folder.path(), "proposed.jpg", (c.filter + 1) % 3);
        EXPECT_EQ(QFileInfo(chosen).fileName(), c.expected);
    }
}

TEST(PictureTabs, CopyPutsTheShownPictureOnTheClipboard) {
    TTestWindow w;
    const int row = w.AddMp3("Song.mp3", ThreePictureTag());
    // The text is a marker: if it is still there after the first copy command, nothing touched the
    // clipboard.
    QGuiApplication::clipboard()->setText("before");
    w.Editor->MenuItem12Click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "no tab, no copy";
    w.Select(row);
    w.Pictures().setCurrentIndex(1);
    w.Editor->MenuItem12Click();
    // 8x6 is the size of the second picture. The first would give 4x3, so this shows that the
    // current tab decides what is copied.
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(8, 6));
}

// Every picture frame gets its tab, in frame order. A tab whose picture cannot be shown says
// why on the tab itself; a damaged picture is also named in panel 1, by its frame.
TEST(PictureTabs, EveryPictureFrameGetsItsTabAndUnshownOnesSayWhy) {
    TTestWindow w;
    // One frame has an unsupported format, one is a JPEG that cannot be read, and one is good. The
    // good one stands last so that a loop stopping at an earlier failure would be noticed.
    const int row = w.AddMp3("bad.mp3", Tag(3, Frame(3, "APIC", Apic("image/gif", "GIF89a...")) +
                                                   Frame(3, "APIC", Apic("image/jpeg", "garbage")) +
                                                   Frame(3, "APIC", Apic("image/png", RedPng))) +
                                            Audio());
    w.Select(row);
    ASSERT_EQ(w.Pictures().count(), 3) << "the pictures after a damaged one keep their tabs";
    // A picture that is not decoded has no dimensions and shows 0x0, yet it keeps its mime text
    // and its real frame index.
    EXPECT_EQ(w.Status(0), "image/gif  0x0 ID=0");
    EXPECT_EQ(w.Status(1), "image/jpeg  0x0 ID=1");
    EXPECT_EQ(w.Status(2), "image/png  4x3 ID=2");
    EXPECT_EQ(w.Pictures().tabText(2), "Pic 3");
    EXPECT_EQ(w.Pictures().Page(2)->Image->Picture().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(w.Pictures().currentIndex(), 0);
    // The size counts the stored picture bytes alone: "GIF89a..." has 9, and "garbage" below has
    // 7.
    EXPECT_EQ(w.Pictures().Page(0)->Image->text(),
              "Das Bild lässt sich nicht anzeigen: Bilder im Format „image/gif“ zeigt Klingmark nicht an.\n"
              "Bildtyp: 3 (Titelbild)\nBeschreibung: (keine)\nGröße: 9 Byte");
    EXPECT_EQ(w.Pictures().Page(1)->Image->text(),
              "Das Bild lässt sich nicht anzeigen: Die Daten lassen sich nicht als JPEG lesen.\n"
              "Bildtyp: 3 (Titelbild)\nBeschreibung: (keine)\nGröße: 7 Byte");
    EXPECT_EQ(w.Pictures().tabToolTip(1), w.Pictures().Page(1)->Image->text());
    // Only the damaged picture is a fault of the file; a GIF is merely not shown.
    EXPECT_EQ(w.Message, "Das Bild in Frame 1 (APIC, Pic 2) lässt sich nicht anzeigen: "
                         "Die Daten lassen sich nicht als JPEG lesen.");
    // Showing or failing to show a picture must not change the tag, so there is nothing to save
    // and all three frames remain.
    EXPECT_FALSE(w.Save->isEnabled());
    EXPECT_EQ(w.Editor->Session->CurrentTag->Frames.size(), 3u);
}

// Why a picture is not shown, frame by frame: what the tab says, and whether panel 1 names
// the frame as damaged.
TEST(PictureTabs, ReasonsAPictureIsNotShown) {
    const struct {
        const char* what;
        int version;
        Bytes frame;
        // The reason follows a fixed opening on the tab. For damaged pictures the same words are
        // repeated in panel 1.
        const char* reason;
        // Damaged means that the frame contradicts itself or cannot be read. It brings a panel
        // message and a warning icon; a format that is merely unsupported or not named brings
        // neither.
        bool damaged;
        // Null skips this check. In the first row the data after the description is "xyz", hence 3
        // bytes. Where the description has no end marker the frame cannot be split, so type and
        // description are unknown and the size is that of the whole content: 1 + 9 + 1 + 1 + 4 =
        // 16.
        const char* facts;  // type, description, size as the tab shows them
    } cases[] = {
        {"bytes that are no JPEG", 3, Frame(3, "APIC", B({0}) + S("image/jpg") + B({0, 4}) + S("hinten") + B({0}) + S("xyz")),
         "Die Daten lassen sich nicht als JPEG lesen.", true,
         "Bildtyp: 4 (Rückseite)\nBeschreibung: hinten\nGröße: 3 Byte"},
        {"PNG bytes called JPEG", 3, Frame(3, "APIC", Apic("image/jpeg", RedPng)),
         "Die Daten sind ein PNG-Bild, der Frame nennt aber JPEG.", true, nullptr},
        {"a version-2.2 JPG that is none", 2, Frame22("PIC", B({0}) + S("JPG") + B({3, 0}) + S("nope")),
         "Die Daten lassen sich nicht als JPEG lesen.", true, nullptr},
        {"no picture bytes at all", 3, Frame(3, "APIC", B({0}) + S("image/png") + B({0, 3}) + S("desc")),
         "Der Inhalt des Frames ist unvollständig.", true, "Bildtyp: unbekannt\nBeschreibung: unbekannt\nGröße: 16 Byte"},
        {"an encrypted frame", 4, Frame(4, "APIC", B({0x80}) + Apic("image/png", RedPng), 0, 0x04),
         "Der Frame ist komprimiert oder verschlüsselt.", true, nullptr},
        {"a format the tabs do not show", 3, Frame(3, "APIC", Apic("image/webp", "RIFF....WEBP")),
         "Bilder im Format „image/webp“ zeigt Klingmark nicht an.", false, nullptr},
        {"no format named", 3, Frame(3, "APIC", Apic("", RedPng)), "Der Frame nennt kein Bildformat.", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTestWindow w;
        const Bytes title = c.version == 2 ? Frame22("TT2", Text("t")) : Frame(c.version, "TIT2", Text("t"));
        // The picture goes before the title, which is why the expected message can name frame 0 in
        // each row.
        const int row = w.AddMp3("x.mp3", Tag(c.version, c.frame + title) + Audio());
        w.Select(row);
        ASSERT_EQ(w.Pictures().count(), 1);
        const QString text = w.Pictures().Page(0)->Image->text();
        EXPECT_TRUE(text.startsWith(QString("Das Bild lässt sich nicht anzeigen: ") + c.reason)) << text.toStdString();
        if (c.facts) {
            EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.facts))) << text.toStdString();
        }
        EXPECT_TRUE(w.Pictures().Page(0)->Image->Picture().isNull());
        // An undamaged case expects an empty message, so an extra warning for an unsupported
        // format would fail here too.
        EXPECT_EQ(w.Message, c.damaged ? QString("Das Bild in Frame 0 (%1, Pic 1) lässt sich nicht anzeigen: %2")
                                             .arg(c.version == 2 ? "PIC" : "APIC", QString::fromUtf8(c.reason))
                                       : QString());
        EXPECT_EQ(w.Pictures().tabIcon(0).isNull(), !c.damaged) << "a damaged picture's tab carries a warning";
    }
}

// A file whose first picture is damaged: the good one behind it is saved byte for byte, the
// damaged one is saved and copied as its stored bytes, and removing it saves the file
// without it.
TEST(PictureTabs, DamagedFirstPictureCanBeSavedCopiedAndRemoved) {
    // The data opens with the JPEG signature but holds no image behind it, so its format is
    // recognised while decoding fails. The space after \xE0 ends the hex escape; a hex digit there
    // would be drawn into it.
    const QByteArray damaged("\xFF\xD8\xFF\xE0 cut off here");
    TTestWindow w;
    const int row = w.AddMp3("Song.mp3", Tag(3, Frame(3, "APIC", Apic("image/jpeg", damaged)) +
                                                    Frame(3, "TIT2", Text("t")) +
                                                    Frame(3, "APIC", Apic("image/png", RedPng)),
                                             30) +
                                             Audio());
    w.Select(row);
    ASSERT_EQ(w.Pictures().count(), 2);
    EXPECT_TRUE(w.Message.contains("Frame 0 (APIC, Pic 1)")) << w.Message.toStdString();

    // The good picture behind the damaged one.
    w.Pictures().setCurrentIndex(1);
    w.PictureSaveName = w.Folder.filePath("good.png");
    w.Editor->MenuItem2Click();
    EXPECT_EQ(ReadBytes(w.PictureSaveName), RedPng);

    // The damaged one: its stored bytes, as they are, whatever the name asks for.
    w.Pictures().setCurrentIndex(0);
    // A readable picture saved under an unknown extension is refused. One that cannot be decoded
    // cannot be converted either, so even .bin gets the stored bytes, with no error box.
    for (const char* name : {"damaged.jpg", "damaged.bin"}) {
        SCOPED_TRACE(name);
        w.PictureSaveName = w.Folder.filePath(name);
        w.Editor->MenuItem2Click();
        EXPECT_EQ(w.ProposedName, "Song-Pic 1.jpg");
        EXPECT_EQ(ReadBytes(w.PictureSaveName), damaged);
        EXPECT_TRUE(w.ErrorBoxes.isEmpty());
    }
    // Clearing first makes sure that the data found below was put there by this copy command.
    QGuiApplication::clipboard()->clear();
    w.Editor->MenuItem12Click();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // The image cannot be decoded, so it is offered as raw data under its mime type instead of as
    // a clipboard image.
    EXPECT_EQ(copied->data("image/jpeg"), damaged);

    // Tab 0 is still current from the saves above, so this removes the damaged frame. The panel
    // message goes with it, as it would otherwise name a frame that is no longer there.
    w.Editor->MenuItem3Click();
    ASSERT_EQ(w.Pictures().count(), 1);
    EXPECT_TRUE(w.Message.isEmpty()) << "the frame named there is gone";
    EXPECT_TRUE(w.Save->isEnabled());
    w.Save->click();
    const auto tag = ReadTag(w.Paths[row]);
    QList<QByteArray> pictures;
    for (const auto& frame : tag->Frames)
        if (frame->IDString == "APIC") pictures << PictureBytes(*frame);
    EXPECT_EQ(pictures, QList<QByteArray>{RedPng});
    EXPECT_EQ(tag->GetTitle(), u"t");
    ASSERT_EQ(w.Pictures().count(), 1);
    // In the written file the title is frame 0 and the remaining picture frame 1, where it was
    // frame 2 before.
    EXPECT_EQ(w.Status(0), "image/png  4x3 ID=1");
    EXPECT_TRUE(w.Message.isEmpty());
}

// The stored bytes of a picture go onto the clipboard under the type its frame names,
// where that is a MIME type.
TEST(PictureTabs, ClipboardTypesOfStoredPictures) {
    // Known formats are brought to one spelling, so image/JPG and PNG become image/jpeg and
    // image/png. Other short names gain the "image/" prefix. Text that cannot be a MIME type, such
    // as an arrow, an empty name or one with a space, gives an empty result.
    const struct {
        const char *mime, *type;
    } cases[] = {{"image/jpeg", "image/jpeg"}, {"image/JPG", "image/jpeg"}, {"PNG", "image/png"},
                 {"GIF", "image/gif"},         {"image/webp", "image/webp"}, {"-->", ""},
                 {"", ""},                     {"image jpeg", ""}};
    for (const auto& c : cases) EXPECT_EQ(ClipboardMimeType(c.mime), c.type) << c.mime;

    // A frame that names no type cannot go onto the clipboard as bytes; panel 1 says so.
    TTestWindow w;
    // The mime field holds an arrow and the data is a web address instead of an image, so there is
    // neither a picture to decode nor a type to offer the bytes under.
    const int row = w.AddMp3("x.mp3", Tag(3, Frame(3, "APIC", Apic("-->", "http://example.org/cover.jpg"))) + Audio());
    w.Select(row);
    QGuiApplication::clipboard()->setText("before");
    w.Editor->MenuItem12Click();
    // The refusal comes before the clipboard is touched, so the user's earlier content stays.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_EQ(w.Message, "Das Bild wurde nicht kopiert: Frame 0 nennt kein Bildformat, unter dem es in die "
                         "Zwischenablage könnte.");
}
