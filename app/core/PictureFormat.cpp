/*
 * Works out whether a picture is JPEG or PNG from one of three sources (a MIME text, the leading
 * bytes or a file extension) and gives the answer as the same enum, so that the sources can be
 * compared with one another. That enum then picks the decoder for a picture and its name in
 * messages. The clipboard type and the German picture type name are lookups of their own that do
 * not go through the enum. Nothing is kept between calls except constant tables and one compiled
 * expression.
 */
#include "PictureFormat.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

TPictureFormat PictureFormatOfMime(const QString& mime) {
    QString m = mime.toLower();
    if (m.contains(QStringLiteral("jpg")) || m.contains(QStringLiteral("jpeg"))) return TPictureFormat::Jpeg;
    if (m.contains(QStringLiteral("png"))) return TPictureFormat::Png;
    return TPictureFormat::None;
}

TPictureFormat PictureFormatOfBytes(const QByteArray& bytes) {
    // The lengths are given because the signatures are raw bytes, not text; input shorter than a
    // signature simply does not match.
    if (bytes.startsWith(QByteArray("\xFF\xD8\xFF", 3))) return TPictureFormat::Jpeg;
    if (bytes.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8))) return TPictureFormat::Png;
    return TPictureFormat::None;
}

TPictureFormat PictureFormatOfFileName(const QString& fileName) {
    // suffix() is the part after the last dot, so "cover.png.jpg" counts as JPEG.
    QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QStringLiteral("jpg") || ext == QStringLiteral("jpeg")) return TPictureFormat::Jpeg;
    if (ext == QStringLiteral("png")) return TPictureFormat::Png;
    return TPictureFormat::None;
}

QImage LoadPicture(const QByteArray& bytes, TPictureFormat format) {
    if (format == TPictureFormat::None) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader pulls its data from the buffer during read(), so the buffer has to be open by
    // then and outlive the reader.
    QImageReader reader(&buffer, format == TPictureFormat::Jpeg ? "jpeg" : "png");
    // With true here the reader would ignore the named format and choose a decoder by the bytes.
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

QString ClipboardMimeType(const QString& mime) {
    const QString m = mime.trimmed().toLower();
    // Version-2.2 frames name a three-letter image format instead of a MIME type.
    static const std::pair<const char*, const char*> formats[] = {
        {"jpg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"}, {"bmp", "image/bmp"},
        {"image/jpg", "image/jpeg"}};
    // Short names must match as a whole, unlike the substring search in PictureFormatOfMime: "
    // JPG" becomes "image/jpeg" after trimming and lowering.
    for (const auto& [name, type] : formats)
        if (m == QLatin1String(name)) return QString::fromLatin1(type);
    // One slash with a non-empty name on each side; parameters do not pass, so "image/png; x=1"
    // gives an empty result, while "image/tiff" is returned as it is.
    static const QRegularExpression mimeType(QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]*/[a-z0-9][a-z0-9!#$&^_.+-]*$"));
    return mimeType.match(m).hasMatch() ? m : QString();
}

QString PictureTypeName(int pictureType) {
    // The picture types of ID3v2 (APIC), in their order.
    static const char* const names[] = {
        "Sonstiges",           "Dateisymbol (32x32 PNG)", "anderes Dateisymbol",     "Titelbild",
        "Rückseite",           "Beiheftseite",            "Tonträger",               "Solist",
        "Künstler",            "Dirigent",                "Band/Orchester",          "Komponist",
        "Texter",              "Aufnahmeort",             "während der Aufnahme",    "während der Aufführung",
        "Film-/Videostandbild", "bunter Fisch",           "Illustration",            "Logo des Künstlers",
        "Logo des Herausgebers"};
    // The table holds 21 names, so 0 to 20 are valid indexes.
    if (pictureType < 0 || pictureType >= static_cast<int>(std::size(names))) return QStringLiteral("unbekannt");
    return QString::fromUtf8(names[pictureType]);
}
