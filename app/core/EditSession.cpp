#include "EditSession.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "PictureFormat.h"
#include "ResultTexts.h"
#include "TagEdit.h"
#include "TagFile.h"

using namespace klingmark;

namespace {

QString ToFields(const std::u16string& text) { return QString::fromStdString(Utf16ToUtf8(text)); }
std::u16string FromFields(const QString& text) { return Utf8ToUtf16(text.toUtf8().toStdString()); }
std::string Path8(const QString& path) { return path.toUtf8().toStdString(); }

[[noreturn]] void Fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// A picture file's bytes and the picture they are as the format its name asks for; read
// and decoded before any frame is made, so a file that cannot be shown adds nothing.
std::pair<QByteArray, QImage> ReadPictureFile(const QString& fileName, TPictureFormat format) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Die Bilddatei %1 lässt sich nicht öffnen: %2").arg(fileName, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        Fail(QStringLiteral("Die Bilddatei %1 lässt sich nicht lesen: %2").arg(fileName, file.errorString()));
    QImage image = LoadPicture(bytes, format);
    if (image.isNull())
        Fail(QStringLiteral("Die Bilddatei %1 lässt sich nicht als %2 lesen.").arg(fileName, PictureFormatName(format)));
    return {std::move(bytes), std::move(image)};
}

}  // namespace

TEditSession::TEditSession(TFileListHost& host, TEditPrompts* prompts, QObject* parent)
    : QObject(parent), FHost(host), FPrompts(prompts), FFields(new TTagFieldsModel(this)) {
    connect(FFields, &TTagFieldsModel::FieldEdited, this, [this] {
        if (CurrentTag && !(FHost.SearchRunning && FHost.SearchRunning())) emit SaveOffered(true);
    });
}

void TEditSession::Guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        emit Message(QString::fromUtf8(e.what()));
    }
}

// ---- loading ----

void TEditSession::Clear() {
    FFields->Clear();
    CurrentTag.reset();
    ReadResult = TAGERR_NONE;
    CurrentPath.clear();
    CurrentCaption.clear();
    FRow = -1;
    FDraftRow = 0;
    FDraftText.clear();
    FRemovedPictures.clear();
    FInsertedPictures.clear();
}

void TEditSession::Unload() {
    Clear();
    emit SaveOffered(false);
    emit TagReplaced({});
}

void TEditSession::Load(const QString& path, const QString& caption, int row) {
    Clear();
    emit SaveOffered(false);
    CurrentPath = path;
    CurrentCaption = caption;
    FRow = row;
    TTagFile file;
    ReadResult = file.OpenForRead(Path8(path));
    const bool complete = file.ReadCompletely();
    const QString interrupted = QString::fromStdString(file.InterruptedWrite);
    const bool readUnlocked = !file.LockNote.empty();
    file.Close();
    CurrentTag = std::make_unique<TID3v2Tag>(std::move(file.Tag));
    TTagFieldsModel::TValues values;
    for (size_t i = 0; i < TagFields.size(); ++i) values[i] = ToFields(((*CurrentTag).*TagFields[i].Get)());
    FFields->Load(values);
    // A writer that holds the file explains what may be odd about the read; it comes first.
    QStringList notes;
    if (readUnlocked) notes << LockNoteText(caption);
    if (!interrupted.isEmpty())
        notes << InterruptedWriteText(caption, interrupted);
    else if (!complete && ReadResult != TAGERR_NOFILE)
        notes << ReadProblemText(caption, ReadResult);
    emit TagReplaced(notes);
}

void TEditSession::Reload() {
    if (CurrentPath.isEmpty()) return;
    const QString path = CurrentPath, caption = CurrentCaption;
    const int row = FRow;
    Load(path, caption, row);
}

void TEditSession::Discard() {
    // A picture that cannot be shown must not keep the caller from going on.
    Guarded([&] { Reload(); });
}

void TEditSession::SetDraft(int fieldRow, const QString& text) {
    FDraftRow = fieldRow;
    FDraftText = text;
}

bool TEditSession::HasUnsavedChanges() const {
    if (!CurrentTag) return false;
    if (FFields->AnyChanged() || !FRemovedPictures.empty() || !FInsertedPictures.empty()) return true;
    return FDraftRow > 0 && FDraftText != FFields->Edited(FDraftRow - 1);
}

TEditSession::TSaveAnswer TEditSession::AskSaveChanges() {
    return FPrompts ? FPrompts->AskSaveChanges(SaveQuestionText(CurrentCaption)) : TSaveAnswer::Cancel;
}

bool TEditSession::MayDropChanges() {
    if (FSaving || !HasUnsavedChanges()) return true;
    switch (AskSaveChanges()) {
    case TSaveAnswer::Save: return Save();
    case TSaveAnswer::Discard: Discard(); return true;
    case TSaveAnswer::Cancel: return false;
    }
    return false;
}

// ---- selection ----

void TEditSession::SelectionChanged(const QList<int>& deselected, const QList<int>& selected) {
    if (FRestoringSelection) return;
    if (!deselected.isEmpty() && HasUnsavedChanges()) {
        const int left = deselected.first();
        const int target = selected.isEmpty() ? -1 : selected.first();
        // While the question is open the list shows the row whose edits it is about: the
        // selection goes back there first and moves on only when the user lets it.
        FRestoringSelection = true;
        FHost.SelectRow(left);
        FRestoringSelection = false;
        // One user action may move the selection in several steps (current row, then
        // selection); the answer given to its first step holds for the rest.
        bool stay = FStayUntilIdle;
        if (!stay) {
            switch (AskSaveChanges()) {
            case TSaveAnswer::Save: stay = !Save(); break;
            case TSaveAnswer::Discard: Discard(); break;
            case TSaveAnswer::Cancel: stay = true; break;
            }
        }
        if (stay && !FStayUntilIdle) {
            FStayUntilIdle = true;
            QTimer::singleShot(0, this, [this] { FStayUntilIdle = false; });
        }
        // Staying: the row with the edits is selected already, the edits are as they were.
        // Going on: the edits are saved or dropped, and the selection moves as asked, which
        // reports back here with nothing left to ask about.
        if (!stay) FHost.SelectRow(target);
        return;
    }
    for (int row : deselected) emit RowDeselected(row);
    for (int row : selected) emit RowSelected(row);
}

// ---- saving ----

TEditSession::TEdits TEditSession::PendingEdits() const {
    TEdits edits;
    edits.Values = FFields->EditedValues();
    edits.Changed = FFields->ChangedFields();
    edits.RemovedPictures = FRemovedPictures;
    for (const auto& inserted : FInsertedPictures) edits.InsertedPictures.push_back(inserted.second);
    return edits;
}

int TEditSession::AppendPictureFrame(TID3v2Tag& tag, const QString& mime, const QByteArray& bytes) {
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const std::string mime8 = mime.toStdString();
    // Picture type 3: front cover; the description is the MIME text.
    klingmark::AppendPictureFrame(tag, mime8, 3, Utf8ToUtf16(mime8), stream);
    return static_cast<int>(tag.Frames.size()) - 1;
}

void TEditSession::ApplyEdits(TID3v2Tag& tag, const TEdits& edits) {
    for (size_t i = 0; i < TagFields.size(); ++i)
        if (edits.Changed[i]) (tag.*TagFields[i].Set)(FromFields(edits.Values[i]));
    // The file may have changed since it was shown: a removed picture is the frame with the
    // same bytes, wherever it stands now; one that is gone already stays gone.
    for (const auto& [id, data] : edits.RemovedPictures) {
        for (auto it = tag.Frames.begin(); it != tag.Frames.end(); ++it) {
            if ((*it)->IDString == id && (*it)->Data == data) {
                tag.Frames.erase(it);
                break;
            }
        }
    }
    for (const auto& [mime, bytes] : edits.InsertedPictures) AppendPictureFrame(tag, mime, bytes);
}

QString TEditSession::WriteEdits(bool& written, QString& journalWarning) {
    written = false;
    const TEdits edits = PendingEdits();
    // The save is a job of the undo journal: what it replaces is kept before the file is
    // touched.
    const auto journal = TJournalJob::Open("Speichern: " + CurrentCaption.toStdString(), Journal);
    auto ask = [this](const QString& text) { return FPrompts && FPrompts->AskYesNo(SaveTitle, text); };
    // The questions are asked while the edit path holds the file's lock: what is asked about
    // is what is written.
    TEditOptions options;
    options.Journal = journal.get();
    options.Consent = [&](TEditStatus refusal, const TEditResult& facts) {
        return ask(refusal == TEditStatus::InterruptedWrite
                       ? InterruptedWriteQuestionText(CurrentCaption, QString::fromStdString(facts.InterruptedWrite))
                       : IncompleteTagQuestionText(CurrentCaption));
    };
    const TEditResult result = EditTagFile(Path8(CurrentPath), options, [&](TEdit& edit) {
        // A typed year that the year rule would delete is not dropped without a word; asked
        // with the version of the tag that is written.
        for (size_t i = 0; i < TagFields.size(); ++i) {
            if (!edits.Changed[i] || TagFields[i].Set != &TID3v2Tag::SetYear) continue;
            if (YearWouldBeDropped(FromFields(edits.Values[i]), edit.Tag.Version) &&
                !ask(YearQuestionText(edits.Values[i])))
                return;
        }
        ApplyEdits(edit.Tag, edits);
        edit.Action = TEditAction::WriteTag;
    });
    if (journal) {
        journal->Finish();
        if (!journal->Warning().empty())
            journalWarning = NotUndoableText();
    }
    switch (result.Status) {
    case TEditStatus::Done: written = true; return {};
    case TEditStatus::NotOpened:
        return SaveFailureText(CurrentCaption, result.Code, {}, QString::fromStdString(result.Error));
    case TEditStatus::Failed:
        return SaveFailureText(CurrentCaption, result.Code, QString::fromStdString(result.KeptTemp),
                               QString::fromStdString(result.Error));
    default: return {};  // the user said no: nothing written, the edits stay
    }
}

bool TEditSession::Save() {
    if (!CurrentTag || CurrentPath.isEmpty() || FSaving) return false;
    emit CommitDraft();
    FSaving = true;
    bool written = false;
    QString failure, journalWarning;
    try {
        failure = WriteEdits(written, journalWarning);
    } catch (const std::exception& e) {
        failure = QStringLiteral("Fehler beim Speichern von %1: %2 Die Änderungen sind noch nicht gespeichert.")
                      .arg(CurrentCaption, QString::fromUtf8(e.what()));
    }
    FSaving = false;
    if (!written) {
        // The edits stay, to be saved again or dropped.
        if (!failure.isEmpty()) {
            emit Message(failure);
            if (FPrompts) FPrompts->ShowError(failure);
        }
        if (HasUnsavedChanges()) emit SaveOffered(true);
        return false;
    }
    const QString path = CurrentPath;
    const int row = FRow;
    emit Message(journalWarning);
    Guarded([&] {
        Reload();
        // The row may have moved or gone while the question was open.
        if (row >= 0 && FHost.ItemPath && FHost.ItemPath(row) == path && FHost.RefreshRowFileFacts)
            FHost.RefreshRowFileFacts(row);
    });
    emit SaveOffered(false);
    return true;
}

// ---- pictures ----

void TEditSession::InsertPicture(const QString& mime, const QByteArray& bytes, const QImage& image) {
    if (!CurrentTag) return;
    const int frameIndex = AppendPictureFrame(*CurrentTag, mime, bytes);
    const TID3v2Frame* frame = CurrentTag->Frames[static_cast<size_t>(frameIndex)].get();
    FInsertedPictures.push_back({frame, {mime, bytes}});
    emit PictureInserted(frame, frameIndex, mime, image);
    emit SaveOffered(true);
}

void TEditSession::AddPictureFromFile(const QString& FileName) {
    Guarded([&] {
        const TPictureFormat format = PictureFormatOfFileName(FileName);
        if (format != TPictureFormat::None && RowIsSelected() && CurrentTag) {
            emit Message(QString());
            InsertPictureFile(FileName, format);
        }
    });
}

void TEditSession::InsertPictureFile(const QString& fileName, TPictureFormat format) {
    const auto [bytes, image] = ReadPictureFile(fileName, format);
    InsertPicture(PictureMimeOfFile(fileName), bytes, image);
}

QByteArray TEditSession::ReadPictureBytes(const QString& fileName, TPictureFormat format) {
    return ReadPictureFile(fileName, format).first;
}

QString TEditSession::PictureMimeOfFile(const QString& fileName) {
    return QStringLiteral("image/") + QFileInfo(fileName).suffix().toLower();
}

QString TEditSession::PictureDialogFolder(const QString& remembered) const {
    // Before the user has chosen a folder in the dialog, it opens beside the file the
    // picture is for rather than in the folder the program was started from.
    if (!remembered.isEmpty() || CurrentPath.isEmpty()) return remembered;
    return QFileInfo(CurrentPath).absolutePath();
}

void TEditSession::ChooseAndAddPicture() {
    if (!CurrentTag || !RowIsSelected() || !FPrompts) return;
    const QString name = FPrompts->ChoosePicture(PictureDialogFolder(OpenPictureFolder));
    if (name.isEmpty()) return;
    LastOpenedPicture = name;
    OpenPictureFolder = QFileInfo(name).absolutePath();
    if (PictureFormatOfFileName(name) != TPictureFormat::None) AddPictureFromFile(name);
}

void TEditSession::RemovePicture(const TID3v2Frame* frame) {
    if (!CurrentTag || !frame) return;
    const auto at = std::find_if(CurrentTag->Frames.begin(), CurrentTag->Frames.end(),
                                 [frame](const auto& f) { return f.get() == frame; });
    if (at == CurrentTag->Frames.end()) return;
    const auto inserted = std::find_if(FInsertedPictures.begin(), FInsertedPictures.end(),
                                       [frame](const auto& entry) { return entry.first == frame; });
    // A picture of the file is looked for by its bytes when the edit is saved; one inserted
    // in this session is simply not inserted.
    if (inserted != FInsertedPictures.end())
        FInsertedPictures.erase(inserted);
    else
        FRemovedPictures.emplace_back(frame->IDString, frame->Data);
    CurrentTag->Frames.erase(at);
    emit SaveOffered(true);
}

// ---- German texts ----

QString TEditSession::SaveQuestionText(const QString& fileName) {
    return QStringLiteral("Änderungen an %1 speichern?").arg(fileName);
}

QString TEditSession::ReadProblemText(const QString& fileName, ResultCode code) {
    const QString reason = GermanResultText(TResultOf::Read, code);
    return QStringLiteral("Das Tag von %1 konnte nicht vollständig gelesen werden (%2). "
                          "Beim Speichern geht verloren, was nach der beschädigten Stelle steht.")
        .arg(fileName, reason);
}

QString TEditSession::GermanSystemReason(const QString& detail) {
    if (detail.isEmpty()) return {};
    // The engine's own words, and the system's error texts as this process spells them.
    static const std::pair<const char*, const char*> phrases[] = {
        {"the file is read-only", "Die Datei ist schreibgeschützt."},
        {"another program is writing the file", "Ein anderes Programm schreibt gerade in die Datei."},
        {"the file kept being replaced by another program", "Ein anderes Programm ersetzt die Datei immer wieder."},
        {"is a folder, not a regular file", "Das ist ein Ordner, keine Datei."},
        {"not a regular file", "Das ist keine gewöhnliche Datei."},
        {"the file was renamed or removed by another program",
         "Ein anderes Programm hat die Datei inzwischen umbenannt oder gelöscht."},
        {"file too large for the limit", "Die Datei würde größer, als die Dateigrößenbeschränkung erlaubt."},
    };
    for (const auto& [english, german] : phrases)
        if (detail.startsWith(QLatin1String(english))) return QString::fromUtf8(german);
    static const std::pair<int, const char*> errors[] = {
        {EACCES, "Keine Berechtigung."},
        {EPERM, "Der Vorgang ist nicht erlaubt (die Datei ist womöglich unveränderlich)."},
        {EROFS, "Das Dateisystem ist schreibgeschützt."},
        {ENOSPC, "Auf dem Datenträger ist kein Platz mehr."},
        {EDQUOT, "Das Speicherkontingent ist erschöpft."},
        {EIO, "Ein-/Ausgabefehler des Datenträgers."},
        {ENOENT, "Die Datei existiert nicht."},
        {EBUSY, "Die Datei ist in Benutzung."},
        {ETXTBSY, "Die Datei ist in Benutzung."},
    };
    for (const auto& [number, german] : errors)
        if (detail == QString::fromLocal8Bit(std::strerror(number))) return QString::fromUtf8(german);
    return QStringLiteral("Systemmeldung: %1.").arg(detail);
}

QString TEditSession::SaveFailureReason(ResultCode code, const QString& keptCopy, const QString& detail) {
    QString reason = GermanResultText(TResultOf::Write, code, !detail.isEmpty());
    const QString system = code == TAGERR_NOFILE ? QString() : GermanSystemReason(detail);
    if (!system.isEmpty() && system != reason) reason += QLatin1Char(' ') + system;
    if (!keptCopy.isEmpty()) reason += QStringLiteral(" Eine vollständige Kopie liegt in %1.").arg(keptCopy);
    return reason;
}

QString TEditSession::SaveFailureText(const QString& fileName, ResultCode code, const QString& keptCopy,
                                      const QString& detail) {
    return QStringLiteral("Fehler beim Speichern von %1: %2 Die Änderungen sind noch nicht gespeichert.")
        .arg(fileName, SaveFailureReason(code, keptCopy, detail));
}

QString TEditSession::NotUndoableText() {
    return QStringLiteral("Diese Änderung lässt sich nicht rückgängig machen: das Protokoll für „Rückgängig“ "
                          "ließ sich nicht schreiben.");
}

QString TEditSession::YearQuestionText(const QString& year) {
    return QStringLiteral("Das Jahr „%1“ ist keine Jahreszahl von 1 bis 9999 und würde gelöscht. Trotzdem speichern?")
        .arg(year);
}

QString TEditSession::InterruptedWriteText(const QString& fileName, const QString& tempFile) {
    return QStringLiteral("Ein früheres Speichern von %1 wurde unterbrochen. Der vollständige neue Inhalt liegt in %2.")
        .arg(fileName, tempFile);
}

QString TEditSession::InterruptedWriteQuestionText(const QString& fileName, const QString& tempFile) {
    return InterruptedWriteText(fileName, tempFile) +
           QStringLiteral("\n\nDie Datei selbst ist vielleicht unvollständig. Trotzdem darauf speichern? "
                          "%1 bleibt dabei erhalten.")
               .arg(tempFile);
}

QString TEditSession::IncompleteTagQuestionText(const QString& fileName) {
    return QStringLiteral("Das Tag von %1 wurde nicht vollständig gelesen. Was nach der beschädigten Stelle "
                          "steht, geht beim Speichern verloren.\n\nTrotzdem speichern?")
        .arg(fileName);
}

QString TEditSession::LockNoteText(const QString& fileName) {
    return QStringLiteral("%1 wird gerade von einem anderen Programm geschrieben; gelesen, ohne darauf zu warten. "
                          "Was angezeigt wird, ist vielleicht nicht vollständig.")
        .arg(fileName);
}
