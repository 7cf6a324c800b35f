// Files given on the command line: which arguments are files, and how they reach the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "CommandLineFiles.h"
#include "EditSession.h"
#include "MainWindow.h"

namespace {

const QString Silence =
    QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../../shared/corpus/mutagen/silence-44-s.mp3";

TEST(CommandLineFiles, ArgumentsThatAreFiles) {
    const QString cwd = QDir::currentPath();
    struct Case {
        QStringList arguments;
        QStringList files;
    };
    const Case cases[] = {
        {{"klingmark"}, {}},
        {{"klingmark", "/m/a.mp3", "b.mp3"}, {"/m/a.mp3", cwd + "/b.mp3"}},
        // Options (Qt's own among them) are no files; after "--" everything is.
        {{"klingmark", "-style", "--reverse", "/m/a.mp3"}, {"/m/a.mp3"}},
        {{"klingmark", "--", "-x.mp3", "/m/a.mp3"}, {cwd + "/-x.mp3", "/m/a.mp3"}},
        {{"klingmark", "/m/../m/./a.mp3"}, {"/m/a.mp3"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandLineFiles(c.arguments), c.files) << c.arguments.join(' ').toStdString();
}

class CommandLineWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.isValid() && music.isValid());
        ASSERT_TRUE(QFile::exists(Silence)) << Silence.toStdString();
        // A remembered folder with a file of its own: its start-up scan must not replace
        // the files given.
        ASSERT_TRUE(QFile::copy(Silence, remembered.filePath("remembered.mp3")));
        QFile ini(settings.filePath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("Lastdir1=" + remembered.path() + "\n").toUtf8());
    }
    QString Put(const QString& name) {
        const QString path = music.filePath(name);
        QFile::copy(Silence, path);
        return path;
    }
    QStringList Captions() const {
        QStringList names;
        for (int i = 0; i < form->FileList->Count(); ++i) names << form->FileList->Row(i).Caption;
        return names;
    }
    QTemporaryDir settings, music, remembered;
    std::unique_ptr<TForm1> form;
};

TEST_F(CommandLineWindow, FilesAreListedAndTheLastIsSelected) {
    const QString a = Put("a.mp3"), b = Put("B.MP3"), text = Put("notes.txt");
    form = std::make_unique<TForm1>(nullptr, settings.path());
    form->show();
    // A duplicate, a file that is no MP3 file and a missing one add no rows; only the last
    // file's tag is read.
    QStringList loaded;
    QObject::connect(form->Session, &TEditSession::TagReplaced, [&] {
        if (!form->Session->CurrentPath.isEmpty()) loaded << QFileInfo(form->Session->CurrentPath).fileName();
    });
    OpenCommandLineFiles(*form, {a, text, b, a + ".gone.mp3", b});
    EXPECT_EQ(loaded, QStringList{"B.MP3"});
    EXPECT_THAT(Captions(), testing::UnorderedElementsAre("a.mp3", "B.MP3"));
    ASSERT_GE(form->SelectedRow(), 0);
    EXPECT_EQ(form->FileList->Row(form->SelectedRow()).Caption, "B.MP3");
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->OpenDialog1.FileName, a);
}

TEST_F(CommandLineWindow, WithoutMp3FilesTheStartUpScanRuns) {
    form = std::make_unique<TForm1>(nullptr, settings.path());
    form->show();
    OpenCommandLineFiles(*form, {Put("notes.txt"), music.filePath("gone.mp3")});
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(QTest::qWaitFor([this] { return Captions() == QStringList{"remembered.mp3"}; }, 20000));
}

}  // namespace
