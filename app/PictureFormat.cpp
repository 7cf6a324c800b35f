/*
 * Recognises JPEG and PNG by MIME text, leading bytes or file name suffix, each judged alone so
 * that the answers can differ, and decodes bytes in the format the caller passes in.
 */
#include "PictureFormat.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

TPictureFormat PictureFormatOfMime(const QString& mime) {
    QString m = mime.toLower();
    if (m.contains(QStringLiteral("jpg")) || m.contains(QStringLiteral("jpeg"))) return TPictureFormat::Jpeg;
    if (m.contains(QStringLiteral("png"))) return TPictureFormat::Png;
    return TPictureFormat::None;
}

TPictureFormat PictureFormatOfBytes(const QByteArray& bytes) {
    if (bytes.startsWith(QByteArray("\xFF\xD8\xFF", 3))) return TPictureFormat::Jpeg;
    if (bytes.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8))) return TPictureFormat::Png;
    return TPictureFormat::None;
}

// Only the part after the last dot counts, in any case: "cover.front.JPG" is Jpeg.
TPictureFormat PictureFormatOfFileName(const QString& fileName) {
    QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QStringLiteral("jpg") || ext == QStringLiteral("jpeg")) return TPictureFormat::Jpeg;
    if (ext == QStringLiteral("png")) return TPictureFormat::Png;
    return TPictureFormat::None;
}

// The given format picks the decoder, not the content, so bytes that do not match it give a null
// image, as None does.
QImage LoadPicture(const QByteArray& bytes, TPictureFormat format) {
    if (format == TPictureFormat::None) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format == TPictureFormat::Jpeg ? "jpeg" : "png");
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

QString PictureFormatName(TPictureFormat format) {
    switch (format) {
    case TPictureFormat::Jpeg: return QStringLiteral("JPEG");
    case TPictureFormat::Png: return QStringLiteral("PNG");
    case TPictureFormat::None: break;
    }
    return {};
}
