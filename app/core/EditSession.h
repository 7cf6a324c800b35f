// The editing session of the window, without widgets: the shown file's tag (CurrentTag), the
// 18 field values as the user edits them (Fields), the pictures the user inserted and
// removed, loading, dropping and reloading the file, saving onto the file as it is now
// through the engine's edit path, and the question before the user leaves unsaved edits.
//
// It reports through signals and asks through TEditPrompts; the window answers with
// message boxes, the tests from a table. What it needs of the file list comes through
// TFileListHost.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "EditPrompts.h"
#include "FileListHost.h"
#include "PictureFormat.h"
#include "ID3v2Tag.h"
#include "Journal.h"
#include "ResultCodes.h"
#include "TagFieldsModel.h"

class TEditSession : public QObject {
    Q_OBJECT
public:
    using TSaveAnswer = TEditPrompts::TSaveAnswer;

    TEditSession(TFileListHost& host, TEditPrompts* prompts = nullptr, QObject* parent = nullptr);
    void SetPrompts(TEditPrompts* prompts) { FPrompts = prompts; }
    TFileListHost& Host() { return FHost; }

    // ---- the shown file ----
    std::unique_ptr<klingmark::TID3v2Tag> CurrentTag;
    // What the read answered for CurrentTag.
    klingmark::ResultCode ReadResult = klingmark::TAGERR_NONE;
    QString CurrentPath, CurrentCaption;
    // The row the shown file was loaded from; -1 for none.
    int Row() const { return FRow; }
    // The values as shown and edited; the grid is a view of it.
    TTagFieldsModel* Fields() const { return FFields; }

    // Reads the file's tag (under the shared lock) and shows it; what was shown before is
    // dropped.
    void Load(const QString& path, const QString& caption, int row);
    // Shows nothing.
    void Unload();
    // Reads the shown file anew.
    void Reload();
    // Drops the edits: the file is shown again.
    void Discard();
    // The fields or the pictures hold something the file does not (an open cell's text
    // included, see SetDraft).
    bool HasUnsavedChanges() const;
    // Writes the edits onto the file as it is now and shows the file as written; false, and
    // the edits kept, when nothing was written.
    bool Save();
    // Before the shown file is left (another row, a refresh, new files, a scan, deleting the
    // file, closing the window): asks whether the unsaved edits are to be saved. True when
    // the caller may go on (saved, dropped, or nothing to ask about).
    bool MayDropChanges();
    // The file list's selection changed; asks before the edits of the row left are dropped
    // and puts the selection back when the user stays. Otherwise reports the rows through
    // RowDeselected and RowSelected.
    void SelectionChanged(const QList<int>& deselected, const QList<int>& selected);

    // The text of a cell that is being typed in and not yet in Fields; counts as an edit
    // while it differs. fieldRow: 1 to 18; 0 when no cell is open.
    void SetDraft(int fieldRow, const QString& text);
    void ClearDraft() { SetDraft(0, {}); }

    // Where and whether each save keeps what it replaces, so that it can be undone.
    klingmark::TJournalSettings Journal;

    // ---- pictures ----
    // Appends a picture frame to CurrentTag, to be added to the file on saving.
    void InsertPicture(const QString& mime, const QByteArray& bytes, const QImage& image);
    // A JPEG or PNG file as a new picture; a file that cannot be read or decoded adds
    // nothing and says why in Message.
    void AddPictureFromFile(const QString& FileName);
    // The same for a file of a format the caller has made sure of; throws what went wrong.
    void InsertPictureFile(const QString& fileName, TPictureFormat format);
    // A picture file's bytes, once they decode as format; throws (with the German reason)
    // what went wrong. As new pictures are read, whether for the shown file or a job.
    static QByteArray ReadPictureBytes(const QString& fileName, TPictureFormat format);
    // The MIME text a new picture from fileName is stored with ("image/" and its extension).
    static QString PictureMimeOfFile(const QString& fileName);
    // Asks for a picture file and adds it.
    void ChooseAndAddPicture();
    // Takes a picture frame out of CurrentTag, to be removed from the file on saving (a
    // picture inserted in this session is simply not inserted).
    void RemovePicture(const klingmark::TID3v2Frame* frame);
    // Where the picture dialogs opened last and the names last chosen in them.
    QString OpenPictureFolder, SavePictureFolder;
    QString LastOpenedPicture, LastSavedPicture;
    // Where a picture dialog opens: the folder remembered for it, else the shown file's.
    QString PictureDialogFolder(const QString& remembered) const;

    // What the user changed, to be written onto the file as it is at saving time.
    struct TEdits {
        TTagFieldsModel::TValues Values;
        std::array<bool, TTagFieldsModel::FieldCount> Changed{};
        // Picture frames of the file the user removed: identifier and content.
        std::vector<std::pair<std::string, klingmark::TBuffer>> RemovedPictures;
        // Pictures the user inserted, in order: MIME text and bytes.
        std::vector<std::pair<QString, QByteArray>> InsertedPictures;
    };
    TEdits PendingEdits() const;
    // Applies the edits to tag (read from the file just now): the changed fields through
    // their setters, removed pictures found by their bytes, inserted pictures appended.
    static void ApplyEdits(klingmark::TID3v2Tag& tag, const TEdits& edits);
    // Appends a picture frame with the tag's identifier and settings; its index.
    static int AppendPictureFrame(klingmark::TID3v2Tag& tag, const QString& mime, const QByteArray& bytes);

    // ---- German texts ----
    static QString SaveQuestionText(const QString& fileName);
    static QString ReadProblemText(const QString& fileName, klingmark::ResultCode code);
    // keptCopy: a temporary file the failed write left with the file's complete content.
    static QString SaveFailureText(const QString& fileName, klingmark::ResultCode code,
                                   const QString& keptCopy = {}, const QString& detail = {});
    // The reason part of SaveFailureText: what failed and why, in sentences.
    static QString SaveFailureReason(klingmark::ResultCode code, const QString& keptCopy = {},
                                     const QString& detail = {});
    // A failure's detail as the engine or the system words it, in German where it is known.
    static QString GermanSystemReason(const QString& detail);
    // A change that the undo journal could not keep.
    static QString NotUndoableText();
    // Asked before saving a year that the year rule would delete.
    static QString YearQuestionText(const QString& year);
    static QString InterruptedWriteText(const QString& fileName, const QString& tempFile);
    // The question before a save onto a file whose interrupted write is pending.
    static QString InterruptedWriteQuestionText(const QString& fileName, const QString& tempFile);
    // The question before a save that would drop what follows a damaged part of the tag.
    static QString IncompleteTagQuestionText(const QString& fileName);
    // The file was read without its shared lock: another program held it for writing.
    static QString LockNoteText(const QString& fileName);
    static inline const QString SaveTitle = QStringLiteral("Tag speichern");

signals:
    // CurrentTag is another now (loaded, reloaded, dropped): the picture tabs follow it.
    // notes: what the read has to say (a writer holding the file, an interrupted write, a
    // damaged tag), for the status panel.
    void TagReplaced(const QStringList& notes);
    // A picture frame was appended to CurrentTag at frameIndex.
    void PictureInserted(const klingmark::TID3v2Frame* frame, int frameIndex, const QString& mime,
                         const QImage& image);
    // Saving is to be offered (there is something to save) or not.
    void SaveOffered(bool on);
    // For the status panel; empty clears it.
    void Message(const QString& text);
    // Save is about to write: an open cell editor hands its text to Fields now.
    void CommitDraft();
    // The selection left or reached a row, with nothing left to ask about.
    void RowDeselected(int row);
    void RowSelected(int row);

private:
    void Guarded(const std::function<void()>& action);
    // journalWarning: set when the save could not be kept for undoing.
    QString WriteEdits(bool& written, QString& journalWarning);
    void Clear();
    bool RowIsSelected() const { return FHost.SelectedRow && FHost.SelectedRow() >= 0; }
    TSaveAnswer AskSaveChanges();

    TFileListHost& FHost;
    TEditPrompts* FPrompts;
    TTagFieldsModel* FFields;
    int FRow = -1;
    int FDraftRow = 0;
    QString FDraftText;
    // The picture frames of the file as shown, and what the user did to them.
    std::vector<std::pair<std::string, klingmark::TBuffer>> FRemovedPictures;
    std::vector<std::pair<const klingmark::TID3v2Frame*, std::pair<QString, QByteArray>>> FInsertedPictures;
    bool FSaving = false;
    bool FRestoringSelection = false;
    // The user chose to stay with the edits; set until the event loop is idle again.
    bool FStayUntilIdle = false;
};
