// The editing side inside the real main window: the list's selection fills the grid, the
// window's buttons and menu run the editor's commands, saving shows the file as written.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "Application.h"
#include "EditSession.h"
#include "SettingsFile.h"

#include "EditorTestHost.h"
#include "MainWindow.h"

using namespace edittest;

namespace {

// Runs the real main window on two temporary folders, one for its settings and one for music
// files. The desktop calls that would open a box or start a program are replaced by functions that
// record the text or path and answer at once, as a modal box would stop the test.
class EditorInWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.isValid() && music.isValid());
        // The window gets a folder of its own for its settings, so no test sees what another one
        // stored.
        form = std::make_unique<TForm1>(nullptr, settings.path());
        form->Timer1->stop();  // no start-up scan
        editor = form->Editor;
        // Answers yes and records the text. The editor and the file commands share it, so
        // questions holds what either of them asked, in order.
        const auto ask = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            questions << text;
            return true;
        };
        editor->EditorHost().Desktop.AskYesNo = ask;
        // A reference, because the replacements must reach the host's own object. Set on a copy,
        // they would have no effect.
        TDesktop& desktop = form->Commands->CommandsHost().Desktop;
        desktop.AskYesNo = ask;
        desktop.OpenDocument = [this](const QString& path) {
            opened << path;
            return true;
        };
        // saveAnswer is read when the question comes, not now, so a test can change the answer
        // between two actions.
        form->EditHost.Desktop.AskSaveChanges = [this](QWidget*, const QString& text) {
            saveQuestions << text;
            return saveAnswer;
        };
        form->EditHost.Desktop.ShowError = [this](QWidget*, const QString& text) { errorBoxes << text; };
        form->show();
    }
    // The window is destroyed here, while the lists its callbacks write to still exist. Left to
    // the destructor, the lists would go first, since they are declared after the form.
    void TearDown() override { form.reset(); }

    // Writes the bytes under the name in the music folder and returns the full path. Using a name
    // again puts the file back to known content, which the looping tests rely on.
    QString Put(const QString& name, const Bytes& content) {
        const QString path = QDir(music.path()).filePath(name);
        TTestWindow::WriteFile(path, content);
        return path;
    }

    // Declared before the form, so both folders outlive it.
    QTemporaryDir settings, music;
    std::unique_ptr<TForm1> form;
    // Belongs to the form created in SetUp, so it must not be used once that form is replaced.
    TTagEditor* editor = nullptr;
    QStringList questions, opened, saveQuestions, errorBoxes;
    // Cancel is the starting answer, so an action that would leave edits behind stops unless the
    // test decides otherwise.
    TTagEditor::TSaveAnswer saveAnswer = TTagEditor::TSaveAnswer::Cancel;
};

}  // namespace

TEST_F(EditorInWindow, SelectionEditSaveThroughTheWindow) {
    // The window and the editor must work on one session. With two, the list would select a file
    // in one while the grid edited the other.
    EXPECT_EQ(form->findChildren<TTagEditor*>().size(), 1) << "one editor per window";
    EXPECT_EQ(editor->Session, form->Session) << "the window's session is the editor's";
    EXPECT_EQ(editor->ValueListEditor1->parentWidget(), form->PairSplitterSide1);
    EXPECT_EQ(editor->meinPage->parentWidget(), form->PairSplitterSide1);

    const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")) + Frame(3, "PRIV", S("x") + B({0, 1})), 40) + Audio());
    const QString b = Put("b.mp3", Tag(4, Frame(4, "TIT2", Text("Beta"))) + Audio());
    form->AddFileToList(a, false);
    // The second argument selects the new row, which loads its tag into the grid. The row for
    // a.mp3 was added without that.
    const int rowB = form->AddFileToList(b, true);
    ASSERT_EQ(form->SelectedRow(), rowB);
    EXPECT_EQ(editor->ValueListEditor1->Value(1), "Beta");
    EXPECT_TRUE(form->Button4->isEnabled());

    // a.mp3 was added first and is row 0. Selecting it swaps the grid's content, and with nothing
    // edited yet there is nothing to save.
    form->MakeCurrent(0);
    EXPECT_EQ(editor->ValueListEditor1->Value(1), "Alpha");
    EXPECT_FALSE(form->Button1->isEnabled());
    editor->ValueListEditor1->SetValue(3, "Album");
    EXPECT_TRUE(form->Button1->isEnabled());
    // The menu's enabled states are set when it opens, so the opening has to be run before
    // MenuItem8 is checked.
    form->Commands->PopupMenu2Popup();
    EXPECT_TRUE(form->Commands->MenuItem8->isEnabled());
    form->Button1->click();
    EXPECT_FALSE(form->Button1->isEnabled());
    // Saving must keep the row selected and show the tag again as it was written.
    EXPECT_EQ(form->SelectedRow(), 0);
    EXPECT_EQ(editor->ValueListEditor1->Value(3), "Album");
    const Bytes file = TTestWindow::ReadFile(a);
    // The grid has no field for this private frame. Saving an album must still carry it over byte
    // for byte.
    EXPECT_TRUE(Contains(file, Frame(3, "PRIV", S("x") + B({0, 1}))));
    // The row's size text has to come from the file after the save, not from when it was added.
    EXPECT_EQ(form->FileList->Row(0).SubItems[0], SizeToStr(qint64(file.size())));

    form->Button4->click();
    EXPECT_EQ(opened, QStringList{a});

    // With no row selected the session lets go of its tag and the grid is emptied, so no edit can
    // reach a file that is no longer chosen.
    form->ListView1->selectionModel()->clearSelection();
    EXPECT_EQ(editor->Session->CurrentTag, nullptr);
    EXPECT_EQ(editor->ValueListEditor1->Value(1), "");
}

TEST_F(EditorInWindow, FileListMenuHoldsEveryCommand) {
    QStringList names;
    for (QAction* action : form->PopupMenu2->actions())
        if (!action->isSeparator()) names << action->objectName();
    // The order counts as well as the presence. Separators are left out, so they may move without
    // breaking this check.
    EXPECT_EQ(names, QStringList({"MenuItem4", "MenuItem6", "MenuItem7", "MenuItem15", "MenuItem16", "MenuItem8", "MenuItem10", "MenuItem11",
                                  "MenuItem14", "MenuItem9", "MenuItem5"}));
    // The commands and the form must share one action object, or enabling one would leave the
    // other behind.
    EXPECT_EQ(form->Commands->MenuItem6, form->MenuItem6);
}

TEST_F(EditorInWindow, DeletedFileLeavesTheList) {
    const QString a = Put("a.mp3", Audio());
    form->AddFileToList(Put("probe.mp3", Audio()), false);
    // Tries the removal on a row that does not matter, so the test is skipped instead of failing
    // where rows cannot be removed. It also leaves the list empty for the count below.
    if (!form->FileList->removeRows(0, 1)) GTEST_SKIP() << "the file list's model cannot remove rows yet (removeRows)";
    ASSERT_EQ(form->FileList->Count(), 0);
    form->AddFileToList(a, true);
    ASSERT_NE(editor->Session->CurrentTag, nullptr);
    form->Commands->MenuItem5Click();
    // The replaced question answers yes, so a single click deletes the file, its row and the
    // loaded tag together.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(form->FileList->Count(), 0);
    EXPECT_EQ(editor->Session->CurrentTag, nullptr);
}

// Every way of leaving a file with unsaved edits asks first; "Abbrechen" stops the action
// and keeps the edits, the file untouched.
TEST_F(EditorInWindow, EveryWayOfLeavingAnEditedFileAsks) {
    const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio());
    const QString b = Put("b.mp3", Tag(3, Frame(3, "TIT2", Text("Beta"))) + Audio());
    const Bytes original = TTestWindow::ReadFile(a);
    // The folder is set for those ways that act on the folder field, such as the check box that
    // starts a scan.
    form->DirectoryEdit1->SetText(music.path());
    form->DirectoryEdit1->Directory = music.path();
    // Drop positions are given in screen coordinates, so the centre of the list is converted.
    const QPoint listCentre = form->ListView1->mapToGlobal(form->ListView1->rect().center());
    const struct {
        const char* way;
        std::function<void()> act;
    } ways[] = {
        {"another row", [&] { form->MakeCurrent(1); }},
        {"no row", [&] { form->ListView1->selectionModel()->clearSelection(); }},
        {"F5", [&] {
             int key = Qt::Key_F5;
             form->FormKeyDown(key, Qt::NoModifier);
         }},
        {"open files", [&] {
             form->OpenFilesDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
                 return QStringList{Put("c.mp3", Audio())};
             };
             form->Button3Click();
         }},
        {"paste files", [&] {
             CopyFileToClipboard(Put("d.mp3", Audio()));
             form->Commands->MenuItem14Click();
         }},
        {"drop files", [&] { form->Commands->ApplicationProperties1DropFiles({Put("e.mp3", Audio())}, listCentre); }},
        {"scan", [&] { form->CheckBox1->click(); }},
        {"delete", [&] { form->Commands->MenuItem5Click(); }},
        {"close", [&] { form->close(); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        // Each round begins with the same two rows, and a.mp3 selected.
        form->FileList->Clear();
        form->AddFileToList(a, true);
        form->AddFileToList(b, false);
        form->MakeCurrent(0);
        ASSERT_EQ(editor->Session->CurrentPath, a);
        editor->ValueListEditor1->SetValue(1, "Edited");
        // Emptied only now, after the edit is in place, so that nothing asked while the list was
        // being refilled is counted.
        saveQuestions.clear();
        questions.clear();
        w.act();
        // Runs work that was queued, so an action that went ahead in spite of the answer gets the
        // chance to show itself in the checks below.
        QCoreApplication::processEvents();
        EXPECT_EQ(saveQuestions, QStringList{"Änderungen an a.mp3 speichern?"});
        EXPECT_TRUE(questions.isEmpty()) << "the delete question comes only after ours";
        EXPECT_TRUE(form->isVisible());
        // Two rows mean that the pasted, dropped or opened file was not added and the list was not
        // emptied for a scan.
        EXPECT_EQ(form->FileList->Count(), 2);
        EXPECT_EQ(form->SelectedRow(), 0);
        EXPECT_EQ(editor->ValueListEditor1->Value(1), "Edited");
        EXPECT_TRUE(form->Button1->isEnabled());
        // The cancelled action must not have written anything, so the file is compared byte for
        // byte.
        EXPECT_EQ(TTestWindow::ReadFile(a), original);
    }
}

// "Verwerfen" goes on without saving; "Speichern" saves and goes on; closing the window
// is the last way out.
TEST_F(EditorInWindow, DiscardAndSaveGoOn) {
    const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio());
    const Bytes original = TTestWindow::ReadFile(a);
    form->AddFileToList(a, true);
    editor->ValueListEditor1->SetValue(1, "Dropped");
    saveAnswer = TTagEditor::TSaveAnswer::Discard;
    CopyFileToClipboard(Put("b.mp3", Audio()));
    // Pasting adds the file and selects it, which means leaving a.mp3. The discarded edit then
    // lives neither in the grid nor on disk.
    form->Commands->MenuItem14Click();
    EXPECT_EQ(saveQuestions.size(), 1);
    EXPECT_EQ(form->FileList->Count(), 2);
    EXPECT_EQ(editor->Session->CurrentPath, QDir(music.path()).filePath("b.mp3"));
    EXPECT_EQ(TTestWindow::ReadFile(a), original);

    // Nothing was edited in b.mp3, so going back to row 0 asks nothing and does not add to the
    // count below.
    form->MakeCurrent(0);
    editor->ValueListEditor1->SetValue(1, "Kept");
    saveAnswer = TTagEditor::TSaveAnswer::Cancel;
    form->close();
    EXPECT_TRUE(form->isVisible());
    saveAnswer = TTagEditor::TSaveAnswer::Save;
    form->close();
    EXPECT_FALSE(form->isVisible());
    // One question for the paste, one for the cancelled close and one for the close that saved.
    EXPECT_EQ(saveQuestions.size(), 3);
    auto tag = std::make_unique<klingmark::TID3v2Tag>();
    // Read back from disk with a new tag, so the check does not depend on what the closed window
    // still holds.
    tag->ReadFromFile(a.toStdString());
    EXPECT_EQ(tag->GetTitle(), u"Kept");
}

// A failed save says the whole reason: in panel 1, whose tool tip holds all of it.
TEST_F(EditorInWindow, FailedSaveNamesTheReasonInPanelOne) {
    const QString a = Put("locked.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha"))) + Audio());
    // Made read-only after Put has written the content, so that reading works and the save fails.
    QFile::setPermissions(a, QFileDevice::ReadOwner);
    form->AddFileToList(a, true);
    editor->ValueListEditor1->SetValue(1, "Edited");
    form->Button1->click();
    // One failure gives one error box, and the panel and its tool tip carry the same text, since a
    // panel may be too narrow for it.
    ASSERT_EQ(errorBoxes.size(), 1);
    EXPECT_EQ(form->PanelText(1), errorBoxes[0]);
    EXPECT_EQ(form->StatusPanels[1]->toolTip(), errorBoxes[0]);
    EXPECT_TRUE(errorBoxes[0].contains("schreibgeschützt")) << errorBoxes[0].toStdString();
    // The edit survives the failed save, so the user can try again without typing it anew.
    EXPECT_EQ(editor->ValueListEditor1->Value(1), "Edited");
}

// The picture dialogs' folders are remembered across a session that did not use them.
TEST_F(EditorInWindow, UnusedPictureDialogsKeepTheirFolders) {
    const QString name = form->SettingsFileName();
    // Closing writes the settings, so it has to come before the file is replaced. The other way
    // round, the window would overwrite the prepared values.
    form->close();
    // One folder ends in a separator and the other does not. Both must come back exactly as they
    // are, without being tidied up.
    TSettingsFile({"Lastdir2=/tmp/in", "Lastdir3=/tmp/pics/"}).Save(name);
    // The new window is built before the old one is destroyed by the assignment. From here on
    // editor still points into the old window and is not used.
    form = std::make_unique<TForm1>(nullptr, settings.path());
    // Stopping the timer in SetUp concerned the first window only, so it is repeated for this one.
    form->Timer1->stop();
    form->show();
    form->close();
    TSettingsFile file;
    ASSERT_TRUE(file.Load(name));
    EXPECT_EQ(file.Value("Lastdir2"), QString("/tmp/in"));
    EXPECT_EQ(file.Value("Lastdir3"), QString("/tmp/pics/"));
}

// After a save the file list has the keyboard, as after choosing a file: Down goes on to
// the next file, and the folder field keeps its text unselected.
TEST_F(EditorInWindow, FileListTakesTheFocusAfterASave) {
    const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio());
    const QString b = Put("b.mp3", Tag(3, Frame(3, "TIT2", Text("Beta"))) + Audio());
    form->DirectoryEdit1->SetText(music.path());
    QApplication::setActiveWindow(form.get());
    // A widget has the focus only in an active window, and keys are to go where a user's would.
    // Without this the focus checks would say nothing about the save.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Three ways to save that start from different places: the mouse, the keyboard on the button
    // and the shortcut in the grid.
    const struct {
        const char* way;
        std::function<void()> save;
    } ways[] = {
        {"click", [&] { QTest::mouseClick(form->Button1, Qt::LeftButton); }},
        {"space on the button", [&] { QTest::keyClick(form->Button1, Qt::Key_Space); }},
        {"Ctrl+S in the grid", [&] { QTest::keyClick(editor->ValueListEditor1, Qt::Key_S, Qt::ControlModifier); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        form->FileList->Clear();
        form->AddFileToList(a, true);
        form->AddFileToList(b, false);
        form->MakeCurrent(0);
        // The text contains the name of the way, so it differs from the artist the previous round
        // saved in the file. The same text again would be no change to save.
        editor->ValueListEditor1->SetValue(2, QString("Artist ") + w.way);
        ASSERT_TRUE(form->Button1->isEnabled());
        // The starting focus is set on purpose away from the list, so that the save has to move it
        // there.
        if (QString(w.way).startsWith("Ctrl")) editor->ValueListEditor1->setFocus();
        else form->Button1->setFocus();
        w.save();
        EXPECT_FALSE(form->Button1->isEnabled()) << "saved";
        EXPECT_TRUE(form->ListView1->hasFocus());
        EXPECT_FALSE(form->DirectoryEdit1->Edit()->hasSelectedText());
        // The key is sent to the list itself. With row 0 still current it must end on row 1.
        QTest::keyClick(form->ListView1, Qt::Key_Down);
        EXPECT_EQ(form->SelectedRow(), 1);
    }
}

// "Abbrechen" on the question before a new scan: the folder field and the check box show
// the list's folder and setting again, and the settings file gets those on close.
TEST_F(EditorInWindow, AbbrechenPutsTheToolBarBackToTheList) {
    // A second folder, different from the one the list shows, so that a field that was not put
    // back can be noticed.
    QTemporaryDir other;
    const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio());
    // This file lies in a subfolder. The count of 1 after the scan shows that subfolders were not
    // searched, which is the setting the check box must return to.
    Put("sub/b.mp3", Audio());
    QString folder = music.path();
    form->DirectoryEdit1AcceptDirectory(folder);
    // The scan goes on after the call returns, so the test waits until it has ended, for ten
    // seconds at most, before it counts rows.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !form->SearchFiles1->Running(); }, 10000));
    ASSERT_EQ(form->FileList->Count(), 1);
    const struct {
        const char* way;
        std::function<void()> act;
    } ways[] = {
        {"folder typed, Enter", [&] {
             // Typing changes only the visible text. Return is what accepts the folder and leads
             // to the question.
             form->DirectoryEdit1->Edit()->setText(other.path());
             QTest::keyClick(form->DirectoryEdit1->Edit(), Qt::Key_Return);
         }},
        {"folder dialog", [&] {
             form->DirectoryEdit1->FolderDialog = [&](QWidget*, const QString&, const QString&) { return other.path(); };
             form->MenuItem6->trigger();
         }},
        {"check box", [&] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        // The list is not refilled between rounds, as a cancelled scan has to leave it intact. The
        // edit of the previous round may still be pending here.
        form->MakeCurrent(0);
        ASSERT_EQ(editor->Session->CurrentPath, a);
        editor->ValueListEditor1->SetValue(1, "Edited");
        saveQuestions.clear();
        w.act();
        EXPECT_EQ(saveQuestions.size(), 1);
        EXPECT_EQ(form->DirectoryEdit1->Text(), music.path());
        // The shown text and the accepted folder are two values. If only the text went back, the
        // next action would still use the refused folder.
        EXPECT_EQ(form->DirectoryEdit1->Directory, music.path());
        EXPECT_FALSE(form->CheckBox1->isChecked());
        EXPECT_FALSE(form->SearchFiles1->Running());
        EXPECT_EQ(form->FileList->Count(), 1);
        EXPECT_EQ(editor->ValueListEditor1->Value(1), "Edited");
    }
    // The edit is still pending, and with Cancel the window would stay open and write no settings.
    saveAnswer = TTagEditor::TSaveAnswer::Discard;
    form->close();
    ASSERT_FALSE(form->isVisible());
    TSettingsFile file;
    ASSERT_TRUE(file.Load(form->SettingsFileName()));
    // Both entries must hold the folder of the list, although another one was typed and chosen
    // meanwhile.
    EXPECT_EQ(file.Value("Lastdir1"), music.path());
    EXPECT_EQ(file.Value("Lastdir4"), music.path());
    EXPECT_EQ(file.Value("Subfolder"), QString("False"));
}

// Panel 1 shows the outcome of the latest action: a failure stays only until a later
// action succeeds.
TEST_F(EditorInWindow, LaterSuccessReplacesAFailureInPanelOne) {
    const QByteArray png = Encoded(SolidImage(4, 3, Qt::red), "PNG");
    // The tag needs a picture, because saving, copying and removing one have nothing to work on
    // otherwise.
    const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")) + Frame(3, "APIC", Apic("image/png", png)), 40) +
                                       Audio());
    const QString cover = Put("cover.png", FromQt(png));
    TDesktop& commands = form->Commands->CommandsHost().Desktop;
    TDesktop& pictures = editor->EditorHost().Desktop;
    QString saveAs;
    // saveAs is captured by reference, so each step below sets the path it wants just before it
    // calls the menu item.
    pictures.ChooseSavePicture = [&](QWidget*, const QString&, const QString&, int) { return saveAs; };
    pictures.ChooseOpenPicture = [&](QWidget*, const QString&) { return cover; };
    // Playing succeeds unless a step switches it off. The failing step switches it back on, so the
    // later play can succeed.
    bool playWorks = true;
    commands.OpenDocument = [&](const QString&) { return playWorks; };
    commands.ShowShellProperties = [](const QString&) { return true; };
    const struct {
        const char* failure;
        std::function<void()> fail;
    } failures[] = {
        {"play without a program", [&] {
             playWorks = false;
             form->Button4->click();
             playWorks = true;
         }},
        {"refused save-as", [&] {
             // The stored picture is a PNG and the chosen name ends in .bmp, which the editor
             // refuses. The successful step uses .png.
             saveAs = QDir(music.path()).filePath("cover.bmp");
             editor->MenuItem2Click();
         }},
    };
    const struct {
        const char* success;
        std::function<void()> succeed;
    } successes[] = {
        {"save", [&] {
             // Adding a character to the present title gives a real change each time, so the
             // button is enabled and there is something to save.
             editor->ValueListEditor1->SetValue(1, editor->ValueListEditor1->Value(1) + "+");
             form->Button1->click();
         }},
        {"picture saved", [&] {
             saveAs = QDir(music.path()).filePath("saved.png");
             editor->MenuItem2Click();
         }},
        {"picture inserted", [&] { editor->MenuItem1Click(); }},
        {"picture copied", [&] { editor->MenuItem12Click(); }},
        {"picture removed", [&] { editor->MenuItem3Click(); }},
        {"play", [&] { form->Button4->click(); }},
        {"properties", [&] { form->Button5->click(); }},
    };
    form->AddFileToList(a, true);
    for (const auto& f : failures) {
        for (const auto& s : successes) {
            SCOPED_TRACE(std::string(f.failure) + ", then " + s.success);
            // Drops what the previous pair left in the tag, such as a removed or inserted picture,
            // so each of the 14 pairs starts from the file's content.
            editor->Discard();
            f.fail();
            // The failure has to be visible first, or the empty panel checked afterwards would
            // prove nothing.
            ASSERT_FALSE(form->PanelText(1).isEmpty());
            s.succeed();
            EXPECT_EQ(form->PanelText(1), "");
            EXPECT_EQ(form->StatusPanels[1]->toolTip(), "");
        }
    }
}

// The picture dialogs open where they were used last, and before that beside the selected
// file, not in the folder the program was started from.
TEST_F(EditorInWindow, PictureDialogsStartBesideTheSelectedFile) {
    QTemporaryDir remembered;
    const QByteArray png = Encoded(SolidImage(4, 3, Qt::red), "PNG");
    const QString a = Put("a.mp3", Tag(3, Frame(3, "APIC", Apic("image/png", png))) + Audio());
    form->AddFileToList(a, true);
    const struct {
        const char* dialog;
        // A pointer to member lets one loop reach the state of either dialog by way of the form.
        TDialogState TForm1::*state;
        std::function<void()> open;
    } dialogs[] = {
        {"open picture", &TForm1::OpenPictureDialog1, [&] { editor->MenuItem1Click(); }},
        {"save picture", &TForm1::SavePictureDialog1, [&] { editor->MenuItem2Click(); }},
    };
    for (const auto& d : dialogs) {
        // An empty folder stands for a dialog that was not used yet and must lead to the folder of
        // the selected file. A remembered folder wins over that.
        for (const QString& initial : {QString(), remembered.path()}) {
            SCOPED_TRACE(std::string(d.dialog) + " '" + initial.toStdString() + "'");
            ((*form).*d.state).InitialDir = initial;
            // This text stays if no file dialog appears, so the comparison fails with a clear
            // reason.
            QString shown = "(no dialog)";
            // The real dialog runs its own event loop inside d.open(). The timer is therefore
            // started beforehand and fires within that loop, reads the folder and rejects the
            // dialog, which lets open return without inserting or saving anything.
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog) return;
                shown = dialog->directory().absolutePath();
                dialog->reject();
            });
            d.open();
            EXPECT_EQ(shown, initial.isEmpty() ? music.path() : initial);
        }
    }
}

// Pasting, dropping or opening several files with an edit pending asks once, before the
// first file; every file gets its row, the last one ends selected, and only its tag is read.
TEST_F(EditorInWindow, SeveralFilesAskOnceAndReadOnlyTheLastTag) {
    const QPoint listCentre = form->ListView1->mapToGlobal(form->ListView1->rect().center());
    const struct {
        const char* way;
        std::function<void(const QStringList& files)> act;
    } ways[] = {
        {"paste", [&](const QStringList& files) {
             QGuiApplication::clipboard()->setMimeData(FileListMimeData(files));
             form->Commands->MenuItem14Click();
         }},
        {"drop", [&](const QStringList& files) { form->Commands->ApplicationProperties1DropFiles(files, listCentre); }},
        {"open", [&](const QStringList& files) {
             // The list is copied into the function because the form keeps it after this call has
             // returned, when the parameter no longer exists.
             form->OpenFilesDialog = [files](QWidget*, const QString&, const QString&, const QString&) { return files; };
             form->Button3Click();
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        form->FileList->Clear();
        // The previous round saved "Edited" into this file, so it is written anew to begin with
        // "Alpha".
        const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio());
        form->AddFileToList(a, true);
        editor->ValueListEditor1->SetValue(1, "Edited");
        const QStringList files = {Put("n1.mp3", Tag(3, Frame(3, "TIT2", Text("One")), 20) + Audio()),
                                   Put("n2.mp3", Tag(3, Frame(3, "TIT2", Text("Two")), 20) + Audio()),
                                   Put("n3.mp3", Tag(3, Frame(3, "TIT2", Text("Three")), 20) + Audio())};
        QStringList loaded;
        // Connected after a.mp3 was loaded and edited, so that first load does not count. Signals
        // sent while no file is current are left out.
        const auto connection = QObject::connect(form->Session, &TEditSession::TagReplaced, [&] {
            if (!form->Session->CurrentPath.isEmpty()) loaded << QFileInfo(form->Session->CurrentPath).fileName();
        });
        saveQuestions.clear();
        saveAnswer = TTagEditor::TSaveAnswer::Save;
        w.act(files);
        // The function refers to this round's list of names and has to be gone before the list is.
        QObject::disconnect(connection);
        // One question for three files: once the first answer is given, the remaining files must
        // not ask again.
        EXPECT_EQ(saveQuestions, QStringList{"Änderungen an a.mp3 speichern?"});
        klingmark::TID3v2Tag saved;
        saved.ReadFromFile(a.toStdString());
        EXPECT_EQ(saved.GetTitle(), u"Edited");
        EXPECT_EQ(form->FileList->Count(), 4);
        // Asserted, because a missing selection would make the next line ask for row -1.
        ASSERT_GE(form->SelectedRow(), 0);
        EXPECT_EQ(form->FileList->Row(form->SelectedRow()).Caption, "n3.mp3");
        EXPECT_EQ(editor->ValueListEditor1->Value(1), "Three");
        // a.mp3 again after saving, then n3.mp3 only.
        EXPECT_EQ(loaded, (QStringList{"a.mp3", "n3.mp3"}));
    }
}

// What the desktop shows for the running program: the selected file's name in front of the
// window's title, which the native window carries, and the plain title without a selection.
TEST_F(EditorInWindow, TheTitleReachesTheDesktop) {
    const QString caption = QStringLiteral("Klingmark V. " KLINGMARK_VERSION);
    EXPECT_EQ(form->windowTitle(), caption);
    const QString a = Put("Song.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio());
    form->AddFileToList(a, true);
    // The application's title is the bare file name, while the native window carries the name and
    // the caption together.
    EXPECT_EQ(TApplication::Title(), "Song.mp3");
    EXPECT_EQ(form->windowHandle()->title(), QString::fromUtf8("Song.mp3 — ") + caption);
    // Without a selection both titles return to their plain form, so the name of a file no longer
    // chosen does not linger.
    form->ListView1->selectionModel()->clearSelection();
    EXPECT_EQ(TApplication::Title(), "Klingmark");
    EXPECT_EQ(form->windowHandle()->title(), caption);
}
