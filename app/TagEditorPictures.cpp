// The picture side of the tag editor: one tab per picture frame of the session's tag, and
// the commands that insert, save, copy and remove pictures. Inserting and removing go
// through the session and change its tag in memory only; the file changes on saving.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QStyle>
#include <algorithm>
#include <stdexcept>

#include "PictureFormat.h"
#include "TagEditor.h"

using namespace klingmark;

namespace {

// Ends the running command by exception; the callers run inside Guarded, which turns the text into
// a message.
[[noreturn]] void Fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// GetPicture splits the frame into its description, returned as a TPictureInfo, and the image
// data, written to the stream. The result is a copy, so it outlives the local stream. A caller
// that passes no info cannot tell an incomplete frame from one without data.
QByteArray FrameImageBytes(const TID3v2Frame& frame, TPictureInfo* info = nullptr) {
    TMemoryStream stream;
    TPictureInfo parts = frame.GetPicture(stream);
    if (info) *info = parts;
    const auto& bytes = stream.Bytes();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// JPEG knows no transparency: transparent parts go onto white instead of black.
QByteArray EncodeJpeg(const QImage& image) {
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        // RGB32 has no alpha channel, and a new QImage has undefined pixels, so the white has to
        // be filled in before the picture is drawn over it.
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!opaque.save(&buffer, "JPEG")) Fail(QStringLiteral("Das Bild lässt sich nicht als JPEG speichern."));
    return bytes;
}


}  // namespace

// ---- tabs ----

MTabSheet* TTagEditor::NewTab() {
    // The page becomes a tab only with addTab, and it is made the current one. It has no caption
    // yet: the callers set "Pic n" afterwards, when count() already includes it.
    MTabSheet* tab = meinPage->AddPage();
    meinPage->addTab(tab, QString());
    meinPage->setCurrentWidget(tab);
    return tab;
}

void TTagEditor::RemoveAllPictureTabs() { meinPage->RemoveAllPages(); }

// The tab's pointer is only compared with the addresses of the tag's frames and never followed,
// since its frame may have been erased in the meantime.
TID3v2Frame* TTagEditor::FrameOfTab(const MTabSheet* tab) const {
    if (!tab || !tab->Frame || !Session->CurrentTag) return nullptr;
    for (const auto& frame : Session->CurrentTag->Frames)
        if (frame.get() == tab->Frame) return frame.get();
    return nullptr;
}

// Needed after a frame was erased, because the later ones move up by one: with pictures in frames
// 4, 5 and 6, removing 5 leaves the tab of 6 standing for frame 5. The index counts all frames of
// the tag, not only the pictures.
void TTagEditor::RenumberTabs() {
    if (!Session->CurrentTag) return;
    for (int i = 0; i < meinPage->count(); ++i) {
        MTabSheet* tab = meinPage->Page(i);
        // Skips a tab that stands for no frame, such as the one MenuItem3Click is about to remove.
        if (!tab || !tab->Frame) continue;
        for (size_t k = 0; k < Session->CurrentTag->Frames.size(); ++k)
            if (Session->CurrentTag->Frames[k].get() == tab->Frame) {
                tab->SetStatusText(WithStatusFrameIndex(tab->StatusText(), static_cast<int>(k)));
                break;
            }
    }
}

namespace {

// What a picture frame holds for its tab: the picture, or why there is none.
struct TFramePicture {
    TPictureInfo Info;
    QString Mime;
    QByteArray Bytes;
    // Null unless decoding succeeded; BuildPictureTabs decides by this whether to show the picture
    // or the reason.
    QImage Image;
    // Why no picture is shown; empty when one is.
    QString Reason;
    // The frame holds a picture of a format the tabs show that cannot be read, or no
    // picture at all; a picture of another format (GIF) is merely not shown.
    bool Damaged = false;
};

// The checks go from the frame to its contents: decodable, complete, a known format, readable
// data. The first that fails sets the reason and ends the reading.
TFramePicture ReadFramePicture(const TID3v2Frame& frame) {
    TFramePicture p;
    // Read before the checks, because the caller uses Info for its text even when no picture comes
    // out.
    p.Bytes = FrameImageBytes(frame, &p.Info);
    p.Mime = QString::fromStdString(p.Info.Mime);
    if (!frame.Decodable) {
        p.Reason = QStringLiteral("Der Frame ist komprimiert oder verschlüsselt.");
        p.Damaged = true;
        return p;
    }
    if (!p.Info.Ok) {
        p.Reason = QStringLiteral("Der Inhalt des Frames ist unvollständig.");
        p.Damaged = true;
        return p;
    }
    const TPictureFormat format = PictureFormatOfMime(p.Mime);
    // Damaged stays false here, so the tab explains itself without a warning icon and without a
    // message in the panel.
    if (format == TPictureFormat::None) {
        p.Reason = p.Mime.isEmpty() ? QStringLiteral("Der Frame nennt kein Bildformat.")
                                    : QStringLiteral("Bilder im Format „%1“ zeigt Klingmark nicht an.").arg(p.Mime);
        return p;
    }
    p.Image = LoadPicture(p.Bytes, format);
    if (!p.Image.isNull()) return p;
    p.Damaged = true;
    // The data itself says what went wrong. PNG data that could not be loaded from a frame naming
    // JPEG gets the text with both formats; data of the named format, or of none that is known,
    // gets the plain "lassen sich nicht lesen".
    const TPictureFormat actual = PictureFormatOfBytes(p.Bytes);
    if (actual != TPictureFormat::None && actual != format)
        p.Reason = QStringLiteral("Die Daten sind ein %1-Bild, der Frame nennt aber %2.")
                       .arg(PictureFormatName(actual), PictureFormatName(format));
    else
        p.Reason = QStringLiteral("Die Daten lassen sich nicht als %1 lesen.").arg(PictureFormatName(format));
    return p;
}

}  // namespace

// Only adds tabs: any that are still there stay and count in the new captions.
QStringList TTagEditor::BuildPictureTabs() {
    QStringList problems;
    TID3v2Tag* tag = Session->CurrentTag.get();
    if (!tag) return problems;
    // Every picture frame gets its tab, in frame order: one that cannot be shown says why on
    // its tab and can still be saved, copied and removed.
    for (size_t i = 0; i < tag->Frames.size(); ++i) {
        TID3v2Frame& frame = *tag->Frames[i];
        // The index i runs over all frames while the caption counts tabs. Starting without tabs,
        // pictures in frames 3 and 7 become "Pic 1" with index 3 and "Pic 2" with index 7.
        if (frame.GetFrameType() != IDv2_PICTURE) continue;
        const TFramePicture picture = ReadFramePicture(frame);
        MTabSheet* tab = NewTab();
        // The tab borrows the address; the frame still belongs to the session's tag.
        tab->Frame = &frame;
        tab->Image->SetPicture(picture.Image);
        const int at = meinPage->indexOf(tab);
        const QString caption = QStringLiteral("Pic %1").arg(meinPage->count());
        meinPage->setTabText(at, caption);
        // A picture that could not be read is a null image, whose width and height are 0.
        tab->SetStatusText(PictureStatusText(picture.Mime, picture.Image.width(), picture.Image.height(), false,
                                             static_cast<int>(i)));
        if (picture.Image.isNull()) {
            // Without a complete picture header the parsed length and type mean nothing, so the
            // size of the whole frame data and type -1 are used.
            const qint64 size = picture.Info.Ok ? picture.Info.ImageLength : frame.DataLength();
            const QString text = UnshownPictureText(picture.Info.Ok ? picture.Info.PictureType : -1,
                                                    QString::fromStdString(Utf16ToUtf8(picture.Info.Description)),
                                                    size, picture.Reason);
            tab->Image->setText(text);
            meinPage->setTabToolTip(at, text);
            if (picture.Damaged) {
                meinPage->setTabIcon(at, QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
                problems << DamagedPictureText(static_cast<int>(i), QString::fromStdString(frame.IDString), caption,
                                               picture.Reason);
            }
        }
        PairSplitterSide1Resize();
    }
    return problems;
}

QString TTagEditor::DamagedPictureText(int frameIndex, const QString& frameId, const QString& tabCaption,
                                       const QString& reason) {
    // The number goes in first, then the three texts in a single call, so a percent sign followed
    // by a digit inside a reason is not taken for a placeholder. Frame 5, APIC and "Pic 2" give
    // "Das Bild in Frame 5 (APIC, Pic 2) lässt sich nicht anzeigen: …".
    return QStringLiteral("Das Bild in Frame %1 (%2, %3) lässt sich nicht anzeigen: %4")
        .arg(frameIndex)
        .arg(frameId, tabCaption, reason);
}

// Shows the image it is given instead of decoding the frame again. The session appends new frames
// at the end, so the indices on the other tabs stay right.
void TTagEditor::ShowInsertedPicture(const TID3v2Frame* frame, int frameIndex, const QString& mime,
                                     const QImage& image) {
    MTabSheet* tab = NewTab();
    tab->Frame = frame;
    tab->Image->SetPicture(image);
    meinPage->setTabText(meinPage->indexOf(tab), QStringLiteral("Pic %1").arg(meinPage->count()));
    tab->SetStatusText(PictureStatusText(mime, image.width(), image.height(), true, frameIndex));
}

// ---- inserting ----

void TTagEditor::MenuItem1Click() {
    // The session itself checks for a tag and a selected row, and does nothing when the chooser is
    // cancelled.
    Guarded([&] { Session->ChooseAndAddPicture(); });
}

void TTagEditor::MenuItem13Click() {
    Guarded([&] {
        if (!RowSelected() || !Session->CurrentTag) return;
        SetMessage(QString());
        // Picture data wins: files on the clipboard are looked at only when there is none.
        if (ClipboardHasPicture()) {
            const QImage image = ClipboardPicture();
            if (image.isNull()) Fail(QStringLiteral("Das Bild in der Zwischenablage lässt sich nicht laden."));
            // The stored bytes are JPEG, so the MIME text says so.
            const QString mime = QStringLiteral("image/jpeg");
            // The tab shows the clipboard's own image, while the tag receives the JPEG encoding
            // with its losses and white background.
            Session->InsertPicture(mime, EncodeJpeg(image), image);
            return;
        }
        if (!ClipboardHasFiles()) return;
        QStringList files;
        GetClipboardFiles(files);
        for (const QString& name : files) {
            const TPictureFormat format = PictureFormatOfFileName(name);
            // Files of other types are passed over silently. A picture file that cannot be read
            // raises an error instead, which ends the loop; the pictures inserted before it stay.
            if (format == TPictureFormat::None) continue;
            if (!Session->CurrentTag) return;
            Session->InsertPictureFile(name, format);
        }
    });
}

// ---- saving, copying, removing ----

void TTagEditor::MenuItem2Click() {
    Guarded([&] {
        const int row = SelectedRow();
        MTabSheet* tab = meinPage->ActivePage();
        if (!tab) return;
        const QString proposed = ProposedPictureName(row >= 0 ? Host.ItemCaption(row) : QString(), tab->StatusText(),
                                                     meinPage->tabText(meinPage->currentIndex()));
        // 0 stands for .jpg, 1 for .png and 2 for any other proposed name.
        int filterIndex = 2;
        if (proposed.endsWith(QStringLiteral(".jpg"))) filterIndex = 0;
        if (proposed.endsWith(QStringLiteral(".png"))) filterIndex = 1;
        const QString name =
            Host.Desktop.ChooseSavePicture(Owner(), Session->PictureDialogFolder(Session->SavePictureFolder), proposed,
                                           filterIndex);
        // Cancelled: up to here nothing was changed, so the last message and the remembered folder
        // stay.
        if (name.isEmpty()) return;
        Session->LastSavedPicture = name;
        // Remembered before writing, so the next dialog opens there even if this save fails.
        Session->SavePictureFolder = QFileInfo(name).absolutePath();
        SetMessage(QString());
        // May be null; the shown picture is then the only source and is encoded anew.
        const TID3v2Frame* frame = FrameOfTab(tab);
        const QImage& shown = tab->Image->Picture();
        QByteArray bytes;
        if (shown.isNull() && frame) {
            // Nothing shown, nothing to convert: the frame's stored bytes go out as they are,
            // under whatever name the user chose.
            TPictureInfo info;
            bytes = FrameImageBytes(*frame, &info);
            if (!info.Ok || bytes.isEmpty())
                Fail(QStringLiteral("Das Bild wurde nicht gespeichert: Frame %1 enthält keine Bilddaten.")
                         .arg(StatusFrameIndex(tab->StatusText())));
        } else {
            // The ending of the chosen name decides the format, not the filter picked in the
            // dialog.
            const TPictureFormat format = PictureFormatOfFileName(name);
            if (format == TPictureFormat::None) {
                const QString suffix = QFileInfo(name).suffix();
                const QString text =
                    QStringLiteral("Das Bild wurde nicht gespeichert: %1 Bilder lassen sich nur als JPEG (.jpg, .jpeg) "
                                   "oder PNG (.png) speichern.")
                        .arg(suffix.isEmpty()
                                 ? QStringLiteral("Der Dateiname %1 hat keine Endung.").arg(QFileInfo(name).fileName())
                                 : QStringLiteral("Das Format .%1 kann nicht geschrieben werden.").arg(suffix));
                SetMessage(text);
                // This refusal also appears in a message box where the hook is set, which is why
                // it returns here instead of calling Fail.
                if (Host.Desktop.ShowError) Host.Desktop.ShowError(Owner(), text);
                return;
            }
            // The frame's own bytes when they already are the chosen format; a new encoding
            // only to convert.
            if (frame) {
                QByteArray stored = FrameImageBytes(*frame);
                // Compares the data itself, not the MIME text. A JPEG frame saved as .jpg thus
                // goes out byte for byte; saved as .png it leaves bytes empty and is converted
                // below.
                if (PictureFormatOfBytes(stored) == format) bytes = std::move(stored);
            }
            if (bytes.isEmpty()) {
                // Reached only without a frame, as a null picture with a frame took the first
                // branch.
                if (shown.isNull()) Fail(QStringLiteral("Der Reiter zeigt kein Bild, das gespeichert werden kann."));
                if (format == TPictureFormat::Jpeg) {
                    bytes = EncodeJpeg(shown);
                } else {
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::WriteOnly);
                    if (!shown.save(&buffer, "PNG")) Fail(QStringLiteral("Das Bild lässt sich nicht als PNG speichern."));
                }
            }
        }
        QSaveFile file(name);
        // QSaveFile writes to a temporary file and puts it in place on commit. If opening or
        // writing fails, commit is not reached and an existing file of that name keeps its
        // contents.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            Fail(QStringLiteral("Das Bild lässt sich nicht unter %1 speichern: %2").arg(name, file.errorString()));
    });
}

void TTagEditor::MenuItem12Click() {
    Guarded([&] {
        MTabSheet* tab = meinPage->ActivePage();
        if (!tab) return;
        SetMessage(QString());
        if (!tab->Image->Picture().isNull()) {
            QGuiApplication::clipboard()->setImage(tab->Image->Picture());
            return;
        }
        // A picture that cannot be shown goes onto the clipboard as its stored bytes, under
        // the type its frame names.
        const TID3v2Frame* frame = FrameOfTab(tab);
        if (!frame) return;
        const int index = StatusFrameIndex(tab->StatusText());
        TPictureInfo info;
        const QByteArray bytes = FrameImageBytes(*frame, &info);
        if (!info.Ok || bytes.isEmpty())
            Fail(QStringLiteral("Das Bild wurde nicht kopiert: Frame %1 enthält keine Bilddaten.").arg(index));
        const QString type = ClipboardMimeType(QString::fromStdString(info.Mime));
        if (type.isEmpty())
            Fail(QStringLiteral("Das Bild wurde nicht kopiert: Frame %1 nennt kein Bildformat, unter dem es in die "
                                "Zwischenablage könnte.")
                     .arg(index));
        // Created only after every check that can raise an error; the clipboard takes ownership in
        // setMimeData, so it must not be deleted here.
        auto* data = new QMimeData;
        data->setData(type, bytes);
        QGuiApplication::clipboard()->setMimeData(data);
    });
}

// The order matters: the frame is looked up while the tag still holds it, the session erases it,
// the tab forgets its address, the other tabs are renumbered, and only then does the tab go.
void TTagEditor::MenuItem3Click() {
    Guarded([&] {
        MTabSheet* active = meinPage->ActivePage();
        if (!active || !Session->CurrentTag) return;
        SetMessage(QString());
        // Ignores null, so a tab whose frame is already gone is still removed.
        Session->RemovePicture(FrameOfTab(active));
        active->Frame = nullptr;
        RenumberTabs();
        if (meinPage->count() > 1) {
            meinPage->RemoveActivePage(meinPage->currentIndex());
            // While other tabs remain, the first one becomes the current one.
            meinPage->setCurrentIndex(0);
        } else {
            meinPage->RemoveActivePage(0);
        }
    });
}
