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
#include <algorithm>
#include <stdexcept>

#include "PictureFormat.h"
#include "TagEditor.h"

using namespace klingmark;

namespace {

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

QString LowerExtension(const QString& fileName) { return QFileInfo(fileName).suffix().toLower(); }

}  // namespace

// ---- tabs ----

MTabSheet* TTagEditor::NewTab() {
    MTabSheet* tab = meinPage->AddPage();
    meinPage->addTab(tab, QString());
    meinPage->setCurrentWidget(tab);
    return tab;
}

void TTagEditor::RemoveAllPictureTabs() { meinPage->RemoveAllPages(); }

TID3v2Frame* TTagEditor::FrameOfTab(const MTabSheet* tab) const {
    if (!tab || !tab->Frame || !CurrentTag) return nullptr;
    for (const auto& frame : CurrentTag->Frames)
        if (frame.get() == tab->Frame) return frame.get();
    return nullptr;
}

void TTagEditor::RenumberTabs() {
    if (!CurrentTag) return;
    for (int i = 0; i < meinPage->count(); ++i) {
        MTabSheet* tab = meinPage->Page(i);
        if (!tab || !tab->Frame) continue;
        for (size_t k = 0; k < CurrentTag->Frames.size(); ++k)
            if (CurrentTag->Frames[k].get() == tab->Frame) {
                tab->SetStatusText(WithStatusFrameIndex(tab->StatusText(), static_cast<int>(k)));
                break;
            }
    }
}

void TTagEditor::BuildPictureTabs() {
    TID3v2Tag* tag = CurrentTag.get();
    if (!tag) return;
    for (size_t i = 0; i < tag->Frames.size(); ++i) {
        TID3v2Frame& frame = *tag->Frames[i];
        if (frame.GetFrameType() != IDv2_PICTURE) continue;
        TPictureInfo info;
        const QByteArray bytes = FrameImageBytes(frame, &info);
        const QString mime = QString::fromStdString(info.Mime);
        MTabSheet* tab = NewTab();
        tab->Frame = &frame;
        const TPictureFormat format = PictureFormatOfMime(mime);
        const QImage image = LoadPicture(bytes, format);
        tab->Image->SetPicture(image);
        meinPage->setTabText(meinPage->indexOf(tab), QStringLiteral("Pic %1").arg(meinPage->count()));
        tab->SetStatusText(PictureStatusText(mime, image.width(), image.height(), false, static_cast<int>(i)));
        // Bytes the reader cannot decode end the building here; the tab stays, empty.
        if (format != TPictureFormat::None && image.isNull())
            Fail(QStringLiteral("Das Bild in Frame %1 lässt sich nicht als %2 lesen.").arg(i).arg(PictureFormatName(format)));
        PairSplitterSide1Resize();
    }
}

void TTagEditor::ShowInsertedPicture(const QString& mime, const QByteArray& bytes, const QImage& image) {
    const int frameIndex = AppendPictureFrame(*CurrentTag, mime, bytes);
    const TID3v2Frame* frame = CurrentTag->Frames[static_cast<size_t>(frameIndex)].get();
    FInsertedPictures.push_back({frame, {mime, bytes}});
    MTabSheet* tab = NewTab();
    tab->Frame = frame;
    tab->Image->SetPicture(image);
    meinPage->setTabText(meinPage->indexOf(tab), QStringLiteral("Pic %1").arg(meinPage->count()));
    tab->SetStatusText(PictureStatusText(mime, image.width(), image.height(), true, frameIndex));
    EnableSave(true);
}

// ---- inserting ----

void TTagEditor::AddPictureFromFile(const QString& FileName) {
    Guarded([&] {
        const QString ext = LowerExtension(FileName);
        const TPictureFormat format = PictureFormatOfFileName(FileName);
        if (format != TPictureFormat::None && RowSelected() && CurrentTag) {
            const auto [bytes, image] = ReadPictureFile(FileName, format);
            ShowInsertedPicture(QStringLiteral("image/") + ext, bytes, image);
        }
    });
}

void TTagEditor::MenuItem1Click() {
    Guarded([&] {
        if (!CurrentTag || !RowSelected()) return;
        const QString name = Host.Desktop.ChooseOpenPicture(Owner(), OpenPictureFolder);
        if (name.isEmpty()) return;
        LastOpenedPicture = name;
        OpenPictureFolder = QFileInfo(name).absolutePath();
        if (PictureFormatOfFileName(name) != TPictureFormat::None) AddPictureFromFile(name);
    });
}

void TTagEditor::MenuItem13Click() {
    Guarded([&] {
        if (!RowSelected() || !CurrentTag) return;
        if (ClipboardHasPicture()) {
            const QImage image = ClipboardPicture();
            if (image.isNull()) Fail(QStringLiteral("Das Bild in der Zwischenablage lässt sich nicht laden."));
            // The stored bytes are JPEG, so the MIME text says so.
            const QString mime = QStringLiteral("image/jpeg");
            ShowInsertedPicture(mime, EncodeJpeg(image), image);
            return;
        }
        if (!ClipboardHasFiles()) return;
        QStringList files;
        GetClipboardFiles(files);
        for (const QString& name : files) {
            const TPictureFormat format = PictureFormatOfFileName(name);
            if (format == TPictureFormat::None) continue;
            if (!CurrentTag) return;
            const auto [bytes, image] = ReadPictureFile(name, format);
            ShowInsertedPicture(QStringLiteral("image/") + LowerExtension(name), bytes, image);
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
        int filterIndex = 2;
        if (proposed.endsWith(QStringLiteral(".jpg"))) filterIndex = 0;
        if (proposed.endsWith(QStringLiteral(".png"))) filterIndex = 1;
        const QString name = Host.Desktop.ChooseSavePicture(Owner(), SavePictureFolder, proposed, filterIndex);
        if (name.isEmpty()) return;
        LastSavedPicture = name;
        SavePictureFolder = QFileInfo(name).absolutePath();
        const TPictureFormat format = PictureFormatOfFileName(name);
        if (format == TPictureFormat::None) {
            const QString suffix = QFileInfo(name).suffix();
            const QString text =
                QStringLiteral("Das Bild wurde nicht gespeichert: %1 Bilder lassen sich nur als JPEG (.jpg, .jpeg) "
                               "oder PNG (.png) speichern.")
                    .arg(suffix.isEmpty() ? QStringLiteral("Der Dateiname %1 hat keine Endung.").arg(QFileInfo(name).fileName())
                                          : QStringLiteral("Das Format .%1 kann nicht geschrieben werden.").arg(suffix));
            SetMessage(text);
            if (ShowSaveError) ShowSaveError(Owner(), text);
            return;
        }

        // The frame's own bytes when they already are the chosen format; a new encoding
        // only to convert.
        QByteArray bytes;
        if (const TID3v2Frame* frame = FrameOfTab(tab)) {
            QByteArray stored = FrameImageBytes(*frame);
            if (PictureFormatOfBytes(stored) == format) bytes = std::move(stored);
        }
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
        QSaveFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            Fail(QStringLiteral("Das Bild lässt sich nicht unter %1 speichern: %2").arg(name, file.errorString()));
    });
}

void TTagEditor::MenuItem12Click() {
    MTabSheet* tab = meinPage->ActivePage();
    if (!tab || tab->Image->Picture().isNull()) return;
    QGuiApplication::clipboard()->setImage(tab->Image->Picture());
}

void TTagEditor::MenuItem3Click() {
    Guarded([&] {
        MTabSheet* active = meinPage->ActivePage();
        if (!active || !CurrentTag) return;
        if (TID3v2Frame* frame = FrameOfTab(active)) {
            const auto inserted = std::find_if(FInsertedPictures.begin(), FInsertedPictures.end(),
                                               [frame](const auto& entry) { return entry.first == frame; });
            // A picture of the file is looked for by its bytes when the edit is saved; one
            // inserted in this session is simply not inserted.
            if (inserted != FInsertedPictures.end())
                FInsertedPictures.erase(inserted);
            else
                FRemovedPictures.emplace_back(frame->IDString, frame->Data);
            const auto at = std::find_if(CurrentTag->Frames.begin(), CurrentTag->Frames.end(),
                                         [frame](const auto& f) { return f.get() == frame; });
            CurrentTag->Frames.erase(at);
        }
        active->Frame = nullptr;
        RenumberTabs();
        if (meinPage->count() > 1) {
            meinPage->RemoveActivePage(meinPage->currentIndex());
            meinPage->setCurrentIndex(0);
        } else {
            meinPage->RemoveActivePage(0);
        }
        EnableSave(true);
    });
}
