// The cache of one row icon per file extension (IconCache), filled from the desktop's icon
// theme into the file list's image list (ImageList1).
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "ImageList.h"

class TIconCache {
public:
    // Icon for files of the given lower-case extension (by type, without touching a file),
    // and the icon of one particular file; a null icon means none.
    using TypeIconSource = std::function<QIcon(const QString& extension)>;
    using FileIconSource = std::function<QIcon(const QString& path)>;

    // Without sources the desktop's: icons by MIME type from the icon theme with a
    // bundled fallback, and QFileIconProvider for single files.
    TIconCache(TImageList& images, TypeIconSource byType = {}, FileIconSource byFile = {});

    // The image index for a row whose file name is caption and whose file is path.
    int IconIndexFor(const QString& caption, const QString& path);
    // Cached index for the extension (looked up in lower case), or -1.
    int CachedIconIndex(const QString& extension) const;
    // Lines "extension=index" in the order the extensions were met.
    const QStringList& Lines() const { return FLines; }

    static QIcon ThemeIconForExtension(const QString& extension);
    static QIcon FileIcon(const QString& path);

private:
    int IndexByType(const QString& extension);

    TImageList& FImages;
    TypeIconSource FByType;
    FileIconSource FByFile;
    QStringList FLines;
};
