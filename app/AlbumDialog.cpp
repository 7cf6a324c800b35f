/*
 * Builds the dialog that applies one job to the ticked files and steers it through preview, run
 * and undo. MakeJob turns the current tab into a job, StartPreview hands it to Runner, and
 * Finished fills the result table and sets FPreviewValid, without which StartRun does nothing. A
 * change in a watched control goes through SettingsChanged, which withdraws the preview, so a run
 * starts only from a preview of the current settings. FUndoableJob carries the journal number of
 * the last run to UndoRun. UpdateButtons derives what is enabled from these two values and the
 * state of both runners.
 */
#include "AlbumDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "EditSession.h"
#include "JobModels.h"
#include "PictureFormat.h"
#include "TagEditor.h"

using namespace klingmark;

namespace {

// Returns the widget with its own type, so a call can wrap the constructor and still be assigned
// to a typed member. Without an accessible text, the accessible name stays as it was.
template <typename T>
T* Named(T* widget, const char* name, const QString& accessible = {}) {
    widget->setObjectName(QLatin1String(name));
    if (!accessible.isEmpty()) widget->setAccessibleName(accessible);
    return widget;
}

// The view does not take ownership of the model; both models used here are children of the dialog,
// which also owns the views.
QTableView* MakeTable(QWidget* parent, QAbstractItemModel* model, const char* name) {
    auto* view = Named(new QTableView(parent), name);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->hide();
    // Fixed row heights: the view never measures 10,000 rows.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height follows the font, so a font height of 17 gives rows of 23 pixels.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setWordWrap(false);
    return view;
}

// A line edit with its label, both named as the user reads them.
QLineEdit* LabelledEdit(QFormLayout* form, const QString& label, const char* name) {
    // Created without a parent: addRow gives the edit to the widget the form lies on, so the form
    // must already be installed on its page.
    auto* edit = Named(new QLineEdit, name, label);
    form->addRow(label, edit);
    return edit;
}

// ID3v2 numbers its picture types from 0 to 20.
constexpr int kPictureTypes = 21;

}  // namespace

// The order matters here: the models exist before the tables that show them, and each control
// exists before WatchChanges connects it. The first UpdateButtons comes last, because it reads
// both runners and touches the tabs, the file table and the buttons.
TAlbumDialog::TAlbumDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AlbumDialog"));
    setWindowTitle(Title);
    setSizeGripEnabled(true);
    FilesModel = new TJobFilesModel(this);
    Results = new TJobResultModel(this);
    Runner = new TJobRunner(this);
    UndoRunner = new TUndoRunner(this);

    auto* column = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Vertical, this);
    column->addWidget(split, 1);

    auto* top = new QWidget(split);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    // The files.
    auto* filesBox = new QWidget(top);
    auto* filesColumn = new QVBoxLayout(filesBox);
    filesColumn->setContentsMargins(0, 0, 0, 0);
    FileView = MakeTable(filesBox, FilesModel, "AlbumFiles");
    FileView->setAccessibleName(QStringLiteral("Dateien"));
    filesColumn->addWidget(new QLabel(QStringLiteral("Dateien"), filesBox));
    filesColumn->addWidget(FileView, 1);
    auto* checkRow = new QHBoxLayout;
    AllButton = Named(new QPushButton(QStringLiteral("Alle"), filesBox), "AlbumAll");
    NoneButton = Named(new QPushButton(QStringLiteral("Keine"), filesBox), "AlbumNone");
    checkRow->addWidget(AllButton);
    checkRow->addWidget(NoneButton);
    checkRow->addStretch(1);
    filesColumn->addLayout(checkRow);
    topRow->addWidget(filesBox, 2);
    // The jobs.
    Tabs = Named(new QTabWidget(top), "AlbumTabs");
    // MakeJob recognises a tab by its position, 0 to 5 in this order. A tab that is inserted or
    // moved needs the same change there.
    Tabs->addTab(MakeFieldsTab(), QStringLiteral("Felder"));
    Tabs->addTab(MakePictureTab(), QStringLiteral("Bild"));
    Tabs->addTab(MakeFromNameTab(), QStringLiteral("Tag aus Dateiname"));
    Tabs->addTab(MakeRenameTab(), QStringLiteral("Umbenennen"));
    Tabs->addTab(MakeNumberTab(), QStringLiteral("Nummerieren"));
    Tabs->addTab(MakeVersionTab(), QStringLiteral("Version"));
    topRow->addWidget(Tabs, 3);

    auto* bottom = new QWidget(split);
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(0, 0, 0, 0);
    ForceBox = Named(new QCheckBox(QStringLiteral("Unvollständig gelesene Tags trotzdem schreiben"), bottom), "AlbumForce");
    bottomColumn->addWidget(ForceBox);
    auto* buttons = new QHBoxLayout;
    PreviewButton = Named(new QPushButton(QStringLiteral("Vorschau"), bottom), "AlbumPreview");
    RunButton = Named(new QPushButton(QStringLiteral("Ausführen"), bottom), "AlbumRun");
    CancelButton = Named(new QPushButton(QStringLiteral("Abbrechen"), bottom), "AlbumCancel");
    UndoButton = Named(new QPushButton(QStringLiteral("Rückgängig"), bottom), "AlbumUndo");
    UndoButton->setToolTip(QStringLiteral("Macht den letzten Lauf rückgängig: jede Datei wie vorher, Byte für Byte"));
    CloseButton = Named(new QPushButton(QStringLiteral("Schließen"), bottom), "AlbumClose");
    // Return in an input field starts the preview and not the run, which writes.
    PreviewButton->setDefault(true);
    for (QPushButton* b : {PreviewButton, RunButton, CancelButton, UndoButton}) buttons->addWidget(b);
    Progress = Named(new QProgressBar(bottom), "AlbumProgress", QStringLiteral("Fortschritt"));
    Progress->setFormat(QStringLiteral("%v von %m"));
    Progress->setRange(0, 1);
    Progress->setValue(0);
    Progress->setTextVisible(false);  // "N von M" once something runs
    buttons->addWidget(Progress, 1);
    buttons->addWidget(CloseButton);
    bottomColumn->addLayout(buttons);
    ResultView = MakeTable(bottom, Results, "AlbumResults");
    ResultView->setAccessibleName(QStringLiteral("Vorschau"));
    // These are starting widths only; the last column stretches over whatever is left.
    ResultView->horizontalHeader()->resizeSection(0, 200);
    ResultView->horizontalHeader()->resizeSection(1, 480);
    bottomColumn->addWidget(ResultView, 1);
    Status = Named(new QLabel(bottom), "AlbumStatus");
    Status->setWordWrap(true);
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottomColumn->addWidget(Status);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);

    connect(AllButton, &QPushButton::clicked, this, [this] { FilesModel->CheckAll(true); });
    connect(NoneButton, &QPushButton::clicked, this, [this] { FilesModel->CheckAll(false); });
    connect(PreviewButton, &QPushButton::clicked, this, &TAlbumDialog::StartPreview);
    connect(RunButton, &QPushButton::clicked, this, &TAlbumDialog::StartRun);
    connect(CancelButton, &QPushButton::clicked, this, &TAlbumDialog::CancelRun);
    connect(UndoButton, &QPushButton::clicked, this, &TAlbumDialog::UndoRun);
    connect(UndoRunner, &TUndoRunner::Finished, this, &TAlbumDialog::UndoFinished);
    connect(CloseButton, &QPushButton::clicked, this, &TAlbumDialog::reject);
    connect(Runner, &TJobRunner::Progress, this, [this](int done, int total) {
        Progress->setTextVisible(true);
        // A range of 0 to 0 would turn the bar into Qt's endless busy display, so the maximum is
        // at least 1.
        Progress->setRange(0, std::max(total, 1));
        Progress->setValue(done);
    });
    connect(Runner, &TJobRunner::Finished, this, &TAlbumDialog::Finished);
    // Connected only now, after the tabs have set their starting values, so that filling the
    // controls does not count as a change of settings.
    WatchChanges();
    UpdateButtons();
    // As large as a common screen allows; a small one gets a dialog that fits it.
    QSize size(1040, 760);
    // With 1366 x 728 pixels available, the limit is 1298 x 692, so the dialog opens at 1040 x
    // 692. Without any screen the full size stays.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 0.95);
    resize(size);
}

// Runner is a child object and is deleted only in the base class destructor, when this class's own
// members are already gone. Cancelling and waiting here ends its work while they still exist.
TAlbumDialog::~TAlbumDialog() {
    Runner->Cancel();
    Runner->Wait();
}

QWidget* TAlbumDialog::MakeFieldsTab() {
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("AlbumFieldsTab"));
    // Lets the page grow with the scroll area, so the stretching value column uses the full width.
    area->setWidgetResizable(true);
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    for (size_t i = 0; i < kTagFieldCount; ++i) {
        const QString key = QString::fromLatin1(TagFields[i].Key);
        auto* check = new QCheckBox(key, page);
        check->setObjectName(QStringLiteral("AlbumField%1Check").arg(i + 1));
        QWidget* edit;
        // The genre field is found by its setter and not by its position, so the table of fields
        // can be reordered without touching this code.
        if (TagFields[i].Set == &TID3v2Tag::SetGenre) {
            auto* combo = new QComboBox(page);
            combo->setEditable(true);
            // Typed genres stay in the edit line and are not added to the pick list.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->addItems(TTagGrid::GenrePickList());
            // Done before the connection below, otherwise choosing the first entry could already
            // tick the field.
            combo->setCurrentIndex(0);
            combo->lineEdit()->setAccessibleName(key);
            // This signal also fires when code changes the text, unlike textEdited on the plain
            // fields. The tick box is the context object, so the connection ends with it.
            connect(combo, &QComboBox::currentTextChanged, check, [check] { check->setChecked(true); });
            edit = combo;
        } else {
            auto* line = new QLineEdit(page);
            // Typing a value means changing the field.
            connect(line, &QLineEdit::textEdited, check, [check] { check->setChecked(true); });
            edit = line;
        }
        edit->setObjectName(QStringLiteral("AlbumField%1").arg(i + 1));
        edit->setAccessibleName(key);
        check->setToolTip(QStringLiteral("Angehakt: %1 wird in allen Dateien gesetzt; leer löscht das Feld.").arg(key));
        grid->addWidget(check, static_cast<int>(i), 0);
        grid->addWidget(edit, static_cast<int>(i), 1);
        // Both arrays use the index of TagFields, and MakeJob carries the same index over to the
        // job's values.
        FieldChecks[i] = check;
        FieldEdits[i] = edit;
    }
    grid->setColumnStretch(1, 1);
    area->setWidget(page);
    return area;
}

QWidget* TAlbumDialog::MakePictureTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AlbumPictureTab"));
    auto* form = new QFormLayout(page);
    auto* fileRow = new QHBoxLayout;
    PictureFile = Named(new QLineEdit(page), "AlbumPictureFile", QStringLiteral("Bilddatei"));
    PictureBrowse = Named(new QPushButton(QStringLiteral("Durchsuchen…"), page), "AlbumPictureBrowse");
    fileRow->addWidget(PictureFile, 1);
    fileRow->addWidget(PictureBrowse);
    form->addRow(QStringLiteral("Bilddatei (JPEG oder PNG)"), fileRow);
    PictureType = Named(new QComboBox(page), "AlbumPictureType", QStringLiteral("Bildtyp"));
    // Each entry carries its type number as data, which MakeJob reads back. As the loop starts at
    // 0, index and type are equal, and index 3 below is type 3.
    for (int type = 0; type < kPictureTypes; ++type)
        PictureType->addItem(QStringLiteral("%1 – %2").arg(type).arg(PictureTypeName(type)), type);
    PictureType->setCurrentIndex(3);  // front cover
    form->addRow(QStringLiteral("Bildtyp"), PictureType);
    PictureDescription = LabelledEdit(form, QStringLiteral("Beschreibung"), "AlbumPictureDescription");
    PictureDescription->setPlaceholderText(QStringLiteral("leer: der MIME-Typ des Bildes"));
    PictureReplace = Named(new QCheckBox(QStringLiteral("Bilder dieses Typs ersetzen"), page), "AlbumPictureReplace");
    form->addRow(QString(), PictureReplace);
    connect(PictureBrowse, &QPushButton::clicked, this, [this] {
        // Without the hook the button does nothing. An empty answer means the user cancelled, and
        // the path already entered stays.
        if (!ChoosePicture) return;
        const QString name = ChoosePicture(this, QFileInfo(PictureFile->text()).absolutePath());
        if (!name.isEmpty()) PictureFile->setText(name);
    });
    return page;
}

QWidget* TAlbumDialog::MakeFromNameTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AlbumFromNameTab"));
    auto* form = new QFormLayout(page);
    FromNamePattern = LabelledEdit(form, QStringLiteral("Muster"), "AlbumFromNamePattern");
    FromNamePattern->setText(QStringLiteral("%{track} - %{title}"));
    auto* help = new QLabel(QStringLiteral("Felder wie %{artist}, %{album}, %{track}, %{title}, %{year}; "
                                           "„/“ steht für Ordner über der Datei. Beispiel: "
                                           "%{artist}/%{album}/%{track} - %{title}"),
                            page);
    help->setWordWrap(true);
    form->addRow(QString(), help);
    return page;
}

QWidget* TAlbumDialog::MakeRenameTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AlbumRenameTab"));
    auto* form = new QFormLayout(page);
    RenamePattern = LabelledEdit(form, QStringLiteral("Muster"), "AlbumRenamePattern");
    RenamePattern->setText(QStringLiteral("%{track:2} - %{title}"));
    RenameEmpty = LabelledEdit(form, QStringLiteral("Text für leere Felder"), "AlbumRenameEmpty");
    RenameEmpty->setPlaceholderText(QStringLiteral("leer: Dateien mit leeren Feldern bleiben, wie sie heißen"));
    auto* help = new QLabel(QStringLiteral("Der neue Name ohne Endung; %{track:2} ist die Titelnummer mit "
                                           "mindestens zwei Ziffern. Ein vorhandener Name wird nie ersetzt."),
                            page);
    help->setWordWrap(true);
    form->addRow(QString(), help);
    return page;
}

QWidget* TAlbumDialog::MakeNumberTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AlbumNumberTab"));
    auto* form = new QFormLayout(page);
    NumberStart = Named(new QSpinBox(page), "AlbumNumberStart", QStringLiteral("Erste Nummer"));
    NumberStart->setRange(0, 1000000);
    NumberStart->setValue(1);
    form->addRow(QStringLiteral("Erste Nummer"), NumberStart);
    NumberTotal = Named(new QCheckBox(QStringLiteral("mit Gesamtzahl"), page), "AlbumNumberTotal");
    form->addRow(QString(), NumberTotal);
    // Qt makes radio buttons with the same parent exclusive, so these two need no button group and
    // MakeJob has to ask only one of them.
    NumberListOrder = Named(new QRadioButton(QStringLiteral("Reihenfolge der Liste"), page), "AlbumNumberListOrder");
    NumberByName = Named(new QRadioButton(QStringLiteral("Nach Dateiname"), page), "AlbumNumberByName");
    NumberListOrder->setChecked(true);
    form->addRow(QStringLiteral("Reihenfolge"), NumberListOrder);
    form->addRow(QString(), NumberByName);
    return page;
}

QWidget* TAlbumDialog::MakeVersionTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AlbumVersionTab"));
    auto* form = new QFormLayout(page);
    // Exclusive through their shared parent as well; MakeJob asks only for 2.4 and takes 2.3
    // otherwise.
    Version23 = Named(new QRadioButton(QStringLiteral("2.3"), page), "AlbumVersion23", QStringLiteral("ID3v2.3"));
    Version24 = Named(new QRadioButton(QStringLiteral("2.4"), page), "AlbumVersion24", QStringLiteral("ID3v2.4"));
    Version23->setChecked(true);
    form->addRow(QStringLiteral("ID3v2-Version"), Version23);
    form->addRow(QString(), Version24);
    VersionDrop = Named(new QCheckBox(QStringLiteral("Frames ohne Gegenstück weglassen"), page), "AlbumVersionDrop");
    form->addRow(QString(), VersionDrop);
    return page;
}

// Whatever MakeJob reads has to be connected here. A control left out could be changed after a
// preview, and the run would still follow the old setting while the dialog shows the new one.
void TAlbumDialog::WatchChanges() {
    auto changed = [this] { SettingsChanged(); };
    connect(FilesModel, &TJobFilesModel::CheckedChanged, this, changed);
    connect(Tabs, &QTabWidget::currentChanged, this, changed);
    connect(ForceBox, &QCheckBox::toggled, this, changed);
    for (size_t i = 0; i < kTagFieldCount; ++i) {
        connect(FieldChecks[i], &QCheckBox::toggled, this, changed);
        // textChanged also reports text set by code, such as through SetFieldText, where
        // textEdited would stay silent.
        if (auto* line = qobject_cast<QLineEdit*>(FieldEdits[i])) connect(line, &QLineEdit::textChanged, this, changed);
        if (auto* combo = qobject_cast<QComboBox*>(FieldEdits[i]))
            connect(combo, &QComboBox::currentTextChanged, this, changed);
    }
    for (QLineEdit* edit : {PictureFile, PictureDescription, FromNamePattern, RenamePattern, RenameEmpty})
        connect(edit, &QLineEdit::textChanged, this, changed);
    connect(PictureType, &QComboBox::currentIndexChanged, this, changed);
    for (QCheckBox* box : {PictureReplace, NumberTotal, VersionDrop}) connect(box, &QCheckBox::toggled, this, changed);
    // Switching between two buttons toggles both, so SettingsChanged runs twice; the second call
    // finds the preview already withdrawn.
    for (QRadioButton* radio : {NumberListOrder, NumberByName, Version23, Version24})
        connect(radio, &QRadioButton::toggled, this, changed);
    connect(NumberStart, &QSpinBox::valueChanged, this, changed);
}

void TAlbumDialog::SetFiles(const QStringList& paths, const std::vector<bool>& checked) {
    FilesModel->SetFiles(paths, checked);
    FileView->resizeColumnToContents(0);
}

// MakeFieldsTab stores either a combo box or a line edit, which is why the cast after the failed
// combo test holds. The index is not checked and must be below kTagFieldCount.
QString TAlbumDialog::FieldText(size_t field) const {
    if (auto* combo = qobject_cast<QComboBox*>(FieldEdits[field])) return combo->currentText();
    return static_cast<QLineEdit*>(FieldEdits[field])->text();
}

void TAlbumDialog::SetFieldText(size_t field, const QString& text) {
    if (auto* combo = qobject_cast<QComboBox*>(FieldEdits[field])) combo->setEditText(text);
    else static_cast<QLineEdit*>(FieldEdits[field])->setText(text);
    // Setting a line edit from code does not emit textEdited, so the tick has to be set here or
    // MakeJob would pass over the field.
    FieldChecks[field]->setChecked(true);
}

// Reads the controls of the current tab only, plus ForceBox, which applies to every kind of job.
// Each path that returns null has filled error first, and StartPreview shows that text.
std::shared_ptr<const TAlbumJob> TAlbumDialog::MakeJob(QString& error) const {
    TJobOptions options;
    options.Edit.WriteIncomplete = ForceBox->isChecked();
    const QWidget* tab = Tabs->currentWidget();
    // Parses straight into the job's own pattern. On failure it puts the parser's reason into
    // error, and the caller only has to return null.
    auto pattern = [&](const QLineEdit* edit, TNamePattern& parsed) {
        std::string why;
        if (ParseNamePattern(edit->text().toStdString(), parsed, why)) return true;
        error = QStringLiteral("Das Muster ist ungültig: %1").arg(QString::fromStdString(why));
        return false;
    };
    TJobTask task;
    if (tab == Tabs->widget(0)) {
        TFieldsJob job;
        bool any = false;
        for (size_t i = 0; i < kTagFieldCount; ++i) {
            // An unticked field is left out even if it holds text, while a ticked one with no text
            // is passed on as an empty string. Ticking only the second field with "Abc" fills just
            // Values[1].
            if (!FieldChecks[i]->isChecked()) continue;
            job.Values[i] = FieldText(i).toStdString();
            any = true;
        }
        if (!any) {
            error = QStringLiteral("Kein Feld angehakt: angehakte Felder werden in allen Dateien gesetzt.");
            return nullptr;
        }
        task = std::move(job);
    } else if (tab == Tabs->widget(1)) {
        const QString file = PictureFile->text().trimmed();
        if (file.isEmpty()) {
            error = QStringLiteral("Keine Bilddatei gewählt.");
            return nullptr;
        }
        // The format is judged by the file name alone, before anything is read, so a wrong
        // extension is refused without opening the file.
        const TPictureFormat format = PictureFormatOfFileName(file);
        if (format == TPictureFormat::None) {
            error = QStringLiteral("Die Bilddatei muss ein JPEG- oder PNG-Bild sein (.jpg, .jpeg oder .png).");
            return nullptr;
        }
        TPictureJob job;
        try {
            // The picture is read once, when the job is built, and kept as one shared buffer.
            // Changing the picture file after the preview therefore does not change this job.
            const QByteArray bytes = TEditSession::ReadPictureBytes(file, format);
            job.Image = std::make_shared<const TBuffer>(bytes.begin(), bytes.end());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            return nullptr;
        }
        job.Mime = TEditSession::PictureMimeOfFile(file).toStdString();
        job.Type = static_cast<uint8_t>(PictureType->currentData().toInt());
        // Assigned only when there is text, so an empty box leaves the job's default in place
        // instead of an entered empty description.
        if (!PictureDescription->text().isEmpty()) job.Description = PictureDescription->text().toStdString();
        job.Replace = PictureReplace->isChecked();
        task = std::move(job);
    } else if (tab == Tabs->widget(2)) {
        TTagFromNameJob job;
        if (!pattern(FromNamePattern, job.Pattern)) return nullptr;
        task = std::move(job);
    } else if (tab == Tabs->widget(3)) {
        TRenameJob job;
        if (!pattern(RenamePattern, job.Pattern)) return nullptr;
        // A pattern with folders is fine for reading tags from a path, but a rename stays within
        // the file's folder, so it is refused here although it parsed.
        if (job.Pattern.Folders > 0) {
            error = QStringLiteral("Umbenannt wird nur innerhalb des Ordners: das Muster darf kein „/“ enthalten.");
            return nullptr;
        }
        // An empty box leaves EmptyText untouched, which is the case the placeholder describes:
        // files with empty fields keep their names.
        if (!RenameEmpty->text().isEmpty()) job.EmptyText = RenameEmpty->text().toStdString();
        task = std::move(job);
    } else if (tab == Tabs->widget(4)) {
        TNumberJob job;
        job.Start = NumberStart->value();
        job.Total = NumberTotal->isChecked();
        job.ByName = NumberByName->isChecked();
        task = job;
    } else {
        TConvertJob job;
        // The number after "2." is passed on: 4 for ID3v2.4, otherwise 3.
        job.Target = Version24->isChecked() ? 4 : 3;
        job.Drop = VersionDrop->isChecked();
        task = job;
    }
    // Shared and const, so the dialog and the runner can hold the same job without either of them
    // altering it.
    return std::make_shared<const TAlbumJob>(std::move(task), std::move(options));
}

// The refusals come before anything is cleared, so a start without ticked files or with an
// unusable setting leaves the former table and its preview as they were.
void TAlbumDialog::StartPreview() {
    if (Busy()) return;
    const QStringList paths = FilesModel->CheckedPaths();
    if (paths.isEmpty()) {
        Status->setText(QStringLiteral("Keine Datei angehakt."));
        return;
    }
    QString error;
    auto job = MakeJob(error);
    if (!job) {
        Status->setText(error);
        return;
    }
    Results->Clear();
    // Invalid until Finished has seen a complete result; UpdateButtons therefore keeps off the
    // runner's file list while the preview is being made.
    FPreviewValid = false;
    Status->setText(QStringLiteral("Vorschau: %1 Dateien werden gelesen …").arg(paths.size()));
    Progress->setRange(0, static_cast<int>(paths.size()));
    Progress->setValue(0);
    Progress->setTextVisible(true);
    Runner->StartPreview(std::move(job), paths);
    UpdateButtons();
}

// Takes no job and no paths of its own: the runner goes on from its last preview, which is why a
// valid one is required.
void TAlbumDialog::StartRun() {
    if (Busy() || !FPreviewValid) return;
    QStringList touched;
    // Only planned files are counted and shown to BeforeRun. With ten files previewed and seven
    // planned, the hook gets seven paths and the bar ends at 7.
    for (const auto& f : Runner->Files())
        if (f.State == TJobState::Planned) touched << JobPathText(f.Path);
    if (touched.isEmpty()) return;
    // Asked before any state changes, so a refusal leaves the preview valid and the run can be
    // started again. Without a hook the run goes ahead.
    if (BeforeRun && !BeforeRun(touched)) return;
    // A preview serves one run only; afterwards the files no longer match what it showed.
    FPreviewValid = false;
    Status->setText(QStringLiteral("%1 Dateien werden geschrieben …").arg(touched.size()));
    Progress->setRange(0, static_cast<int>(touched.size()));
    Progress->setValue(0);
    Progress->setTextVisible(true);
    // Names the run after the dialog and the tab, such as "Mehrere Dateien bearbeiten: Felder".
    // The tab is still the previewed one, since changing it withdraws the preview.
    Runner->StartRun(QStringLiteral("%1: %2").arg(Title, Tabs->tabText(Tabs->currentIndex())).toStdString(), Journal);
    UpdateButtons();
}

void TAlbumDialog::UndoRun() {
    // A job number of 0 means there is no run to undo.
    if (Busy() || FUndoableJob == 0) return;
    klingmark::TUndoOptions options;
    options.Job = FUndoableJob;
    Status->setText(QStringLiteral("Der letzte Lauf wird rückgängig gemacht …"));
    UndoRunner->Start(options, Journal);
    UpdateButtons();
}

void TAlbumDialog::UndoFinished() {
    const klingmark::TUndoReport& report = UndoRunner->Report();
    // A run is offered for undoing once; UndoButton stays disabled until another run sets a new
    // number.
    FUndoableJob = 0;
    // The next job finds files renamed back under their old names.
    QHash<QString, QString> renamed;
    for (const auto& f : report.Files)
        if (f.Status == klingmark::TUndoStatus::RenamedBack) renamed.insert(JobPathText(f.File), JobPathText(f.OldName));
    FilesModel->Renamed(renamed);
    Results->Clear();
    // The undo may have changed files the preview was based on, so a new one is needed before the
    // next run.
    FPreviewValid = false;
    Status->setText(UndoSummaryText(report));
    if (AfterUndo) AfterUndo(report);
    UpdateButtons();
}

void TAlbumDialog::CancelRun() {
    if (!Busy()) return;
    Runner->Cancel();
    Status->setText(QStringLiteral("Wird nach der aktuellen Datei abgebrochen …"));
}

bool TAlbumDialog::Busy() const { return Runner->Busy() || UndoRunner->Busy(); }

const std::vector<TJobFile>& TAlbumDialog::Files() const { return Runner->Files(); }

// Ends both previews and runs. The table and the state are brought up to date first, then the hook
// and JobFinished follow, so their receivers see the finished result.
void TAlbumDialog::Finished(bool run) {
    const auto& files = Runner->Files();
    Results->SetFiles(Runner->Job()->Task(), files);
    if (run) {
        // The next job finds renamed files under their new names.
        QHash<QString, QString> renamed;
        // An empty To means the file kept its name. Files that were not written are skipped, as
        // their old path still holds.
        for (const auto& f : files)
            if (f.State == TJobState::Written && !f.To.empty()) renamed.insert(JobPathText(f.Path), JobPathText(f.To));
        FilesModel->Renamed(renamed);
        // Replaces the number of the run before, so only the latest run can be undone from here; 0
        // leaves nothing to undo.
        FUndoableJob = Runner->JournalJob();
        QString summary = JobSummaryText(files, true);
        if (!Runner->JournalWarning().empty()) summary += QLatin1Char(' ') + JournalWarningText(Runner->JournalWarning());
        Status->setText(summary);
        if (AfterRun) AfterRun(files);
    } else {
        // A preview that was stopped does not show every file: nothing to run from it.
        const bool complete = static_cast<int>(files.size()) == FilesModel->CheckedCount();
        // If ten files are ticked and the preview stopped after three, 3 is not 10 and the run
        // stays disabled.
        FPreviewValid = complete;
        Status->setText(complete ? JobSummaryText(files, false)
                                 : QStringLiteral("Vorschau abgebrochen; nichts wird geschrieben."));
    }
    UpdateButtons();
    emit JobFinished(run);
    // Set by reject when closing was asked for during the work. The base class is called directly,
    // because the dialog's own reject would test Busy again.
    if (FCloseWhenDone) QDialog::reject();
}

// Changes reported while a job is working are ignored, because Finished and UndoFinished set the
// state themselves.
void TAlbumDialog::SettingsChanged() {
    if (Busy()) return;
    // The hint appears only when a preview was really withdrawn, so the summary of a finished run
    // is not overwritten by the next click.
    if (FPreviewValid)
        Status->setText(QStringLiteral("Die Einstellungen haben sich geändert: „Vorschau“ zeigt, was geschrieben würde."));
    // The table shows what the current settings would do, or nothing.
    if (FPreviewValid || Results->rowCount() > 0) Results->Clear();
    FPreviewValid = false;
    UpdateButtons();
}

// Has to be called after every change of FPreviewValid, FUndoableJob or a runner's state, as
// nothing else enables or disables these controls.
void TAlbumDialog::UpdateButtons() {
    const bool busy = Busy();
    bool planned = false;
    // A preview in which no file would change is valid but leaves nothing to write, so RunButton
    // stays disabled.
    if (FPreviewValid)
        for (const auto& f : Runner->Files())
            if (f.State == TJobState::Planned) planned = true;
    PreviewButton->setEnabled(!busy);
    RunButton->setEnabled(!busy && FPreviewValid && planned);
    // Follows Runner alone, so it is not offered during an undo.
    CancelButton->setEnabled(Runner->Busy());
    UndoButton->setEnabled(!busy && FUndoableJob != 0);
    for (QWidget* w : std::initializer_list<QWidget*>{Tabs, FileView, AllButton, NoneButton, ForceBox})
        w->setEnabled(!busy);
}

void TAlbumDialog::reject() {
    // A run is not left half-way unseen: it stops after the file in hand, the window's rows
    // follow, and the dialog closes then.
    if (Busy()) {
        FCloseWhenDone = true;
        CancelRun();
        return;
    }
    QDialog::reject();
}
