/*
 * Turns job and undo results into table rows and German sentences, and does the slow work on
 * worker threads. A preview fills the runner's file list and a run then works on that same list,
 * so StartRun needs a preview before it. While a worker runs, that list belongs to it; the
 * finished signal, handled on the runner's own thread, gives it back. The result table keeps
 * finished texts of its own and shares nothing with the runner.
 */
#include "JobModels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>

#include <cstring>
#include <variant>

#include "EditSession.h"
#include "PictureFormat.h"
#include "ResultTexts.h"

using namespace klingmark;

namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }
QString Quoted(const std::string& utf8) { return QStringLiteral("„%1“").arg(Text(utf8)); }
// The path holds file-name bytes, so it is decoded with JobPathText and not as UTF-8 like the
// other engine strings.
QString NameOf(const std::string& path) { return QFileInfo(JobPathText(path)).fileName(); }

// The grid key of a field named as in patterns ("original-artist" → "Original artist").
QString FieldKey(const std::string& optionName) {
    // The same index serves TagFields and FieldOptionName, so both must list the fields in one
    // order. A name that matches no field is shown as it came.
    for (size_t i = 0; i < TagFields.size(); ++i)
        if (optionName == FieldOptionName(i)) return QString::fromLatin1(TagFields[i].Key);
    return Text(optionName);
}

// Pass fieldNames for names as used in patterns, which FieldKey turns into grid keys; frame names
// go through unchanged. An empty list gives an empty text.
QString Joined(const std::vector<std::string>& items, bool fieldNames = false) {
    QStringList list;
    for (const auto& item : items) list << (fieldNames ? FieldKey(item) : Text(item));
    return list.join(QStringLiteral(", "));
}

// A conversion with Target 4 gives "ID3v2.4". Any other task gives "ID3v2.0", so the text makes
// sense only for results of a conversion.
QString TargetVersion(const TJobTask& task) {
    const auto* convert = std::get_if<TConvertJob>(&task);
    return QStringLiteral("ID3v2.%1").arg(convert ? convert->Target : 0);
}

// An empty text means there is no problem to tell. Which members of the result are read depends on
// the status: InterruptedWrite for one, ReadResult for another, Code, KeptTemp and Error for a
// failed save.
QString EditProblemText(const TEditResult& edit) {
    switch (edit.Status) {
    case TEditStatus::Done:
    case TEditStatus::Unchanged: return {};
    case TEditStatus::InterruptedWrite:
        return QStringLiteral("Ein früheres Speichern wurde unterbrochen; der vollständige neue Inhalt liegt in %1. "
                              "Nicht geschrieben.")
            .arg(JobPathText(edit.InterruptedWrite));
    case TEditStatus::IncompleteRead:
        return QStringLiteral("Das Tag wurde nicht vollständig gelesen (%1); ausgelassen.")
            .arg(GermanResultText(TResultOf::Read, edit.ReadResult));
    case TEditStatus::ChangeRefused:
        return TEditSession::GermanSystemReason(Text(edit.Error));
    case TEditStatus::NotOpened:
        // The short sentence is used only when no error text came with the code. Otherwise the
        // case runs on into Failed, so that the code and the text are both worded there.
        if (edit.Code == TAGERR_NOFILE && edit.Error.empty()) return QStringLiteral("Die Datei existiert nicht mehr.");
        [[fallthrough]];
    case TEditStatus::Failed:
        return TEditSession::SaveFailureReason(edit.Code, JobPathText(edit.KeptTemp), Text(edit.Error));
    }
    return {};
}

}  // namespace

// Uses Qt's file-name encoding, not plain UTF-8 conversion; JobPathText has to stay its exact
// counterpart, since result paths come back through it.
std::string JobPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString JobPathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// ---- the check list ----

void TJobFilesModel::SetFiles(const QStringList& paths, const std::vector<bool>& checked) {
    beginResetModel();
    FPaths = paths;
    FChecked = checked;
    // Keeps one tick per path, because the other methods use the row as an index into both lists.
    // With 5 paths and 3 ticks the last two rows start unticked; surplus ticks are cut off.
    FChecked.resize(static_cast<size_t>(paths.size()), false);
    // Counted after the resize, so that ticks without a path are left out.
    FCheckedCount = static_cast<int>(std::count(FChecked.begin(), FChecked.end(), true));
    endResetModel();
    emit CheckedChanged();
}

void TJobFilesModel::CheckAll(bool on) {
    std::fill(FChecked.begin(), FChecked.end(), on);
    // The count is kept beside the ticks instead of being recounted, so every change to FChecked
    // has to adjust it as well.
    FCheckedCount = on ? static_cast<int>(FChecked.size()) : 0;
    // An empty list has no first or last row to name in the signal. Only column 0 has check boxes,
    // so the range stops there.
    if (!FPaths.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    emit CheckedChanged();
}

void TJobFilesModel::Renamed(const QHash<QString, QString>& newNames) {
    if (newNames.isEmpty()) return;
    // Looks up each row once, by its old path. With a → b and b → a in the hash the two rows
    // therefore swap names, and no row is renamed twice. Ticks stay with their rows.
    for (QString& path : FPaths)
        if (const auto it = newNames.find(path); it != newNames.end()) path = *it;
    // A new path can change both name and folder, so both columns are reported.
    if (!FPaths.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 1));
}

// The paths come in list order, whatever order they were ticked in.
QStringList TJobFilesModel::CheckedPaths() const {
    QStringList paths;
    for (qsizetype i = 0; i < FPaths.size(); ++i)
        if (FChecked[static_cast<size_t>(i)]) paths << FPaths[i];
    return paths;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int TJobFilesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FPaths.size(); }
int TJobFilesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TJobFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FPaths.size()) return {};
    const QString& path = FPaths[index.row()];
    if (role == Qt::DisplayRole) {
        const QFileInfo info(path);
        return index.column() == 0 ? info.fileName() : QDir::toNativeSeparators(info.path());
    }
    if (role == Qt::ToolTipRole) return path;
    if (role == Qt::CheckStateRole && index.column() == 0)
        return FChecked[static_cast<size_t>(index.row())] ? Qt::Checked : Qt::Unchecked;
    return {};
}

// Handles the check box of column 0 and refuses any other edit by returning false.
bool TJobFilesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    // A partial check state counts as unticked.
    const bool on = value.toInt() == Qt::Checked;
    // For a vector of bool this is a proxy object and not a copy, so assigning to it below writes
    // into FChecked.
    auto ref = FChecked[static_cast<size_t>(index.row())];
    // Setting the state a row already has succeeds without signals. Leaving here also keeps
    // FCheckedCount right, since the step below assumes a real change.
    if (ref == on) return true;
    ref = on;
    FCheckedCount += on ? 1 : -1;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit CheckedChanged();
    return true;
}

Qt::ItemFlags TJobFilesModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TJobFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Datei") : QStringLiteral("Ordner");
}

// ---- the results ----

void TJobResultModel::SetFiles(const TJobTask& task, const std::vector<TJobFile>& files) {
    // The German texts are made once here and stored, so painting the table needs neither the task
    // nor the files, and a later run cannot change rows already shown.
    beginResetModel();
    FRows.clear();
    FRows.reserve(files.size());
    for (const auto& f : files)
        FRows.push_back({JobPathText(f.Path), JobChangeText(task, f), JobOutcomeText(task, f),
                         f.State == TJobState::Failed});
    endResetModel();
}

void TJobResultModel::Clear() {
    beginResetModel();
    FRows.clear();
    endResetModel();
}

int TJobResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}
int TJobResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TJobResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TRow& row = FRows[static_cast<size_t>(index.row())];
    // In the first column the tooltip gives the full path behind the bare file name. In the other
    // two it repeats the cell, which helps when the text is cut off.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case 0: return role == Qt::ToolTipRole ? row.Path : QFileInfo(row.Path).fileName();
        case 1: return row.Change;
        case 2: return row.Outcome;
        }
    }
    return {};
}

QVariant TJobResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[] = {"Datei", "Änderung", "Ergebnis"};
    return section >= 0 && section < 3 ? QString::fromUtf8(names[section]) : QVariant();
}

// ---- German words ----

QString JobChangeText(const TJobTask& task, const TJobFile& file) {
    (void)task;
    // Each change that differs adds one part, and the parts are joined with "; ". A file without
    // such a change gives an empty text.
    QStringList parts;
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const auto& c : file.Changes) {
        if (!c.Differs) continue;
        switch (c.What) {
        case TJobChange::TWhat::Field:
            // All three texts go into one arg call, which replaces the markers in one pass. In
            // chained calls a title containing "%2" would be taken for a marker.
            parts << QStringLiteral("%1: %2 → %3")
                         .arg(QString::fromLatin1(TagFields[c.Field].Key), Quoted(c.Old), Quoted(c.New));
            break;
        case TJobChange::TWhat::Name: parts << QStringLiteral("%1 → %2").arg(Quoted(c.Old), Quoted(c.New)); break;
        case TJobChange::TWhat::Version: {
            QString text = QStringLiteral("ID3v%1 → ID3v%2").arg(Text(c.Old), Text(c.New));
            // Names and Clashing both hold frames that the conversion drops. They are joined in a
            // copy, as the file is const: one name in the first and two in the second give a list
            // of three.
            if (!file.Names.empty() || !file.Clashing.empty()) {
                std::vector<std::string> left = file.Names;
                left.insert(left.end(), file.Clashing.begin(), file.Clashing.end());
                text += QStringLiteral(", weggelassen: %1").arg(Joined(left));
            }
            parts << text;
            break;
        }
        case TJobChange::TWhat::Picture: {
            QString text = QStringLiteral("Bild „%1“ hinzugefügt (%2 Byte)")
                               .arg(PictureTypeName(c.PictureType), german.toString(static_cast<qint64>(c.ImageLength)));
            // Removed counts the pictures that gave way to the new one; at 0 the picture was
            // simply added.
            if (c.Removed > 0) text += QStringLiteral(", %1 ersetzt").arg(c.Removed);
            parts << text;
            break;
        }
        }
    }
    return parts.join(QStringLiteral("; "));
}

// The members of the file change meaning with the problem. Names holds pattern names for
// EmptyFields, paths for SameTarget and frames for ConvertLoses, so each case has to pick the
// matching conversion.
QString JobProblemText(const TJobTask& task, const TJobFile& f) {
    switch (f.Problem) {
    case TJobProblem::None: return {};
    case TJobProblem::Edit: return EditProblemText(f.Edit);
    case TJobProblem::NameNotUtf8:
        return QStringLiteral("Der Name ist kein gültiges UTF-8; seine Felder lassen sich nicht lesen.");
    case TJobProblem::NoMatch: return QStringLiteral("Der Name passt nicht zum Muster.");
    case TJobProblem::DroppedYear:
        return QStringLiteral("Das Jahr „%1“ ist keine Jahreszahl von 1 bis 9999 und würde gelöscht.").arg(Text(f.Value));
    case TJobProblem::EmptyFields:
        return QStringLiteral("Für den Namen fehlt im Tag: %1.").arg(Joined(f.Names, true));
    case TJobProblem::NoUsableName: return QStringLiteral("Das Muster ergibt keinen brauchbaren Namen.");
    case TJobProblem::NameTooLong: return QStringLiteral("Der neue Name wäre länger als 255 Byte.");
    case TJobProblem::TargetExists: return QStringLiteral("%1 gibt es schon; nicht umbenannt.").arg(NameOf(f.To));
    case TJobProblem::SameTarget: {
        QStringList others;
        for (const auto& name : f.Names) others << NameOf(name);
        QString text = others.join(QStringLiteral(", "));
        // More counts the files beyond those in Names. Two names and a More of 3 read "a.mp3,
        // b.mp3 und 3 weitere".
        if (f.More > 0) text += QStringLiteral(" und %1 weitere").arg(f.More);
        return QStringLiteral("Bekäme denselben Namen (%1) wie %2; nicht umbenannt.").arg(NameOf(f.To), text);
    }
    case TJobProblem::RenameFailed:
        // The system's message comes in the local 8-bit encoding, unlike the engine's UTF-8 texts,
        // and so is not passed through Text.
        return QStringLiteral("Lässt sich nicht in %1 umbenennen: %2")
            .arg(NameOf(f.To), TEditSession::GermanSystemReason(QString::fromLocal8Bit(std::strerror(f.Errno))));
    case TJobProblem::ChangedMeanwhile:
        return QStringLiteral("Ein anderes Programm hat das Tag inzwischen geändert; nicht umbenannt.");
    case TJobProblem::ConvertLoses: {
        QStringList lost;
        // Either list may be empty, and its half of the sentence is then left out. When both are
        // filled they are joined with "; ".
        if (!f.Names.empty())
            lost << QStringLiteral("Frames ohne Gegenstück in %1: %2").arg(TargetVersion(task), Joined(f.Names));
        if (!f.Clashing.empty())
            lost << QStringLiteral("Frames, die in %1 mit anderen zusammenfielen: %2")
                        .arg(TargetVersion(task), Joined(f.Clashing));
        return lost.join(QStringLiteral("; ")) + QStringLiteral(". Nicht umgewandelt.");
    }
    case TJobProblem::ConvertVersion:
        return QStringLiteral("Ein Tag der Version ID3v2.%1 lässt sich nicht umwandeln.").arg(f.TagVersion);
    case TJobProblem::Cancelled: return QStringLiteral("Abgebrochen; nicht geschrieben.");
    }
    return {};
}

// State decides first. Same is looked at only for unchanged files, to add the reason in brackets;
// Values and None add nothing.
QString JobOutcomeText(const TJobTask& task, const TJobFile& f) {
    switch (f.State) {
    case TJobState::Planned: return QStringLiteral("wird geändert");
    case TJobState::Written: return QStringLiteral("geschrieben");
    case TJobState::Failed: return JobProblemText(task, f);
    case TJobState::Unchanged: break;
    }
    switch (f.Same) {
    case TJobSame::NoTag: return QStringLiteral("unverändert (kein ID3v2-Tag)");
    case TJobSame::AlreadyVersion: return QStringLiteral("unverändert (schon %1)").arg(TargetVersion(task));
    case TJobSame::NoFrames: return QStringLiteral("unverändert (das Tag enthält keine Frames)");
    case TJobSame::NameFits: return QStringLiteral("unverändert (der Name passt schon)");
    case TJobSame::Values:
    case TJobSame::None: break;
    }
    return QStringLiteral("unverändert");
}

QString JobSummaryText(const std::vector<TJobFile>& files, bool afterRun) {
    int changed = 0, same = 0, failed = 0;
    for (const auto& f : files) {
        // Planned and Written share one counter, and afterRun merely picks its label. The three
        // counters always add up to the number of files.
        if (f.State == TJobState::Planned || f.State == TJobState::Written) ++changed;
        else if (f.State == TJobState::Unchanged) ++same;
        else ++failed;
    }
    return QStringLiteral("%1: %2, unverändert: %3, nicht möglich: %4")
        .arg(afterRun ? QStringLiteral("geschrieben") : QStringLiteral("zu ändern"))
        .arg(changed)
        .arg(same)
        .arg(failed);
}

// ---- the runner ----

TJobRunner::TJobRunner(QObject* parent) : QObject(parent) {}

// The worker uses this object's members, so it has to end before they are destroyed. Cancelling
// first keeps the wait down to the file in hand.
TJobRunner::~TJobRunner() {
    Cancel();
    Wait();
}

// Busy stays true after this returns, because FThread is cleared by the finished handler, which
// needs the event loop.
void TJobRunner::Wait() {
    if (FThread) FThread->wait();
}

void TJobRunner::PostProgress(size_t done, size_t total) {
    // At most one report per 30 ms (and the last one): a fast run over 10,000 files would
    // otherwise queue 10,000 repaints of the bar.
    const qint64 now = FSincePost.elapsed();
    // The first and the last report pass regardless of time. With the last post at 100 ms, one at
    // 120 is dropped and one at 130 goes out.
    if (done != total && done != 1 && now - FLastPost < 30) return;
    FLastPost = now;
    // Runs on the worker, so the signal is queued to the runner's thread, where slots may touch
    // widgets.
    QMetaObject::invokeMethod(this, [this, done, total] { emit Progress(int(done), int(total)); }, Qt::QueuedConnection);
}

// Callers check Busy first, since this overwrites FThread. All shared state is set before the
// thread starts, so the worker sees it without a lock.
void TJobRunner::Start(bool run, std::function<void()> work) {
    FCancel = false;
    FSincePost.start();
    // Lies far enough back that the first report passes the 30 ms test, whatever its count.
    FLastPost = -1000;
    FThread = QThread::create(std::move(work));
    // With this as context the handler runs on the runner's thread, not on the worker.
    connect(FThread, &QThread::finished, this, [this, run] {
        FThread->deleteLater();
        // Cleared before Finished is emitted, so a slot can start the next preview or run at once;
        // otherwise Busy would still refuse it.
        FThread = nullptr;
        emit Finished(run);
    });
    FThread->start();
}

void TJobRunner::StartPreview(std::shared_ptr<const TAlbumJob> job, const QStringList& paths) {
    if (Busy()) return;
    FJob = std::move(job);
    FFiles.clear();
    std::vector<std::string> files;
    files.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths) files.push_back(JobPath(path));
    // The paths are moved into the closure, which outlives this call. The callback returns false
    // once Cancel was called, and that stops the preview.
    Start(false, [this, files = std::move(files)] {
        FFiles = FJob->Preview(files, [this](size_t done, size_t total) {
            PostProgress(done, total);
            return !FCancel;
        });
    });
}

void TJobRunner::StartRun(const std::string& what, const TJournalSettings& journal) {
    // Without an earlier StartPreview there is no job, and the call does nothing; no Finished
    // follows then.
    if (Busy() || !FJob) return;
    FJournalJob = 0;
    FJournalWarning.clear();
    // An empty name means no journal. The job is held by a shared_ptr because the closure becomes
    // a std::function, which must be copyable.
    std::shared_ptr<TJournalJob> job(what.empty() ? nullptr : TJournalJob::Open(what, journal).release());
    Start(true, [this, job] {
        if (job) {
            // The old front of every file the run will write is kept with one sync.
            std::vector<std::string> planned;
            for (const auto& f : FFiles)
                if (f.State == TJobState::Planned) planned.push_back(f.Path);
            job->Prepare(planned);
        }
        // Works on the list the preview left in FFiles and updates it in place. The journal
        // pointer is null when none is kept.
        FJob->RunAll(
            FFiles,
            [this](size_t done, size_t total) {
                PostProgress(done, total);
                return !FCancel;
            },
            job.get());
        if (job) {
            // The id and the warning are read after the journal job is finished and before the
            // worker ends, so both are in place when Finished(true) arrives.
            job->Finish();
            FJournalJob = job->Id();
            FJournalWarning = job->Warning();
        }
    });
}

// There is no cancel here: closing waits until the whole undo is done.
TUndoRunner::~TUndoRunner() {
    if (FThread) FThread->wait();
}

void TUndoRunner::Start(const TUndoOptions& options, const TJournalSettings& settings) {
    if (Busy()) return;
    FReport = {};
    // The options and settings are copied into the closure, so the caller's objects may go away.
    // FReport belongs to the worker until Finished.
    FThread = QThread::create([this, options, settings] { FReport = UndoJob(options, settings); });
    connect(FThread, &QThread::finished, this, [this] {
        FThread->deleteLater();
        FThread = nullptr;
        emit Finished();
    });
    FThread->start();
}

QString UndoQuestionText(const TJobInfo& job) {
    return QStringLiteral("Letzte Änderung rückgängig machen?\n\n„%1“, %2")
        .arg(Text(job.What), job.Files == 1 ? QStringLiteral("1 Datei") : QStringLiteral("%1 Dateien").arg(job.Files));
}

// A restored file is named by File alone. A file renamed back also shows OldName, the name it has
// again.
QString UndoFileText(const TUndoFile& file) {
    const QString name = NameOf(file.File);
    switch (file.Status) {
    case TUndoStatus::Restored: return QStringLiteral("%1: wiederhergestellt").arg(name);
    case TUndoStatus::RenamedBack: return QStringLiteral("%1: wieder %2").arg(name, NameOf(file.OldName));
    case TUndoStatus::AlreadyOld: return QStringLiteral("%1: war schon wie vorher").arg(name);
    case TUndoStatus::ChangedSince:
        return QStringLiteral("%1: seitdem von einem anderen Programm oder einer späteren Änderung geändert; "
                              "nicht angefasst").arg(name);
    case TUndoStatus::Failed:
        return QStringLiteral("%1: nicht rückgängig gemacht: %2").arg(name, TEditSession::GermanSystemReason(Text(file.Error)));
    }
    return name;
}

QString UndoSummaryText(const TUndoReport& report) {
    if (!report.Found) return QStringLiteral("Nichts rückgängig zu machen.");
    int done = 0;
    QStringList problems;
    for (const auto& f : report.Files) {
        // A file that already was as before counts as done. With 5 files, one of them changed
        // since, the text says "4 von 5" and gives that file's reason.
        if (f.Status == TUndoStatus::ChangedSince || f.Status == TUndoStatus::Failed) problems << UndoFileText(f);
        else ++done;
    }
    QString text = QStringLiteral("Rückgängig gemacht: „%1“, %2 von %3 Dateien.")
                       .arg(Text(report.Job.What))
                       .arg(done)
                       .arg(report.Files.size());
    if (!problems.isEmpty()) text += QLatin1Char(' ') + problems.join(QStringLiteral(" "));
    if (!report.JournalWarning.empty()) text += QLatin1Char(' ') + JournalWarningText(report.JournalWarning);
    return text;
}

// The German sentence stands alone when the journal gave no details; otherwise its own words
// follow in brackets.
QString JournalWarningText(const std::string& detail) {
    QString text = TEditSession::NotUndoableText();
    if (!detail.empty()) text += QStringLiteral(" (%1)").arg(Text(detail));
    return text;
}
