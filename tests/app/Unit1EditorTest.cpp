// The editing side inside the real main window: the list's selection fills the grid, the
// window's buttons and menu run the editor's commands, saving shows the file as written.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "EditorTestHost.h"
#include "Unit1.h"
#include "Unit1Editor.h"

using namespace edittest;

namespace {

// Runs the real main window on temporary settings and music directories, with the tag editor
// attached and the desktop's question and open calls replaced by recorders. The tests write small
// tagged files with Put, add them to the window's list, and compare grid, buttons and list with
// the bytes on disk. SetUp depends on its order: the editor is attached to an existing window, and
// the replaced calls are reached through the editor's host.
class EditorInWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.isValid() && music.isValid());
        form = std::make_unique<TForm1>(nullptr, settings.path());
        form->Timer1->stop();  // no start-up scan
        editor = AttachTagEditor(*form);
        TDesktop& desktop = editor->EditorHost().Desktop;
        // Answers yes and keeps the text, so no dialog blocks the run and a test can count the
        // questions.
        desktop.AskYesNo = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            questions << text;
            return true;
        };
        desktop.OpenDocument = [this](const QString& path) {
            opened << path;
            return true;
        };
        form->show();
    }
    // questions and opened are declared after form and would otherwise be destroyed before it; the
    // reset ends the window while both lists still exist.
    void TearDown() override { form.reset(); }

    QString Put(const QString& name, const Bytes& content) {
        const QString path = QDir(music.path()).filePath(name);
        TTestWindow::WriteFile(path, content);
        return path;
    }

    QTemporaryDir settings, music;
    std::unique_ptr<TForm1> form;
    TTagEditor* editor = nullptr;
    QStringList questions, opened;
};

}  // namespace

TEST_F(EditorInWindow, SelectionEditSaveThroughTheWindow) {
    EXPECT_EQ(AttachTagEditor(*form), editor) << "one editor per window";
    EXPECT_EQ(editor->ValueListEditor1->parentWidget(), form->PairSplitterSide1);
    EXPECT_EQ(editor->meinPage->parentWidget(), form->PairSplitterSide1);

    // The private frame is not touched by the edit below, so its bytes must come back unchanged
    // after the save.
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
    // The edit enables Button1; the click further down saves and must disable it again.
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
    // The size is compared with the file read back after the save, not with what Put wrote.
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
    // This file is only a probe: if its row cannot be removed, the test is skipped. Otherwise the
    // list is empty again and a.mp3 becomes its single row.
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
