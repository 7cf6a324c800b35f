/*
 * Turns a row's file name into an index in the shared image list. Extensions of programs,
 * shortcuts and icon files are asked for by path first; the others, and those yielding no icon, go
 * through the per-extension cache, which asks the type source only on a miss. Index 0 is the
 * answer whenever no icon can be given or added.
 */
#include "IconCache.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>

#include "FileList.h"

static void InitIconResources() { Q_INIT_RESOURCE(klingmark); }

TIconCache::TIconCache(TImageList& images, TypeIconSource byType, FileIconSource byFile)
    : FImages(images), FByType(std::move(byType)), FByFile(std::move(byFile)) {
    if (!FByType) FByType = &TIconCache::ThemeIconForExtension;
    if (!FByFile) FByFile = &TIconCache::FileIcon;
}

int TIconCache::CachedIconIndex(const QString& extension) const {
    // The "=" ends the key, so ".mp" does not match the line ".mp3=4", while ".mp3" yields 4.
    const QString prefix = extension.toLower() + QLatin1Char('=');
    for (const QString& line : FLines)
        if (line.startsWith(prefix)) return line.mid(prefix.size()).toInt();
    return -1;
}

int TIconCache::IconIndexFor(const QString& caption, const QString& path) {
    const QString extension = ExtensionOf(caption).toLower();
    if (extension.isEmpty() || extension == QLatin1String(".")) return 0;

    // Programs, shortcuts and icon files show their own icon, which belongs to the one
    // file and is therefore not cached.
    static const QStringList ownIcon = {".exe", ".ocx", ".src", ".scr", ".msc", ".cpl", ".com",
                                        ".cur", ".ani", ".lnk", ".url", ".website", ".ico"};
    if (ownIcon.contains(extension)) {
        const QIcon icon = FByFile(path);
        if (!icon.isNull()) return FImages.Count() < TImageList::MaxImages ? FImages.Add(icon) : 0;
    }
    return IndexByType(extension);
}

int TIconCache::IndexByType(const QString& extension) {
    const int cached = CachedIconIndex(extension);
    if (cached >= 0) return cached;
    const QIcon icon = FByType(extension);
    // Nothing is cached here, so the next row with this extension asks the source again.
    if (icon.isNull() || FImages.Count() >= TImageList::MaxImages) return 0;
    const int index = FImages.Add(icon);
    FLines.append(extension + QLatin1Char('=') + QString::number(index));
    return index;
}

QIcon TIconCache::ThemeIconForExtension(const QString& extension) {
    InitIconResources();
    static const QMimeDatabase mimeDb;
    // For ".mp3" the made-up name is "x.mp3"; MatchExtension goes by the name alone, so no such
    // file need exist.
    const QMimeType type = mimeDb.mimeTypeForFile(QStringLiteral("x") + extension, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QIcon(QStringLiteral(":/klingmark/audio-file.png"));
    // Rendered once: a theme icon would look itself up in the theme again on every paint.
    QIcon rendered;
    // Only these two sizes are kept; other sizes are derived from them.
    for (int size : {16, 32}) rendered.addPixmap(icon.pixmap(size, size));
    return rendered;
}

QIcon TIconCache::FileIcon(const QString& path) {
    static const QFileIconProvider provider;
    return provider.icon(QFileInfo(path));
}
