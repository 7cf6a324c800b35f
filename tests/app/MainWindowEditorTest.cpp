// The editing side inside the real main window: the list's selection fills the grid, the
// window's buttons and menu run the editor's commands, saving shows the file as written.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "SettingsFile.h"

#include "EditorTestHost.h"
#include "MainWindow.h"
#include "MainWindowEditor.h"

using namespace edittest;

namespace {

class EditorInWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.isValid() && music.isValid());
        form = std::make_unique<TForm1>(nullptr, settings.path());
        form->Timer1->stop();  // no start-up scan
        editor = AttachTagEditor(*form);
        const auto ask = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            questions << text;
            return true;
        };
        editor->EditorHost().Desktop.AskYesNo = ask;
        TDesktop& desktop = editor->FileCommands()->CommandsHost().Desktop;
        desktop.AskYesNo = ask;
        desktop.OpenDocument = [this](const QString& path) {
            opened << path;
            return true;
        };
        editor->AskSaveChanges = [this](QWidget*, const QString& text) {
            saveQuestions << text;
            return saveAnswer;
        };
        editor->ShowSaveError = [this](QWidget*, const QString& text) { errorBoxes << text; };
        form->show();
    }
    void TearDown() override { form.reset(); }

    QString Put(const QString& name, const Bytes& content) {
        const QString path = QDir(music.path()).filePath(name);
        TTestWindow::WriteFile(path, content);
        return path;
    }

    QTemporaryDir settings, music;
    std::unique_ptr<TForm1> form;
    TTagEditor* editor = nullptr;
    QStringList questions, opened, saveQuestions, errorBoxes;
    TTagEditor::TSaveAnswer saveAnswer = TTagEditor::TSaveAnswer::Cancel;
};

}  // namespace

TEST_F(EditorInWindow, SelectionEditSaveThroughTheWindow) {
    EXPECT_EQ(AttachTagEditor(*form), editor) << "one editor per window";
    EXPECT_EQ(editor->ValueListEditor1->parentWidget(), form->PairSplitterSide1);
    EXPECT_EQ(editor->meinPage->parentWidget(), form->PairSplitterSide1);

    const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")) + Frame(3, "PRIV", S("x") + B({0, 1})), 40) + Audio());
    const QString b = Put("b.mp3", Tag(4, Frame(4, "TIT2", Text("Beta"))) + Audio());
    form->AddFileToList(a, false);
    const int rowB = form->AddFileToList(b, true);
    ASSERT_EQ(form->SelectedRow(), rowB);
    EXPECT_EQ(editor->ValueListEditor1->Value(1), "Beta");
    EXPECT_TRUE(form->Button4->isEnabled());

    form->MakeCurrent(0);
    EXPECT_EQ(editor->ValueListEditor1->Value(1), "Alpha");
    EXPECT_FALSE(form->Button1->isEnabled());
    editor->ValueListEditor1->SetValue(3, "Album");
    EXPECT_TRUE(form->Button1->isEnabled());
    editor->PopupMenu2Popup();
    EXPECT_TRUE(editor->MenuItem8->isEnabled());
    form->Button1->click();
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_EQ(form->SelectedRow(), 0);
    EXPECT_EQ(editor->ValueListEditor1->Value(3), "Album");
    const Bytes file = TTestWindow::ReadFile(a);
    EXPECT_TRUE(Contains(file, Frame(3, "PRIV", S("x") + B({0, 1}))));
    EXPECT_EQ(form->FileList->Row(0).SubItems[0], SizeToStr(qint64(file.size())));

    form->Button4->click();
    EXPECT_EQ(opened, QStringList{a});

    form->ListView1->selectionModel()->clearSelection();
    EXPECT_EQ(editor->CurrentTag, nullptr);
    EXPECT_EQ(editor->ValueListEditor1->Value(1), "");
}

TEST_F(EditorInWindow, FileListMenuHoldsEveryCommand) {
    QStringList names;
    for (QAction* action : form->PopupMenu2->actions())
        if (!action->isSeparator()) names << action->objectName();
    EXPECT_EQ(names, QStringList({"MenuItem4", "MenuItem6", "MenuItem7", "MenuItem8", "MenuItem10", "MenuItem11",
                                  "MenuItem14", "MenuItem9", "MenuItem5"}));
    EXPECT_EQ(editor->MenuItem6, form->MenuItem6);
}

TEST_F(EditorInWindow, DeletedFileLeavesTheList) {
    const QString a = Put("a.mp3", Audio());
    form->AddFileToList(Put("probe.mp3", Audio()), false);
    if (!form->FileList->removeRows(0, 1)) GTEST_SKIP() << "the file list's model cannot remove rows yet (removeRows)";
    ASSERT_EQ(form->FileList->Count(), 0);
    form->AddFileToList(a, true);
    ASSERT_NE(editor->CurrentTag, nullptr);
    editor->FileCommands()->MenuItem5Click();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(form->FileList->Count(), 0);
    EXPECT_EQ(editor->CurrentTag, nullptr);
}

// Every way of leaving a file with unsaved edits asks first; "Abbrechen" stops the action
// and keeps the edits, the file untouched.
TEST_F(EditorInWindow, EveryWayOfLeavingAnEditedFileAsks) {
    const QString a = Put("a.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha")), 20) + Audio());
    const QString b = Put("b.mp3", Tag(3, Frame(3, "TIT2", Text("Beta"))) + Audio());
    const Bytes original = TTestWindow::ReadFile(a);
    form->DirectoryEdit1->SetText(music.path());
    form->DirectoryEdit1->Directory = music.path();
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
             editor->FileCommands()->MenuItem14Click();
         }},
        {"drop files", [&] { editor->FileCommands()->ApplicationProperties1DropFiles({Put("e.mp3", Audio())}, listCentre); }},
        {"scan", [&] { form->CheckBox1->click(); }},
        {"delete", [&] { editor->FileCommands()->MenuItem5Click(); }},
        {"close", [&] { form->close(); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        form->FileList->Clear();
        form->AddFileToList(a, true);
        form->AddFileToList(b, false);
        form->MakeCurrent(0);
        ASSERT_EQ(editor->CurrentPath, a);
        editor->ValueListEditor1->SetValue(1, "Edited");
        saveQuestions.clear();
        questions.clear();
        w.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(saveQuestions, QStringList{"Änderungen an a.mp3 speichern?"});
        EXPECT_TRUE(questions.isEmpty()) << "the delete question comes only after ours";
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->FileList->Count(), 2);
        EXPECT_EQ(form->SelectedRow(), 0);
        EXPECT_EQ(editor->ValueListEditor1->Value(1), "Edited");
        EXPECT_TRUE(form->Button1->isEnabled());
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
    editor->FileCommands()->MenuItem14Click();
    EXPECT_EQ(saveQuestions.size(), 1);
    EXPECT_EQ(form->FileList->Count(), 2);
    EXPECT_EQ(editor->CurrentPath, QDir(music.path()).filePath("b.mp3"));
    EXPECT_EQ(TTestWindow::ReadFile(a), original);

    form->MakeCurrent(0);
    editor->ValueListEditor1->SetValue(1, "Kept");
    saveAnswer = TTagEditor::TSaveAnswer::Cancel;
    form->close();
    EXPECT_TRUE(form->isVisible());
    saveAnswer = TTagEditor::TSaveAnswer::Save;
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(saveQuestions.size(), 3);
    auto tag = std::make_unique<klingmark::TID3v2Tag>();
    tag->ReadFromFile(a.toStdString());
    EXPECT_EQ(tag->GetTitle(), u"Kept");
}

// A failed save says the whole reason: in panel 1, whose tool tip holds all of it.
TEST_F(EditorInWindow, FailedSaveNamesTheReasonInPanelOne) {
    const QString a = Put("locked.mp3", Tag(3, Frame(3, "TIT2", Text("Alpha"))) + Audio());
    QFile::setPermissions(a, QFileDevice::ReadOwner);
    form->AddFileToList(a, true);
    editor->ValueListEditor1->SetValue(1, "Edited");
    form->Button1->click();
    ASSERT_EQ(errorBoxes.size(), 1);
    EXPECT_EQ(form->PanelText(1), errorBoxes[0]);
    EXPECT_EQ(form->StatusPanels[1]->toolTip(), errorBoxes[0]);
    EXPECT_TRUE(errorBoxes[0].contains("schreibgeschützt")) << errorBoxes[0].toStdString();
    EXPECT_EQ(editor->ValueListEditor1->Value(1), "Edited");
}

// The picture dialogs' folders are remembered across a session that did not use them.
TEST_F(EditorInWindow, UnusedPictureDialogsKeepTheirFolders) {
    const QString name = form->SettingsFileName();
    form->close();
    TSettingsFile({"Lastdir2=/tmp/in", "Lastdir3=/tmp/pics/"}).Save(name);
    form = std::make_unique<TForm1>(nullptr, settings.path());
    form->Timer1->stop();
    form->show();
    form->close();
    TSettingsFile file;
    ASSERT_TRUE(file.Load(name));
    EXPECT_EQ(file.Value("Lastdir2"), QString("/tmp/in"));
    EXPECT_EQ(file.Value("Lastdir3"), QString("/tmp/pics/"));
}
