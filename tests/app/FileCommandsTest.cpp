// The file commands: play, properties, delete, the clipboard's file lists and names, paste,
// and files dropped onto the list or the picture area.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "Application.h"
#include "EditorTestHost.h"

using namespace edittest;

namespace {

// Drives the file commands through their menu methods, buttons and drop entry points, then checks
// the list, the files on disk, the clipboard and what the host's hooks recorded. Commands that
// work on a file take the selected row, so several tests first run them without a selection and
// expect no effect. The clipboard, PATH and the error handler belong to the whole process:
// clipboard tests put their own content in first, and the launcher test restores the other two.
// CentreOf gives global screen positions, the form DropTargetAt and
// ApplicationProperties1DropFiles expect.
QPoint CentreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// The 2x2 size reappears in the status text that the drop test expects.
QByteArray PngBytes() { return Encoded(SolidImage(2, 2, Qt::yellow), "PNG"); }

}  // namespace

TEST(DesktopCommands, FileListsOnTheClipboardRoundTrip) {
    const QStringList paths{"/music/Ä b/one.mp3", "/music/two #1.mp3"};
    std::unique_ptr<QMimeData> data(FileListMimeData(paths));
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    // The word "copy" comes first, then one URL a line with no line break at the end. Ä becomes
    // its UTF-8 bytes %C3%84, the space %20, and '#' %23, since a bare '#' would start a URL
    // fragment.
    EXPECT_EQ(data->data("x-special/gnome-copied-files"),
              "copy\nfile:///music/%C3%84%20b/one.mp3\nfile:///music/two%20%231.mp3");
    EXPECT_EQ(FilesOfMimeData(data.get()), paths);

    // A file manager that offers only its own format.
    QMimeData gnomeOnly;
    // The first line is the verb, not a path, and the http URL names no local file, so one of
    // three lines remains.
    gnomeOnly.setData("x-special/gnome-copied-files", "cut\nfile:///a/x.mp3\nhttp://example.org/y.mp3\n");
    EXPECT_EQ(FilesOfMimeData(&gnomeOnly), QStringList{"/a/x.mp3"});
    QMimeData text;
    // A path as plain text does not count as a file list.
    text.setText("/a/x.mp3");
    EXPECT_TRUE(FilesOfMimeData(&text).isEmpty());
    EXPECT_FALSE(MimeDataHasFiles(&text));
}

TEST(DesktopCommands, CopyFileAndNameAndGetClipboardFiles) {
    TTestWindow w;
    const int row = w.AddMp3("a.mp3", Audio());
    TFileCommands& commands = *w.Commands;

    QGuiApplication::clipboard()->setText("text only");
    // The entry already there shows both rules: without files on the clipboard the list stays as
    // it is, and with files they are appended to it.
    QStringList list{"kept"};
    GetClipboardFiles(list);
    EXPECT_EQ(list, QStringList{"kept"}) << "no file list: unchanged";
    EXPECT_FALSE(ClipboardHasFiles());

    commands.MenuItem10Click();
    EXPECT_FALSE(ClipboardHasFiles()) << "no row selected, nothing copied";
    w.Select(row);
    commands.MenuItem10Click();
    EXPECT_TRUE(ClipboardHasFiles());
    GetClipboardFiles(list);
    EXPECT_EQ(list, QStringList({"kept", w.Paths[row]}));

    // Copying the name replaces the clipboard's whole content, so the file list from the step
    // before is gone.
    commands.MenuItem11Click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "a.mp3");
    EXPECT_FALSE(ClipboardHasFiles());
}

TEST(DesktopCommands, PasteAddsTheMp3FilesAndSelectsTheLast) {
    TTestWindow w;
    const QString x = w.Folder.filePath("x.MP3"), y = w.Folder.filePath("y.mp3");
    TTestWindow::WriteFile(x, Tag(3, Frame(3, "TIT2", Text("X"))) + Audio());
    TTestWindow::WriteFile(y, Tag(3, Frame(3, "TIT2", Text("Y"))) + Audio());
    // The clipboard takes ownership of the data, so no smart pointer holds it here. The upper-case
    // ending counts as MP3 and the jpg is passed over, leaving x in row 0 and y, the last, in row
    // 1.
    QGuiApplication::clipboard()->setMimeData(FileListMimeData({x, w.Folder.filePath("cover.jpg"), y}));
    w.Commands->MenuItem14Click();
    EXPECT_EQ(w.Paths, QStringList({x, y}));
    EXPECT_EQ(w.Host.SelectedRow(), 1);
    EXPECT_EQ(w.Value(1), "Y") << "the selected file's tag is read";
}

TEST(DesktopCommands, DeleteAsksAndDeletesForGood) {
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        // A fresh window for each answer, so the question count and the rows start from zero.
        TTestWindow w;
        const int row = w.AddMp3("gone.mp3", Audio());
        w.Answer = answer;
        w.Commands->MenuItem5Click();
        EXPECT_TRUE(w.Questions.isEmpty()) << "no row, no question";
        w.Select(row);
        w.Commands->MenuItem5Click();
        ASSERT_EQ(w.Questions.size(), 1);
        EXPECT_EQ(w.Questions[0], "Datei entfernen|Möchten Sie die Datei \"gone.mp3\" entgültig löschen?");
        // The file must survive a "no" and be gone after a "yes".
        EXPECT_EQ(QFile::exists(w.Folder.filePath("gone.mp3")), !answer);
        EXPECT_EQ(w.List->count(), answer ? 0 : 1);
    }

    // A file that has vanished: the row stays.
    TTestWindow w;
    const int row = w.AddMp3("vanished.mp3", Audio());
    w.Select(row);
    // Removed behind the list's back. Answer is true by default, so the row stays because the
    // deletion fails, not because it was declined.
    QFile::remove(w.Paths[row]);
    w.Commands->MenuItem5Click();
    EXPECT_EQ(w.List->count(), 1);
}

TEST(DesktopCommands, PlayAndProperties) {
    TTestWindow w;
    const int row = w.AddMp3("a.mp3", Audio());
    TFileCommands& commands = *w.Commands;
    commands.ShellListView1DblClick();
    EXPECT_TRUE(w.Opened.isEmpty());
    EXPECT_EQ(w.FocusCount, 1) << "the list takes the focus in any case";

    w.Select(row);
    w.Play->click();
    EXPECT_EQ(w.Opened, QStringList{w.Paths[row]});
    // The menu item takes the same way as the button, hence a second entry in Opened.
    w.Commands->MenuItem4->trigger();
    EXPECT_EQ(w.Opened.size(), 2);

    w.Properties->click();
    EXPECT_EQ(w.PropertiesAsked, QStringList{w.Paths[row]});
    // The desktop hook answered true, so no dialog of our own may appear.
    EXPECT_EQ(w.Window.findChild<QDialog*>("PropertiesDialog"), nullptr);

    // No file manager answers: our own dialog shows the file's facts.
    w.ShellAnswersProperties = false;
    w.Commands->MenuItem9->trigger();
    // Found by object name below Window, which the host hands out as the dialog owner.
    auto* dialog = w.Window.findChild<QDialog*>("PropertiesDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Eigenschaften von a.mp3");
    // A modal dialog would block the main window while the properties are open.
    EXPECT_FALSE(dialog->isModal());
    QStringList texts;
    for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("a.mp3"));
    // German conventions whatever the system says: "5.120 Bytes".
    EXPECT_TRUE(texts.join('|').contains(TApplication::GermanLocale().toString(qint64(Audio().size())) + " Bytes"));
    const QDateTime modified = QFileInfo(w.Paths[row]).lastModified();
    EXPECT_TRUE(texts.contains(TApplication::GermanLocale().toString(modified, QLocale::LongFormat)));
    EXPECT_TRUE(texts.contains("MP3-Audio")) << texts.join('|').toStdString();
    dialog->close();
}

// Drops: MP3 files onto the list, pictures onto the picture area of the selected file,
// nothing onto the grid.
TEST(DesktopCommands, DroppedFilesGoWhereTheyFall) {
    TTestWindow w;
    TFileCommands& commands = *w.Commands;
    commands.InstallDropHandling(&w.Window, w.List, w.Editor->meinPage);
    // Lets pending layout and show events run, so that the positions taken below are the final
    // ones.
    QCoreApplication::processEvents();
    const QString a = w.Folder.filePath("a.mp3"), b = w.Folder.filePath("b.Mp3");
    TTestWindow::WriteFile(a, Tag(3, Frame(3, "TIT2", Text("A"))) + Audio());
    TTestWindow::WriteFile(b, Tag(3, Frame(3, "TIT2", Text("B"))) + Audio());
    const QString cover = w.Folder.filePath("cover.png");
    TTestWindow::WriteFile(cover, FromQt(PngBytes()));

    EXPECT_EQ(commands.DropTargetAt(CentreOf(w.List)), TFileCommands::TDropTarget::FileList);
    EXPECT_EQ(commands.DropTargetAt(CentreOf(w.Editor->meinPage)), TFileCommands::TDropTarget::PictureArea);
    EXPECT_EQ(commands.DropTargetAt(CentreOf(w.Editor->ValueListEditor1)), TFileCommands::TDropTarget::None);

    // The place decides before the file type does: over the grid even an MP3 file is ignored.
    commands.ApplicationProperties1DropFiles({a, cover}, CentreOf(w.Editor->ValueListEditor1));
    EXPECT_TRUE(w.Paths.isEmpty());
    commands.ApplicationProperties1DropFiles({cover}, CentreOf(w.Editor->meinPage));
    EXPECT_EQ(w.Pictures().count(), 0) << "no row selected";

    // Through the window, as the desktop delivers a drag and its drop.
    std::unique_ptr<QMimeData> files(FileListMimeData({a, cover, b}));
    // Drag events carry positions relative to the window, unlike the global ones passed to the
    // commands directly.
    const QPointF onList = w.Window.mapFromGlobal(CentreOf(w.List));
    QDragEnterEvent enter(onList.toPoint(), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.Window.windowHandle(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(onList, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.Window.windowHandle(), &drop);
    // The picture dropped along with them adds no row, and "b.Mp3" shows that case does not matter
    // in the ending.
    EXPECT_EQ(w.Paths, QStringList({a, b}));
    EXPECT_EQ(w.Host.SelectedRow(), 1);
    EXPECT_EQ(w.Value(1), "B");

    // Row 1 is still selected, so the cover goes to b. The MP3 file in the same drop adds neither
    // a row nor a picture.
    commands.ApplicationProperties1DropFiles({a, cover}, CentreOf(w.Editor->meinPage));
    EXPECT_EQ(w.Paths.size(), 2);
    ASSERT_EQ(w.Pictures().count(), 1);
    EXPECT_EQ(w.Status(0), "image/png  2x2  ID=1");
    // The new picture is an unsaved change.
    EXPECT_TRUE(w.Save->isEnabled());
}

TEST(DesktopCommands, DragsAreAccepted) {
    TTestWindow w;
    w.Commands->InstallDropHandling(&w.Window, w.List, w.Editor->meinPage);
    EXPECT_TRUE(w.Window.acceptDrops());
    QMimeData anything;
    // Holds no files, so acceptance cannot depend on what is being dragged.
    anything.setText("whatever");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &anything, Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so that an accepted event can only be the handler's doing; the same goes for
    // the move below.
    enter.ignore();
    QCoreApplication::sendEvent(w.Window.windowHandle(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &anything, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QCoreApplication::sendEvent(w.Window.windowHandle(), &move);
    EXPECT_TRUE(move.isAccepted());
}

TEST(DesktopCommands, PlayAndPropertiesThatCannotStartSaySo) {
    TTestWindow w;
    const int row = w.AddMp3("a.mp3", Audio());
    w.Select(row);
    // No launcher at all.
    w.Host.Desktop.OpenDocument = [](const QString&) { return false; };
    w.Play->click();
    EXPECT_EQ(w.Message, PlayFailedText("a.mp3"));
    // The literal pins the wording itself, which the comparison with the helper alone would not.
    EXPECT_EQ(w.Message, QString::fromUtf8("Kein Programm zum Abspielen von \"a.mp3\" gefunden"));

    // The file is gone: neither the player nor the properties are asked.
    w.Host.Desktop.OpenDocument = [&](const QString& path) {
        w.Opened << path;
        return true;
    };
    // Deleted after the selection, so the row is still selected and the commands have a path to
    // look for.
    QFile::remove(w.Paths[row]);
    for (QPushButton* button : {w.Play, w.Properties}) {
        // Otherwise the text left by the first button would satisfy the check for the second.
        w.Message.clear();
        button->click();
        EXPECT_EQ(w.Message, FileNotFoundText(w.Paths[row])) << button->text().toStdString();
    }
    EXPECT_TRUE(w.Opened.isEmpty());
    EXPECT_TRUE(w.PropertiesAsked.isEmpty());
    EXPECT_EQ(w.Window.findChild<QDialog*>("PropertiesDialog"), nullptr);
}

TEST(DesktopCommands, LauncherThatFindsNoProgramIsReported) {
    // A stand-in for xdg-open first on the search path, answering with its exit code.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QByteArray oldPath = qgetenv("PATH");
    // Put in front so that our script is found first; the old path stays for other programs.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);
    QStringList messages;
    TApplication::SetErrorHandler([&](QObject*, const QString& message) { messages << message; });
    for (const int code : {3, 0}) {
        QFile script(bin.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script writes its argument to "asked", which proves that it ran, and ends with the
        // code of this pass.
        script.write(QStringLiteral("#!/bin/sh\necho \"$1\" > \"%1/asked\"\nexit %2\n").arg(bin.path()).arg(code).toUtf8());
        // Closing writes out the buffered text and ends the write access before the script is run.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A marker left from the first pass would end the second pass's wait at once.
        QFile::remove(bin.filePath("asked"));
        messages.clear();

        // True for both codes: the result tells only that the launcher was started. A failing exit
        // code comes later, through the error handler.
        EXPECT_TRUE(OpenWithAssociatedProgram("/music/a b.mp3"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(bin.filePath("asked")); }, 10000));
        // The answer arrives when the launcher has ended and let go of its process.
        ASSERT_TRUE(QTest::qWaitFor([] { return qApp->findChildren<QProcess*>().isEmpty(); }, 10000));
        // Code 3 must give exactly one message, with the file name and no folder; code 0 must give
        // none.
        if (code) EXPECT_THAT(messages, testing::ElementsAre(PlayFailedText("a b.mp3"))) << code;
        else EXPECT_TRUE(messages.isEmpty());
    }
    // The handler refers to the local messages list and must not outlive this test.
    TApplication::SetErrorHandler({});
    qputenv("PATH", oldPath);
}
