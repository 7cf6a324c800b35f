// The editing session without a window: a list of real files stands in for the file list,
// and the user's answers come from a table.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

#include "EditSession.h"
#include "TagFixtures.h"

namespace {

using namespace edittest;
using klingmark::TID3v2Tag;
using A = TEditSession::TSaveAnswer;

// A version-2.3 tag with room to grow.
Bytes Tag(const Bytes& frames) { return edittest::Tag(3, frames, 20); }
QByteArray Png(QColor color) { return Encoded(SolidImage(2, 2, color), "PNG"); }
Bytes Apic(const QByteArray& png) { return edittest::Apic("image/png", png); }

void WriteFile(const QString& path, const Bytes& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size()));
}
Bytes ReadFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray all = file.readAll();
    return Bytes(all.begin(), all.end());
}
std::unique_ptr<TID3v2Tag> ReadTag(const QString& path) {
    auto tag = std::make_unique<TID3v2Tag>();
    tag->ReadFromFile(path.toStdString());
    return tag;
}
int Pictures(const TID3v2Tag& tag) {
    int count = 0;
    for (const auto& frame : tag.Frames) count += frame->GetFrameType() == klingmark::IDv2_PICTURE;
    return count;
}

// The user, as a table of answers given in turn; every question and message is kept.
class TTablePrompts : public TEditPrompts {
public:
    QList<TSaveAnswer> SaveAnswers;
    QList<bool> YesNoAnswers;
    QString Picture;
    QStringList Asked, Errors, PictureFolders;

    TSaveAnswer AskSaveChanges(const QString& text) override {
        Asked << text;
        return SaveAnswers.isEmpty() ? TSaveAnswer::Cancel : SaveAnswers.takeFirst();
    }
    bool AskYesNo(const QString& title, const QString& text) override {
        Asked << title + QLatin1Char('|') + text;
        return !YesNoAnswers.isEmpty() && YesNoAnswers.takeFirst();
    }
    void ShowError(const QString& text) override { Errors << text; }
    QString ChoosePicture(const QString& folder) override {
        PictureFolders << folder;
        return Picture;
    }
};

// Files in a temporary folder as the rows of a list with one selection, which reports its
// changes to the session as the window's list does; a row the session lets through is shown.
class TSessionRig {
public:
    TSessionRig() {
        Host.SelectedRow = [this] { return Selected; };
        Host.ItemPath = [this](int row) { return Paths.value(row); };
        Host.ItemCaption = [this](int row) { return QFileInfo(Paths.value(row)).fileName(); };
        Host.SelectRow = [this](int row) { Select(row); };
        Host.RefreshRowFileFacts = [this](int row) { Refreshed << row; };
        Host.SearchRunning = [] { return false; };
        QObject::connect(&Session, &TEditSession::RowDeselected, [this](int) { Session.Unload(); });
        QObject::connect(&Session, &TEditSession::RowSelected, [this](int row) {
            Session.Load(Host.ItemPath(row), Host.ItemCaption(row), row);
        });
        QObject::connect(&Session, &TEditSession::Message, [this](const QString& text) { Message = text; });
        QObject::connect(&Session, &TEditSession::TagReplaced, [this](const QStringList& notes) { Notes = notes; });
        QObject::connect(&Session, &TEditSession::SaveOffered, [this](bool on) { SaveOffered = on; });
    }
    int Add(const QString& name, const Bytes& content) {
        Paths << Folder.filePath(name);
        WriteFile(Paths.last(), content);
        return static_cast<int>(Paths.size()) - 1;
    }
    void Select(int row) {
        const int left = Selected;
        Selected = row;
        Session.SelectionChanged(left >= 0 ? QList<int>{left} : QList<int>{}, row >= 0 ? QList<int>{row} : QList<int>{});
    }
    // A user edit of a value cell; field rows count from 1 (Title).
    void Edit(int fieldRow, const QString& value) {
        TTagFieldsModel& fields = *Session.Fields();
        fields.setData(fields.index(fieldRow - 1, TTagFieldsModel::ValueColumn), value);
    }
    QString Value(int fieldRow) const { return Session.Fields()->Edited(fieldRow - 1); }

    QTemporaryDir Temp;
    QDir Folder{Temp.path()};
    QStringList Paths;
    int Selected = -1;
    TFileListHost Host;
    TTablePrompts Prompts;
    TEditSession Session{Host, &Prompts};
    QString Message;
    QStringList Notes;
    QList<int> Refreshed;
    bool SaveOffered = false;
};

}  // namespace

// The edit is applied to the file as it is when saving, not as it was shown: what another
// program wrote in between stays, the field the user changed wins.
TEST(EditSession, LoadsAndSavesOntoTheFileAsItIsNow) {
    TSessionRig r;
    const int row = r.Add("a.mp3", Tag(Frame(3, "TIT2", Text("Alpha")) + Frame(3, "TALB", Text("Old album"))) + Audio());
    r.Select(row);
    ASSERT_TRUE(r.Session.CurrentTag);
    EXPECT_EQ(r.Session.CurrentPath, r.Paths[row]);
    EXPECT_EQ(r.Value(1), "Alpha");
    EXPECT_EQ(r.Value(3), "Old album");
    EXPECT_FALSE(r.Session.HasUnsavedChanges());

    r.Edit(2, "Band");
    EXPECT_TRUE(r.Session.HasUnsavedChanges());
    EXPECT_TRUE(r.SaveOffered);
    WriteFile(r.Paths[row], Tag(Frame(3, "TIT2", Text("Retitled elsewhere")) + Frame(3, "TALB", Text("New album"))) +
                                Audio());
    EXPECT_TRUE(r.Session.Save());
    const auto saved = ReadTag(r.Paths[row]);
    EXPECT_EQ(saved->GetTitle(), u"Retitled elsewhere");
    EXPECT_EQ(saved->GetAlbum(), u"New album");
    EXPECT_EQ(saved->GetArtist(), u"Band");
    // The file as written is shown, and there is nothing left to save.
    EXPECT_EQ(r.Value(1), "Retitled elsewhere");
    EXPECT_FALSE(r.Session.HasUnsavedChanges());
    EXPECT_FALSE(r.SaveOffered);
    EXPECT_EQ(r.Refreshed, QList<int>{row});
    EXPECT_TRUE(r.Prompts.Asked.isEmpty());
}

// Leaving a row with edits asks once; the answer decides what is written and where the
// selection ends.
TEST(EditSession, AsksBeforeTheUserLeavesEdits) {
    struct Case {
        const char* name;
        A answer;
        bool mayLeave;
        const char16_t* onDisk;
    } cases[] = {
        {"save", A::Save, true, u"Edited"},
        {"discard", A::Discard, true, u"Alpha"},
        {"cancel", A::Cancel, false, u"Alpha"},
    };
    for (const Case& c : cases) {
        for (const bool bySelection : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bySelection ? " (other row)" : " (MayDropChanges)"));
            TSessionRig r;
            const int a = r.Add("a.mp3", Tag(Frame(3, "TIT2", Text("Alpha"))) + Audio());
            const int b = r.Add("b.mp3", Tag(Frame(3, "TIT2", Text("Beta"))) + Audio());
            r.Select(a);
            r.Edit(1, "Edited");
            r.Prompts.SaveAnswers = {c.answer};
            bool mayLeave = false;
            if (bySelection) {
                r.Select(b);
                mayLeave = r.Selected == b;
                EXPECT_EQ(r.Value(1), c.mayLeave ? "Beta" : "Edited");
            } else {
                mayLeave = r.Session.MayDropChanges();
                EXPECT_EQ(r.Value(1), c.answer == A::Cancel ? "Edited" : c.answer == A::Save ? "Edited" : "Alpha");
            }
            EXPECT_EQ(mayLeave, c.mayLeave);
            EXPECT_EQ(r.Prompts.Asked, QStringList{TEditSession::SaveQuestionText("a.mp3")});
            EXPECT_EQ(ReadTag(r.Paths[a])->GetTitle(), c.onDisk);
            EXPECT_EQ(r.Session.HasUnsavedChanges(), c.answer == A::Cancel);
        }
    }
    // Nothing edited: nothing asked.
    TSessionRig r;
    const int a = r.Add("a.mp3", Tag(Frame(3, "TIT2", Text("Alpha"))) + Audio());
    r.Select(a);
    EXPECT_TRUE(r.Session.MayDropChanges());
    EXPECT_TRUE(r.Prompts.Asked.isEmpty());
}

// A cell still being typed in counts as an edit until it closes.
TEST(EditSession, AnOpenCellCountsAsAnEdit) {
    TSessionRig r;
    r.Select(r.Add("a.mp3", Tag(Frame(3, "TIT2", Text("Alpha"))) + Audio()));
    r.Session.SetDraft(1, "Alpha");
    EXPECT_FALSE(r.Session.HasUnsavedChanges());
    r.Session.SetDraft(1, "Alph");
    EXPECT_TRUE(r.Session.HasUnsavedChanges());
    r.Session.ClearDraft();
    EXPECT_FALSE(r.Session.HasUnsavedChanges());
}

// A save that fails writes nothing, says why once, and keeps every edit for the next try.
TEST(EditSession, FailedSaveKeepsTheEdits) {
    TSessionRig r;
    const Bytes original = Tag(Frame(3, "TIT2", Text("Keep me"))) + Audio();
    const int row = r.Add("stuck.mp3", original);
    const QString png = r.Folder.filePath("cover.png");
    WriteFile(png, FromQt(Png(Qt::red)));
    r.Select(row);
    r.Edit(1, "Lost?");
    r.Session.AddPictureFromFile(png);
    QFile::setPermissions(r.Paths[row], QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    EXPECT_FALSE(r.Session.Save());
    EXPECT_EQ(ReadFile(r.Paths[row]), original);
    ASSERT_EQ(r.Prompts.Errors.size(), 1);
    EXPECT_TRUE(r.Prompts.Errors[0].startsWith("Fehler beim Speichern von stuck.mp3:")) << r.Prompts.Errors[0].toStdString();
    EXPECT_EQ(r.Message, r.Prompts.Errors[0]);
    EXPECT_EQ(r.Value(1), "Lost?");
    EXPECT_EQ(Pictures(*r.Session.CurrentTag), 1);
    EXPECT_TRUE(r.Session.HasUnsavedChanges());
    EXPECT_TRUE(r.SaveOffered);
    EXPECT_TRUE(r.Refreshed.isEmpty());

    QFile::setPermissions(r.Paths[row], QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(r.Session.Save());
    const auto saved = ReadTag(r.Paths[row]);
    EXPECT_EQ(saved->GetTitle(), u"Lost?");
    EXPECT_EQ(Pictures(*saved), 1);
}

// Pictures inserted and removed in the session reach the file on saving: a removed picture
// of the file is found by its bytes, an inserted one removed again is never written.
TEST(EditSession, PicturesAddedAndRemoved) {
    TSessionRig r;
    const QByteArray red = Png(Qt::red), green = Png(Qt::green), blue = Png(Qt::blue);
    const int row = r.Add("p.mp3", Tag(Frame(3, "TIT2", Text("t")) + Frame(3, "APIC", Apic(red))) + Audio());
    const QString greenFile = r.Folder.filePath("green.png"), blueFile = r.Folder.filePath("blue.png");
    WriteFile(greenFile, FromQt(green));
    WriteFile(blueFile, FromQt(blue));
    QList<int> inserted;
    QObject::connect(&r.Session, &TEditSession::PictureInserted,
                     [&](const klingmark::TID3v2Frame*, int frameIndex, const QString&, const QImage&) {
                         inserted << frameIndex;
                     });
    r.Select(row);
    ASSERT_EQ(Pictures(*r.Session.CurrentTag), 1);
    const klingmark::TID3v2Frame* fileRed = r.Session.CurrentTag->Frames[1].get();

    // The picture dialog opens beside the file and remembers where the user went.
    r.Prompts.Picture = greenFile;
    r.Session.ChooseAndAddPicture();
    EXPECT_EQ(r.Prompts.PictureFolders, QStringList{r.Folder.absolutePath()});
    EXPECT_EQ(r.Session.LastOpenedPicture, greenFile);
    r.Session.AddPictureFromFile(blueFile);
    EXPECT_EQ(inserted, (QList<int>{2, 3}));
    r.Session.RemovePicture(fileRed);
    r.Session.RemovePicture(r.Session.CurrentTag->Frames[2].get());  // blue, inserted just now
    EXPECT_TRUE(r.Session.HasUnsavedChanges());

    ASSERT_TRUE(r.Session.Save());
    const Bytes file = ReadFile(r.Paths[row]);
    EXPECT_FALSE(Contains(file, FromQt(red)));
    EXPECT_TRUE(Contains(file, FromQt(green)));
    EXPECT_FALSE(Contains(file, FromQt(blue)));
    EXPECT_EQ(Pictures(*ReadTag(r.Paths[row])), 1);

    // A file that is no picture adds nothing and says so.
    const QString broken = r.Folder.filePath("broken.png");
    WriteFile(broken, S("not a png"));
    r.Session.AddPictureFromFile(broken);
    EXPECT_FALSE(r.Session.HasUnsavedChanges());
    EXPECT_TRUE(r.Message.contains("broken.png")) << r.Message.toStdString();
}

// The content of an interrupted write of the file is named when the file is shown; a save
// onto the file asks first and writes only on Yes, keeping the edit otherwise.
TEST(EditSession, InterruptedWriteIsAskedAboutBeforeSaving) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        TSessionRig r;
        const int row = r.Add("song.mp3", Tag(Frame(3, "TIT2", Text("Before"))) + Audio());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(0);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        const QString left = r.Folder.filePath(QStringLiteral(".song.mp3.klingmark-%1-00.new").arg(child));
        WriteFile(left, Tag(Frame(3, "TIT2", Text("Saved then"))) + Audio());

        r.Select(row);
        EXPECT_EQ(r.Notes, QStringList{TEditSession::InterruptedWriteText("song.mp3", left)});
        r.Edit(1, "After");
        const Bytes before = ReadFile(r.Paths[row]);
        r.Prompts.YesNoAnswers = {yes};
        EXPECT_EQ(r.Session.Save(), yes);
        EXPECT_EQ(r.Prompts.Asked,
                  QStringList{TEditSession::SaveTitle + "|" + TEditSession::InterruptedWriteQuestionText("song.mp3", left)});
        if (yes) {
            EXPECT_EQ(ReadTag(r.Paths[row])->GetTitle(), u"After");
        } else {
            EXPECT_EQ(ReadFile(r.Paths[row]), before);
            EXPECT_EQ(r.Value(1), "After");
            EXPECT_TRUE(r.Session.HasUnsavedChanges());
        }
        EXPECT_TRUE(QFile::exists(left)) << "the kept content stays";
        EXPECT_TRUE(r.Prompts.Errors.isEmpty());
    }
}
