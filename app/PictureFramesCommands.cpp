// The picture side of the tag editor: one tab per picture frame, and the commands that
// insert, save, copy and remove pictures. Inserting and removing change CurrentTag in
// memory only; the file changes when the user saves.
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QSaveFile>
#include <stdexcept>

#include "TagEditor.h"

using namespace klingmark;

namespace {

// Every failure in these commands leaves as an exception. The commands run their bodies inside
// Guarded, which hands SetMessage to RunReporting as the receiver of the message text, so the text
// given here is written for the user.
[[noreturn]] void Fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// Returns the whole file or throws; an empty file gives an empty array without an error.
QByteArray ReadPictureFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Die Bilddatei %1 lässt sich nicht öffnen: %2").arg(fileName, file.errorString()));
    // readAll returns whatever it got before a read error, so only the error state tells a
    // complete file from a truncated one.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        Fail(QStringLiteral("Die Bilddatei %1 lässt sich nicht lesen: %2").arg(fileName, file.errorString()));
    return bytes;
}

// GetPicture writes the image data into the stream and returns the describing parts; a caller that
// wants only the bytes leaves info null.
QByteArray FrameImageBytes(const TID3v2Frame& frame, TPictureInfo* info = nullptr) {
    TMemoryStream stream;
    TPictureInfo parts = frame.GetPicture(stream);
    if (info) *info = parts;
    const auto& bytes = stream.Bytes();
    // This constructor copies the bytes. The copy is needed because the stream and its buffer end
    // with this function.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// JPEG knows no transparency: transparent parts go onto white instead of black.
QByteArray EncodeJpeg(const QImage& image) {
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        // Format_RGB32 has no alpha channel, so whatever is painted on the white ground comes out
        // opaque. An image without alpha skips this and is encoded as it is.
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        // The painter lives only in this block, so it has finished with opaque before the image is
        // saved below.
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!opaque.save(&buffer, "JPEG")) Fail(QStringLiteral("Das Bild lässt sich nicht als JPEG speichern."));
    return bytes;
}

QString LowerExtension(const QString& fileName) { return QFileInfo(fileName).suffix().toLower(); }

}  // namespace

// ---- tabs ----

MTabSheet* TTagEditor::NewTab() {
    // The page must be added with addTab before setCurrentWidget can find it. The empty caption is
    // replaced by the callers once the new tab counts.
    MTabSheet* tab = meinPage->AddPage();
    meinPage->addTab(tab, QString());
    meinPage->setCurrentWidget(tab);
    return tab;
}

// Closes the tabs only; the frames stay in CurrentTag.
void TTagEditor::RemoveAllPictureTabs() { meinPage->RemoveAllPages(); }

// Goes from a tab to its frame through the index in the status text. The result is null for a
// missing tab or tag, a text without a number, an index past the list, or a frame that is not a
// picture. The tag keeps ownership of the frame.
TID3v2Frame* TTagEditor::FrameOfTab(const MTabSheet* tab) const {
    if (!tab || !CurrentTag) return nullptr;
    const int index = StatusFrameIndex(tab->StatusText());
    if (index < 0 || index >= static_cast<int>(CurrentTag->Frames.size())) return nullptr;
    TID3v2Frame* frame = CurrentTag->Frames[static_cast<size_t>(index)].get();
    return frame->GetFrameType() == IDv2_PICTURE ? frame : nullptr;
}

void TTagEditor::BuildPictureTabs() {
    // ProcessEvents can run a selection change while the tabs are being built. The generation and
    // the tag pointer are remembered so that the loop can tell when it is working for a former
    // selection.
    const quint64 generation = FSelectionGeneration;
    TID3v2Tag* tag = CurrentTag.get();
    if (!tag) return;
    for (size_t i = 0; i < tag->Frames.size(); ++i) {
        ProcessEvents();
        // This check has to stand before tag is dereferenced: after a change of selection the
        // pointer may refer to a tag that is gone.
        if (generation != FSelectionGeneration || CurrentTag.get() != tag) return;
        TID3v2Frame& frame = *tag->Frames[i];
        if (frame.GetFrameType() != IDv2_PICTURE) continue;
        TPictureInfo info;
        const QByteArray bytes = FrameImageBytes(frame, &info);
        const QString mime = QString::fromStdString(info.Mime);
        MTabSheet* tab = NewTab();
        const TPictureFormat format = PictureFormatOfMime(mime);
        const QImage image = LoadPicture(bytes, format);
        tab->Image->SetPicture(image);
        // The new tab is already counted, so the first picture is called "Pic 1".
        meinPage->setTabText(meinPage->indexOf(tab), QStringLiteral("Pic %1").arg(meinPage->count()));
        // The index stored is that in the full frame list, not among pictures: with text frames at
        // 0 and 1, the first picture gets ID=2. FrameOfTab and MenuItem3Click rely on this.
        tab->SetStatusText(PictureStatusText(mime, image.width(), image.height(), false, static_cast<int>(i)));
        // Bytes the reader cannot decode end the building here; the tab stays, empty.
        if (format != TPictureFormat::None && image.isNull())
            Fail(QStringLiteral("Das Bild in Frame %1 lässt sich nicht als %2 lesen.")
                     .arg(i)
                     .arg(format == TPictureFormat::Jpeg ? QStringLiteral("JPEG") : QStringLiteral("PNG")));
        PairSplitterSide1Resize();
        ProcessEvents();
        // Checked again because the loop head reads tag->Frames next.
        if (generation != FSelectionGeneration || CurrentTag.get() != tag) return;
    }
}

// Needs a CurrentTag, which the callers check. Returns the index of the new frame for the tab's
// status text.
int TTagEditor::AppendPictureFrame(const QString& mime, const QByteArray& bytes) {
    TID3v2Tag& tag = *CurrentTag;
    // ID3v2.2 uses three-letter frame names, the later versions four-letter ones, so the name has
    // to follow the version of the tag.
    auto frame = std::make_unique<TID3v2Frame>(tag.Version == 2 ? "PIC" : "APIC",
                                               static_cast<TID3v2FrameVersions>(tag.Version));
    frame->ForceUnicode = tag.ForceUnicode;
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const std::string mime8 = mime.toStdString();
    // Picture type 3: front cover; the description is the MIME text.
    frame->SetPicture(mime8, 3, Utf8ToUtf16(mime8), stream);
    tag.Frames.push_back(std::move(frame));
    // The frame was appended, so its index is the new size less one: with five frames before, it
    // is 5.
    return static_cast<int>(tag.Frames.size()) - 1;
}

// The tab side of an insertion. The frame must already be in the tag, since its index goes into
// the status text; saving is offered because the tag in memory now differs from the file.
void TTagEditor::ShowInsertedPicture(const QString& mime, const QImage& image, int frameIndex) {
    MTabSheet* tab = NewTab();
    tab->Image->SetPicture(image);
    meinPage->setTabText(meinPage->indexOf(tab), QStringLiteral("Pic %1").arg(meinPage->count()));
    tab->SetStatusText(PictureStatusText(mime, image.width(), image.height(), true, frameIndex));
    EnableSave(true);
}

// ---- inserting ----

void TTagEditor::AddPictureFromFile(const QString& FileName) {
    Guarded([&] {
        ProcessEvents();
        const QString ext = LowerExtension(FileName);
        const TPictureFormat format = PictureFormatOfFileName(FileName);
        // A file of another format, or a call without a row or tag, does nothing and reports
        // nothing.
        if (format != TPictureFormat::None && RowSelected() && CurrentTag) {
            // Read and decode before the frame is made, so a file that cannot be shown
            // adds nothing to the tag.
            const QByteArray bytes = ReadPictureFile(FileName);
            const QImage image = LoadPicture(bytes, format);
            if (image.isNull())
                Fail(QStringLiteral("Die Bilddatei %1 lässt sich nicht als %2 lesen.")
                         .arg(FileName, format == TPictureFormat::Jpeg ? QStringLiteral("JPEG") : QStringLiteral("PNG")));
            // The subtype is the lower-case extension, so "Cover.PNG" is stored as "image/png".
            const QString mime = QStringLiteral("image/") + ext;
            // The frame is appended while the arguments are evaluated, so ShowInsertedPicture gets
            // a valid index. The stored bytes are the file's own, not a new encoding.
            ShowInsertedPicture(mime, image, AppendPictureFrame(mime, bytes));
        }
        ProcessEvents();
    });
}

void TTagEditor::MenuItem1Click() {
    Guarded([&] {
        if (!CurrentTag || !RowSelected()) return;
        const QString name = Host.Desktop.ChooseOpenPicture(Owner(), OpenPictureFolder);
        // An empty name ends the command with the remembered file and folder unchanged.
        if (name.isEmpty()) return;
        LastOpenedPicture = name;
        OpenPictureFolder = QFileInfo(name).absolutePath();
        if (PictureFormatOfFileName(name) != TPictureFormat::None) AddPictureFromFile(name);
    });
}

void TTagEditor::MenuItem13Click() {
    Guarded([&] {
        if (!RowSelected() || !CurrentTag) return;
        // A picture on the clipboard takes precedence; copied files are looked at only when there
        // is none.
        if (ClipboardHasPicture()) {
            const QImage image = ClipboardPicture();
            if (image.isNull()) Fail(QStringLiteral("Das Bild in der Zwischenablage lässt sich nicht laden."));
            // The stored bytes are JPEG, so the MIME text says so.
            const QString mime = QStringLiteral("image/jpeg");
            ShowInsertedPicture(mime, image, AppendPictureFrame(mime, EncodeJpeg(image)));
            return;
        }
        if (!ClipboardHasFiles()) return;
        QStringList files;
        GetClipboardFiles(files);
        // Each file is read, decoded and inserted before the next one. Files of other formats are
        // passed over; one that fails throws out of the loop, and the pictures inserted before it
        // stay in the tag.
        for (const QString& name : files) {
            const TPictureFormat format = PictureFormatOfFileName(name);
            if (format == TPictureFormat::None) continue;
            // AppendPictureFrame dereferences CurrentTag, so it is tested for each file.
            if (!CurrentTag) return;
            const QByteArray bytes = ReadPictureFile(name);
            const QImage image = LoadPicture(bytes, format);
            if (image.isNull())
                Fail(QStringLiteral("Die Bilddatei %1 lässt sich nicht als %2 lesen.")
                         .arg(name, format == TPictureFormat::Jpeg ? QStringLiteral("JPEG") : QStringLiteral("PNG")));
            const QString mime = QStringLiteral("image/") + LowerExtension(name);
            ShowInsertedPicture(mime, image, AppendPictureFrame(mime, bytes));
        }
    });
}

// ---- saving, copying, removing ----

void TTagEditor::MenuItem2Click() {
    Guarded([&] {
        const int row = SelectedRow();
        MTabSheet* tab = meinPage->ActivePage();
        if (!tab) return;
        // Without a selected row the caption is empty and the name consists of the tab's part
        // only.
        const QString proposed = ProposedPictureName(row >= 0 ? Host.ItemCaption(row) : QString(), tab->StatusText(),
                                                     meinPage->tabText(meinPage->currentIndex()));
        // The dialog opens on filter 0 for a .jpg proposal and 1 for .png; 2 remains when the
        // status text named neither format.
        int filterIndex = 2;
        if (proposed.endsWith(QStringLiteral(".jpg"))) filterIndex = 0;
        if (proposed.endsWith(QStringLiteral(".png"))) filterIndex = 1;
        const QString name = Host.Desktop.ChooseSavePicture(Owner(), SavePictureFolder, proposed, filterIndex);
        if (name.isEmpty()) return;
        LastSavedPicture = name;
        SavePictureFolder = QFileInfo(name).absolutePath();
        const TPictureFormat format = PictureFormatOfFileName(name);
        if (format == TPictureFormat::None) return;

        // The frame's own bytes when they already are the chosen format; a new encoding
        // only to convert.
        QByteArray bytes;
        if (const TID3v2Frame* frame = FrameOfTab(tab)) {
            QByteArray stored = FrameImageBytes(*frame);
            // The format is judged by the bytes themselves, not by the frame's MIME text, so a PNG
            // labelled as JPEG is still copied unchanged when the user chooses .png.
            if (PictureFormatOfBytes(stored) == format) bytes = std::move(stored);
        }
        // Still empty when the tab has no usable frame, the frame holds no bytes, or the format
        // differs; then the decoded picture in the tab is the source.
        if (bytes.isEmpty()) {
            const QImage& shown = tab->Image->Picture();
            if (shown.isNull()) Fail(QStringLiteral("Der Reiter zeigt kein Bild, das gespeichert werden kann."));
            if (format == TPictureFormat::Jpeg) {
                bytes = EncodeJpeg(shown);
            } else {
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                if (!shown.save(&buffer, "PNG")) Fail(QStringLiteral("Das Bild lässt sich nicht als PNG speichern."));
            }
        }
        // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
        // write leaves an existing file as it was. A short write counts as a failure too.
        QSaveFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            Fail(QStringLiteral("Das Bild lässt sich nicht unter %1 speichern: %2").arg(name, file.errorString()));
    });
}

void TTagEditor::MenuItem12Click() {
    MTabSheet* tab = meinPage->ActivePage();
    // Without a picture the clipboard keeps its content. What is copied is the decoded image, not
    // the frame's stored bytes.
    if (!tab || tab->Image->Picture().isNull()) return;
    QGuiApplication::clipboard()->setImage(tab->Image->Picture());
}

void TTagEditor::MenuItem3Click() {
    Guarded([&] {
        MTabSheet* active = meinPage->ActivePage();
        if (!active || !CurrentTag) return;
        // The index is read before anything is erased, as the renumbering below compares against
        // the old position.
        const int removed = StatusFrameIndex(active->StatusText());
        if (removed < 0) return;
        if (removed < static_cast<int>(CurrentTag->Frames.size()))
            CurrentTag->Frames.erase(CurrentTag->Frames.begin() + removed);
        // The list closed the gap: every tab behind the removed frame moves down by one.
        const quint64 generation = FSelectionGeneration;
        for (int i = 0; i < meinPage->count(); ++i) {
            ProcessEvents();
            if (generation != FSelectionGeneration) return;
            MTabSheet* tab = meinPage->Page(i);
            if (!tab) continue;
            const int index = StatusFrameIndex(tab->StatusText());
            // With tabs for frames 1, 2 and 4 and frame 2 removed, 4 becomes 3 and 1 stays. The
            // removed tab still says 2, which is not greater than 2, and is closed below.
            if (index > removed) tab->SetStatusText(WithStatusFrameIndex(tab->StatusText(), index - 1));
        }
        if (meinPage->count() > 1) {
            // RemoveActivePage first makes the page before this one current, then frees this page;
            // the first tab is brought to the front afterwards.
            meinPage->RemoveActivePage(meinPage->currentIndex());
            meinPage->setCurrentIndex(0);
        } else {
            meinPage->RemoveActivePage(0);
        }
        EnableSave(true);
    });
}
