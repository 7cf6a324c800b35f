// Picture formats: the two the picture area shows and stores (JPEG and PNG), told apart by
// a MIME text, by the bytes themselves or by a file name, and pictures decoded strictly as
// the format they are said to be.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

enum class TPictureFormat { None, Jpeg, Png };
// The format a MIME text (or a version-2.2 image format such as "JPG") names: "jpg" or
// "jpeg" anywhere in it means JPEG, else "png" means PNG.
TPictureFormat PictureFormatOfMime(const QString& mime);
// The format the bytes really are, by their signature.
TPictureFormat PictureFormatOfBytes(const QByteArray& bytes);
// The format a file name's extension asks for (".jpg", ".jpeg", ".png", any case).
TPictureFormat PictureFormatOfFileName(const QString& fileName);
// Decodes bytes as the given format; a null image when they are not such a picture.
QImage LoadPicture(const QByteArray& bytes, TPictureFormat format);
// "JPEG" or "PNG", for messages; empty for None.
QString PictureFormatName(TPictureFormat format);
// The clipboard format under which a picture frame's stored bytes can go as they are: its
// MIME text as a MIME type ("image/jpg" as "image/jpeg"; a version-2.2 image format such as
// "PNG" as "image/png"); empty when the frame names no usable type.
QString ClipboardMimeType(const QString& mime);

// The German name of an ID3v2 picture type ("Titelbild" for 3); "unbekannt" past 20.
QString PictureTypeName(int pictureType);
