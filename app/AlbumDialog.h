// "Mehrere Dateien bearbeiten": one job over many files of the list (fields, a picture, tags
// from names, names from tags, track numbers, another ID3v2 version), previewed before
// anything is written and run off the window's thread. The jobs are those of the command
// line (jobs/AlbumJobs.h); what the dialog adds is the choosing, the looking and the
// progress. The window answers through the hooks: its question about unsaved edits before a
// run, and its rows after one.
#pragma once

#include <QDialog>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "AlbumJobs.h"
#include "FieldTable.h"
#include "Journal.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class TJobFilesModel;
class TJobResultModel;
class TJobRunner;

class TAlbumDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString Title = QStringLiteral("Mehrere Dateien bearbeiten");

    explicit TAlbumDialog(QWidget* parent = nullptr);
    ~TAlbumDialog() override;

    // The list's files (full paths, in the list's order) and which of them are ticked.
    void SetFiles(const QStringList& paths, const std::vector<bool>& checked);

    // ---- the window's answers ----
    // Before a run over paths: true goes ahead (the editor's question about unsaved edits).
    std::function<bool(const QStringList& paths)> BeforeRun;
    // After a run (also a stopped one): the files as the run left them.
    std::function<void(const std::vector<klingmark::TJobFile>& files)> AfterRun;
    // After "Rückgängig": what the undo did.
    std::function<void(const klingmark::TUndoReport& report)> AfterUndo;
    // Where and whether a run is kept for undoing.
    klingmark::TJournalSettings Journal;
    // The picture file dialog; empty when the user cancels.
    std::function<QString(QWidget* owner, const QString& start)> ChoosePicture;

    // ---- components ----
    TJobFilesModel* FilesModel;
    QTableView* FileView;
    QPushButton *AllButton, *NoneButton;
    QTabWidget* Tabs;
    std::array<QCheckBox*, klingmark::kTagFieldCount> FieldChecks{};
    std::array<QWidget*, klingmark::kTagFieldCount> FieldEdits{};  // QLineEdit; the genre a QComboBox
    QLineEdit* PictureFile;
    QPushButton* PictureBrowse;
    QComboBox* PictureType;
    QLineEdit* PictureDescription;
    QCheckBox* PictureReplace;
    QLineEdit* FromNamePattern;
    QLineEdit *RenamePattern, *RenameEmpty;
    QSpinBox* NumberStart;
    QCheckBox* NumberTotal;
    QRadioButton *NumberListOrder, *NumberByName;
    QRadioButton *Version23, *Version24;
    QCheckBox* VersionDrop;
    QCheckBox* ForceBox;
    QPushButton *PreviewButton, *RunButton, *CancelButton, *UndoButton, *CloseButton;
    TJobResultModel* Results;
    QTableView* ResultView;
    QProgressBar* Progress;
    QLabel* Status;
    TJobRunner* Runner;
    class TUndoRunner* UndoRunner;

    // The text of a field's value as the Felder tab holds it.
    QString FieldText(size_t field) const;
    void SetFieldText(size_t field, const QString& text);

    // Builds the job the current tab describes; null, with the reason in error, when it
    // cannot be run as set (no field ticked, no picture, a pattern that does not parse ...).
    std::shared_ptr<const klingmark::TAlbumJob> MakeJob(QString& error) const;
    // "Vorschau": reads the ticked files.
    void StartPreview();
    // "Ausführen": writes the files the preview planned.
    void StartRun();
    // "Abbrechen": the run stops after the file in hand.
    void CancelRun();
    // "Rückgängig": undoes the last run.
    void UndoRun();
    bool Busy() const;
    // The files of the last preview or run.
    const std::vector<klingmark::TJobFile>& Files() const;

    void reject() override;

signals:
    // A preview or a run ended (its table is filled).
    void JobFinished(bool run);

private:
    QWidget* MakeFieldsTab();
    QWidget* MakePictureTab();
    QWidget* MakeFromNameTab();
    QWidget* MakeRenameTab();
    QWidget* MakeNumberTab();
    QWidget* MakeVersionTab();
    // Something the next job depends on changed: the preview no longer shows it.
    void SettingsChanged();
    void Finished(bool run);
    void UpdateButtons();
    void WatchChanges();

    void UndoFinished();

    bool FPreviewValid = false;
    bool FCloseWhenDone = false;
    int64_t FUndoableJob = 0;  // the last run's job in the undo journal
};
