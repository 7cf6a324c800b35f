// "Mehrere Dateien bearbeiten" in the real window: how it opens, what it ticks, preview before
// run, and how the list and the shown file follow a job.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "AlbumDialog.h"
#include "EditSession.h"
#include "EditorTestHost.h"
#include "JobModels.h"
#include "MainWindow.h"
#include "TagEditor.h"

using namespace edittest;

namespace {

class AlbumDialogInWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.isValid() && music.isValid());
        form = std::make_unique<TForm1>(nullptr, settings.path());
        form->Timer1->stop();  // no start-up scan
        form->EditHost.Desktop.AskSaveChanges = [this](QWidget*, const QString& text) {
            saveQuestions << text;
            return saveAnswer;
        };
        form->EditHost.Desktop.AskYesNo = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            questions << title + ": " + text;
            return yes;
        };
        // Each test keeps its own undo journal.
        ASSERT_TRUE(journal.isValid());
        form->Session->Journal.Folder = journal.path().toStdString();
        form->show();
    }
    void TearDown() override {
        if (form->AlbumDialog) delete form->AlbumDialog.data();
        form.reset();
    }

    QString Put(const QString& name, const Bytes& content) {
        const QString path = QDir(music.path()).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        TTestWindow::WriteFile(path, content);
        return path;
    }
    static Bytes Song(const char* title, const Bytes& more = {}) {
        return Tag(3, Frame(3, "TIT2", Text(title)) + Frame(3, "PRIV", S("owner") + B({0, 1, 2})) + more, 64) + Audio();
    }

    TAlbumDialog* Open() {
        form->Button6->click();
        TAlbumDialog* dialog = form->AlbumDialog;
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    static bool Finish(TAlbumDialog* dialog, QPushButton* button) {
        QSignalSpy done(dialog, &TAlbumDialog::JobFinished);
        button->click();
        return done.wait(10000) || done.count() > 0;
    }
    QStringList Captions() const {
        QStringList names;
        for (int i = 0; i < form->FileList->Count(); ++i) names << form->FileList->Row(i).Caption;
        return names;
    }

    // Undoes the newest job through the window's menu entry and waits for it.
    bool UndoInWindow() {
        form->MenuItem16->trigger();
        if (!form->UndoRunner) return false;
        return QTest::qWaitFor([&] { return !form->UndoRunner->Busy() && form->MenuItem16->isEnabled(); }, 10000);
    }

    QTemporaryDir settings, music, journal;
    std::unique_ptr<TForm1> form;
    QStringList saveQuestions, questions;
    bool yes = true;
    TTagEditor::TSaveAnswer saveAnswer = TTagEditor::TSaveAnswer::Cancel;
};

TEST_F(AlbumDialogInWindow, OpensFromToolBarMenuAndKeyWithTheSelectedFoldersRowsTicked) {
    form->AddFileToList(Put("one/a.mp3", Song("A")), false);
    const int b = form->AddFileToList(Put("one/b.mp3", Song("B")), false);
    form->AddFileToList(Put("two/c.mp3", Song("C")), false);
    EXPECT_EQ(form->Button6->text(), QString("Mehrere Dateien…"));
    EXPECT_TRUE(form->Button6->toolTip().contains("Strg+M")) << form->Button6->toolTip().toStdString();
    EXPECT_EQ(form->MenuItem15->text(), QString("Mehrere Dateien bearbeiten…"));
    EXPECT_TRUE(form->PopupMenu2->actions().contains(form->MenuItem15));

    struct TCase {
        const char* How;
        int Selected;
        int Ticked;
    };
    for (const TCase& c : {TCase{"key, a row of folder one", b, 2}, TCase{"menu, nothing selected", -1, 3}}) {
        SCOPED_TRACE(c.How);
        if (c.Selected >= 0) form->MakeCurrent(c.Selected);
        else form->ListView1->selectionModel()->clearSelection();
        if (c.Selected < 0) form->MenuItem15->trigger();
        else {
            QApplication::setActiveWindow(form.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
            QTest::keyClick(form->ListView1, Qt::Key_M, Qt::ControlModifier);
        }
        TAlbumDialog* dialog = form->AlbumDialog;
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QString("Mehrere Dateien bearbeiten"));
        EXPECT_EQ(dialog->FilesModel->rowCount(), 3);
        EXPECT_EQ(dialog->FilesModel->CheckedCount(), c.Ticked);
        QStringList tabs;
        for (int i = 0; i < dialog->Tabs->count(); ++i) tabs << dialog->Tabs->tabText(i);
        EXPECT_EQ(tabs, QStringList({"Felder", "Bild", "Tag aus Dateiname", "Umbenennen", "Nummerieren", "Version"}));
        dialog->NoneButton->click();
        EXPECT_EQ(dialog->FilesModel->CheckedCount(), 0);
        dialog->AllButton->click();
        EXPECT_EQ(dialog->FilesModel->CheckedCount(), 3);
        delete dialog;
    }
}

// "Ausführen" writes what the preview of the current settings showed, nothing before it.
TEST_F(AlbumDialogInWindow, RunsOnlyAfterAPreviewOfTheCurrentSettings) {
    const QString a = Put("a.mp3", Song("A"));
    form->AddFileToList(a, false);
    TAlbumDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->RunButton->isEnabled());
    dialog->SetFieldText(2, "Sommer");  // Album
    ASSERT_TRUE(Finish(dialog, dialog->PreviewButton));
    EXPECT_TRUE(dialog->RunButton->isEnabled());
    ASSERT_EQ(dialog->Results->rowCount(), 1);
    EXPECT_EQ(dialog->Results->Row(0).Change, QString("Album: „“ → „Sommer“"));
    EXPECT_EQ(dialog->Results->Row(0).Outcome, QString("wird geändert"));
    // Another value: the preview no longer shows what would be written.
    dialog->SetFieldText(2, "Winter");
    EXPECT_FALSE(dialog->RunButton->isEnabled());
    dialog->Tabs->setCurrentIndex(4);
    ASSERT_TRUE(Finish(dialog, dialog->PreviewButton));
    dialog->Tabs->setCurrentIndex(0);
    EXPECT_FALSE(dialog->RunButton->isEnabled());
    // Nothing ticked among the fields: said, and nothing read.
    for (QCheckBox* box : dialog->FieldChecks) box->setChecked(false);
    dialog->PreviewButton->click();
    EXPECT_FALSE(dialog->Busy());
    EXPECT_TRUE(dialog->Status->text().startsWith("Kein Feld angehakt")) << dialog->Status->text().toStdString();
    EXPECT_EQ(TTestWindow::ReadFile(a), Song("A"));
}

// A job over the shown file asks the editor's question first; afterwards the grid shows the
// file as written, and everything the job did not concern stays byte for byte.
TEST_F(AlbumDialogInWindow, FieldsJobAsksAboutUnsavedEditsAndTheWindowFollows) {
    const QString a = Put("a.mp3", Song("A"));
    const QString b = Put("b.mp3", Song("B", Frame(3, "APIC", B({0}) + S("image/png") + B({0, 3, 0}) + S("png-bytes"))));
    form->AddFileToList(b, false);
    const int rowA = form->AddFileToList(a, true);
    ASSERT_EQ(form->SelectedRow(), rowA);
    form->Editor->ValueListEditor1->SetValue(1, "typed, not saved");  // Title
    ASSERT_TRUE(form->Session->HasUnsavedChanges());

    TAlbumDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    dialog->SetFieldText(1, "Anna");  // Artist
    dialog->SetFieldText(2, "Sommer");
    ASSERT_TRUE(Finish(dialog, dialog->PreviewButton));
    // "Abbrechen" in the editor's question cancels the job.
    saveAnswer = TTagEditor::TSaveAnswer::Cancel;
    dialog->RunButton->click();
    EXPECT_FALSE(dialog->Busy());
    EXPECT_EQ(saveQuestions.size(), 1);
    EXPECT_EQ(TTestWindow::ReadFile(a), Song("A"));
    // "Verwerfen" drops the edits and the job runs.
    saveAnswer = TTagEditor::TSaveAnswer::Discard;
    ASSERT_TRUE(Finish(dialog, dialog->RunButton));
    EXPECT_EQ(saveQuestions.size(), 2);
    for (int i = 0; i < dialog->Results->rowCount(); ++i)
        EXPECT_EQ(dialog->Results->Row(i).Outcome, QString("geschrieben")) << i;
    EXPECT_EQ(form->Editor->ValueListEditor1->Value(2), "Anna");
    EXPECT_EQ(form->Editor->ValueListEditor1->Value(3), "Sommer");
    EXPECT_EQ(form->Editor->ValueListEditor1->Value(1), "A");
    EXPECT_FALSE(form->Session->HasUnsavedChanges());
    EXPECT_EQ(form->FileList->Row(form->FileList->FindFile(a)).SubItems[0], SizeToStr(QFileInfo(a).size()));
    // The other frames and the audio stay as they were.
    const Bytes after = TTestWindow::ReadFile(b);
    auto holds = [&after](const Bytes& part) {
        return std::search(after.begin(), after.end(), part.begin(), part.end()) != after.end();
    };
    EXPECT_TRUE(holds(Frame(3, "PRIV", S("owner") + B({0, 1, 2}))));
    EXPECT_TRUE(holds(Frame(3, "APIC", B({0}) + S("image/png") + B({0, 3, 0}) + S("png-bytes"))));
    EXPECT_EQ(Bytes(after.end() - static_cast<std::ptrdiff_t>(Audio().size()), after.end()), Audio());
}

// Renamed rows show their new names in the list's order, the shown file is read under its
// new name, and two files given one name both keep theirs.
TEST_F(AlbumDialogInWindow, RenameJobRowsFollowAndCollisionsAreShown) {
    const QString a = Put("a.mp3", Song("Zeta"));
    const QString b = Put("b.mp3", Song("Alpha"));
    const QString c = Put("c.mp3", Song("Same"));
    const QString d = Put("d.mp3", Song("Same"));
    for (const QString& path : {a, b, c, d}) form->AddFileToList(path, false);
    form->ListView1ColumnClick(0);  // sorted by name
    form->MakeCurrent(form->FileList->FindFile(a));
    TAlbumDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    dialog->Tabs->setCurrentIndex(3);
    dialog->RenamePattern->setText("%{title}");
    ASSERT_TRUE(Finish(dialog, dialog->PreviewButton));
    ASSERT_EQ(dialog->Results->rowCount(), 4);
    EXPECT_EQ(dialog->Results->Row(0).Change, QString("„a.mp3“ → „Zeta.mp3“"));
    for (int i : {2, 3}) {
        EXPECT_TRUE(dialog->Results->Row(i).Failed);
        EXPECT_TRUE(dialog->Results->Row(i).Outcome.startsWith("Bekäme denselben Namen (Same.mp3)"))
            << dialog->Results->Row(i).Outcome.toStdString();
    }
    ASSERT_TRUE(Finish(dialog, dialog->RunButton));
    EXPECT_EQ(Captions(), QStringList({"Alpha.mp3", "c.mp3", "d.mp3", "Zeta.mp3"}));
    EXPECT_TRUE(QFileInfo::exists(QDir(music.path()).filePath("Zeta.mp3")));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(form->Session->CurrentPath, QDir(music.path()).filePath("Zeta.mp3"));
    EXPECT_EQ(form->FileList->Row(form->SelectedRow()).Caption, QString("Zeta.mp3"));
    EXPECT_EQ(form->Editor->ValueListEditor1->Value(1), "Zeta");
    // The next job finds the renamed files under their new names.
    EXPECT_TRUE(dialog->FilesModel->CheckedPaths().contains(QDir(music.path()).filePath("Zeta.mp3")));
    dialog->Tabs->setCurrentIndex(4);
    ASSERT_TRUE(Finish(dialog, dialog->PreviewButton));
    for (int i = 0; i < dialog->Results->rowCount(); ++i)
        EXPECT_EQ(dialog->Results->Row(i).Outcome, QString("wird geändert")) << i;
}

// A picture that is not a JPEG or PNG file is refused before any file is read.
TEST_F(AlbumDialogInWindow, PictureTabTakesOnlyJpegAndPng) {
    form->AddFileToList(Put("a.mp3", Song("A")), false);
    const QString gif = Put("cover.gif", S("GIF89a"));
    const QString fake = Put("fake.png", S("not a png"));
    TAlbumDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    dialog->Tabs->setCurrentIndex(1);
    EXPECT_EQ(dialog->PictureType->currentIndex(), 3);  // front cover
    for (const QString& file : {gif, fake}) {
        dialog->PictureFile->setText(file);
        dialog->PreviewButton->click();
        EXPECT_FALSE(dialog->Busy());
        EXPECT_FALSE(dialog->Status->text().isEmpty());
        EXPECT_EQ(dialog->Results->rowCount(), 0);
    }
}

// Every write can be taken back: the window's save and a dialog run, each restored byte for
// byte; the editor's question comes before the undo's own.
TEST_F(AlbumDialogInWindow, SavesAndRunsAreUndoneByteForByte) {
    const QString a = Put("a.mp3", Song("A"));
    const QString b = Put("b.mp3", Song("B"));
    const Bytes aBefore = TTestWindow::ReadFile(a), bBefore = TTestWindow::ReadFile(b);
    form->AddFileToList(b, false);
    form->MakeCurrent(form->AddFileToList(a, false));

    // A save, undone from the menu after the question that names it.
    form->Editor->ValueListEditor1->SetValue(1, "Neu");
    ASSERT_TRUE(form->Session->Save());
    ASSERT_NE(TTestWindow::ReadFile(a), aBefore);
    yes = false;
    form->MenuItem16->trigger();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith("Rückgängig: Letzte Änderung rückgängig machen?")) << questions[0].toStdString();
    EXPECT_TRUE(questions[0].contains("„Speichern: a.mp3“, 1 Datei")) << questions[0].toStdString();
    EXPECT_NE(TTestWindow::ReadFile(a), aBefore);
    yes = true;
    ASSERT_TRUE(UndoInWindow());
    EXPECT_EQ(TTestWindow::ReadFile(a), aBefore);
    EXPECT_EQ(form->Editor->ValueListEditor1->Value(1), "A");
    EXPECT_TRUE(form->PanelText(1).startsWith("Rückgängig gemacht")) << form->PanelText(1).toStdString();

    // Unsaved edits: the editor's question comes first, and "Abbrechen" asks nothing more.
    form->Editor->ValueListEditor1->SetValue(1, "getippt");
    questions.clear();
    saveAnswer = TTagEditor::TSaveAnswer::Cancel;
    form->MenuItem16->trigger();
    EXPECT_EQ(saveQuestions.size(), 1);
    EXPECT_TRUE(questions.isEmpty());
    form->Session->Discard();

    // A rename run of the dialog, undone by its "Rückgängig": names and bytes come back.
    TAlbumDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->UndoButton->isEnabled());
    dialog->Tabs->setCurrentIndex(3);
    dialog->RenamePattern->setText("%{title} neu");
    ASSERT_TRUE(Finish(dialog, dialog->PreviewButton));
    ASSERT_TRUE(Finish(dialog, dialog->RunButton));
    EXPECT_TRUE(QFileInfo::exists(QDir(music.path()).filePath("A neu.mp3")));
    ASSERT_TRUE(dialog->UndoButton->isEnabled());
    dialog->UndoButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Busy(); }, 10000));
    EXPECT_EQ(TTestWindow::ReadFile(a), aBefore);
    EXPECT_EQ(TTestWindow::ReadFile(b), bBefore);
    EXPECT_EQ(Captions(), QStringList({"b.mp3", "a.mp3"}));
    EXPECT_EQ(form->Session->CurrentPath, a);
    EXPECT_FALSE(dialog->UndoButton->isEnabled());
    EXPECT_TRUE(dialog->FilesModel->CheckedPaths().contains(a));

    // The undo is a job too: undoing it renames the files again.
    questions.clear();
    ASSERT_TRUE(UndoInWindow());
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains("2 Dateien")) << questions[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(music.path()).filePath("A neu.mp3")));
    EXPECT_TRUE(QFileInfo::exists(QDir(music.path()).filePath("B neu.mp3")));
}

// A journal that cannot be written does not stop the save; the user is told it cannot be
// undone.
TEST_F(AlbumDialogInWindow, ASaveThatCannotBeKeptIsStillWrittenWithAWarning) {
    const QString a = Put("a.mp3", Song("A"));
    form->MakeCurrent(form->AddFileToList(a, false));
    // A journal folder below a file cannot be made, not even by root.
    const QString blocker = QDir(journal.path()).filePath("a-file");
    TTestWindow::WriteFile(blocker, S("x"));
    form->Session->Journal.Folder = QDir(blocker).filePath("journal").toStdString();
    form->Editor->ValueListEditor1->SetValue(1, "Neu");
    EXPECT_TRUE(form->Session->Save());
    EXPECT_EQ(form->Editor->ValueListEditor1->Value(1), "Neu");
    EXPECT_TRUE(form->PanelText(1).startsWith("Diese Änderung lässt sich nicht rückgängig machen"))
        << form->PanelText(1).toStdString();
}

}  // namespace
