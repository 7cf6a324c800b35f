/*
 * Keeps the settings file as a plain list of lines and looks keys up in it by a linear search at
 * each request. ReadWindowSettings turns those lines into a TWindowSettings, filling gaps with
 * defaults and limiting column widths. WriteWindowSettings goes the other way and builds a fresh
 * list, which a TSettingsFile can then save; lines with unknown keys are not carried over.
 * ClampToScreens is independent of the file and fits a window rectangle to the screens present
 * now.
 */
#include "SettingsFile.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

#include "FileList.h"

bool TSettingsFile::Load(const QString& fileName) {
    QFile file(fileName);
    // A failed open leaves the lines held so far unchanged.
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(file.readAll());
    FLines = text.split(QLatin1Char('\n'));
    for (QString& line : FLines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // The line end after the last line makes split() yield one more, empty entry: "Top=1\n" gives
    // "Top=1" and "". An empty file ends up with no lines.
    if (!FLines.isEmpty() && FLines.last().isEmpty()) FLines.removeLast();
    return true;
}

void TSettingsFile::Save(const QString& fileName) const {
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure
    // before that leaves the old settings in place.
    QSaveFile file(fileName);
    QByteArray bytes;
    for (const QString& line : FLines) bytes += line.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Die Einstellungsdatei \"%1\" kann nicht geschrieben werden: %2")
                                     .arg(fileName, file.errorString())
                                     .toStdString());
}

std::optional<QString> TSettingsFile::Value(const QString& key) const {
    for (const QString& line : FLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        // Neither side is trimmed, and further "=" belong to the value: "Lastdir1=/a=b" gives
        // "/a=b". With duplicate keys the first line wins.
        if (QStringView(line).left(eq).compare(key, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
    }
    return std::nullopt;
}

int TSettingsFile::IntValue(const QString& key, int defaultValue) const {
    const auto value = Value(key);
    if (!value) return defaultValue;
    bool ok = false;
    const int number = value->toInt(&ok, 10);
    // A number too large for int also fails to convert and yields the default.
    return ok ? number : defaultValue;
}

QString TSettingsFile::FolderValue(const QString& key) const {
    return StripTrailingBackslash(Value(key).value_or(QString()));
}

std::optional<bool> ParseBool(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    const double number = t.toDouble(&ok);
    // Any non-zero number is true, so "1" and "-1" both are; empty text is no number and gives
    // nothing.
    if (ok) return number != 0;
    return std::nullopt;
}

int DefaultColumnWidth(int column, int dateWidth) {
    static const int widths[] = {500, 160, 90, 70};
    if (column == 2 && dateWidth > 0) return dateWidth;
    return column >= 0 && column < 4 ? widths[column] : 80;
}

int MaxColumnWidth(int column, int dateWidth) {
    switch (column) {
    case 1: return 100;
    // The limit grows with the measured width, or the date column's own default would be cut: 140
    // gives a limit of 140, 0 leaves 120.
    case 2: return std::max(120, dateWidth);
    case 3: return 70;
    default: return 0;
    }
}

TSettingsResult ReadWindowSettings(const TSettingsFile& file, int columnCount, int dateWidth) {
    TSettingsResult result;
    TWindowSettings& s = result.Settings;
    // The members still hold their initial values here, which thus serve as the defaults for
    // missing or unreadable lines.
    s.Top = file.IntValue(QStringLiteral("Top"), s.Top);
    s.Left = file.IntValue(QStringLiteral("Left"), s.Left);
    s.Width = file.IntValue(QStringLiteral("Width"), s.Width);
    s.Height = file.IntValue(QStringLiteral("Height"), s.Height);
    s.Lastdir1 = file.FolderValue(QStringLiteral("Lastdir1"));
    s.Lastdir2 = file.FolderValue(QStringLiteral("Lastdir2"));
    s.Lastdir3 = file.FolderValue(QStringLiteral("Lastdir3"));
    s.Lastdir4 = file.FolderValue(QStringLiteral("Lastdir4"));
    s.Lastdir5 = file.FolderValue(QStringLiteral("Lastdir5"));
    s.Splpos = file.IntValue(QStringLiteral("splpos"), s.Splpos);

    const auto subfolder = file.Value(QStringLiteral("Subfolder"));
    // The two optionals keep a missing line apart from an unreadable one, since each gets its own
    // message below.
    const auto flag = subfolder ? ParseBool(*subfolder) : std::nullopt;
    s.Subfolder = flag.value_or(false);
    if (!subfolder)
        result.Problem = QStringLiteral("Einstellung \"Subfolder\" fehlt und wurde ignoriert");
    else if (!flag)
        result.Problem = QStringLiteral("Einstellung \"Subfolder\" ignoriert: \"%1\" ist kein gültiger Wahrheitswert")
                             .arg(*subfolder);

    s.Sortcolum = file.IntValue(QStringLiteral("Sortcolum"), -1);
    s.Sortindicator = file.IntValue(QStringLiteral("Sortindicator"), -1);
    for (int c = 0; c < columnCount; ++c) {
        int width = file.IntValue(QStringLiteral("Col") + QString::number(c), DefaultColumnWidth(c, dateWidth));
        const int maximum = MaxColumnWidth(c, dateWidth);
        // Applies to stored widths and defaults alike: "Col3=90" is restored as 70. A maximum of 0
        // means no limit and must not be used as one.
        if (maximum > 0 && width > maximum) width = maximum;
        s.ColumnWidths.push_back(width);
    }
    return result;
}

QStringList WriteWindowSettings(const TWindowSettings& s) {
    QStringList lines;
    auto add = [&lines](const char* key, const QString& value) { lines.append(QLatin1String(key) + QLatin1Char('=') + value); };
    add("Top", QString::number(s.Top));
    add("Left", QString::number(s.Left));
    add("Width", QString::number(s.Width));
    add("Height", QString::number(s.Height));
    add("Lastdir1", s.Lastdir1);
    add("Lastdir2", s.Lastdir2);
    add("Lastdir3", s.Lastdir3);
    add("Lastdir4", s.Lastdir4);
    add("Lastdir5", s.Lastdir5);
    add("splpos", QString::number(s.Splpos));
    add("Subfolder", s.Subfolder ? QStringLiteral("True") : QStringLiteral("False"));
    // Without a sort column both lines are left out, and reading then gives -1 for both again.
    if (s.Sortcolum >= 0) {
        add("Sortcolum", QString::number(s.Sortcolum));
        add("Sortindicator", QString::number(s.Sortindicator));
    }
    for (size_t c = 0; c < s.ColumnWidths.size(); ++c)
        lines.append(QStringLiteral("Col") + QString::number(c) + QLatin1Char('=') + QString::number(s.ColumnWidths[c]));
    return lines;
}

QRect ClampToScreens(const QRect& wanted, const QList<QRect>& areas, int primary) {
    if (areas.isEmpty()) return wanted;
    qsizetype chosen = -1;
    // The first area holding the centre wins and ends the loop.
    for (qsizetype i = 0; i < areas.size() && chosen < 0; ++i)
        if (areas[i].contains(wanted.center())) chosen = i;
    if (chosen < 0) {
        qint64 bestOverlap = 0;
        for (qsizetype i = 0; i < areas.size(); ++i) {
            const QRect overlap = areas[i].intersected(wanted);
            // Multiplied in 64 bits so that large rectangles cannot overflow int. On equal overlap
            // the earlier area stays chosen.
            const qint64 size = qint64{overlap.width()} * overlap.height();
            if (!overlap.isEmpty() && size > bestOverlap) {
                bestOverlap = size;
                chosen = i;
            }
        }
    }
    // No overlap at all: the primary screen, or the first area if that index is out of range.
    if (chosen < 0) chosen = primary >= 0 && primary < areas.size() ? primary : 0;
    const QRect& area = areas[chosen];
    // The size must be cut to the area before the position is clamped; a window wider than the
    // area would put clamp's upper bound below its lower one, which is undefined.
    const QSize size = wanted.size().boundedTo(area.size()).expandedTo(QSize(1, 1));
    // Uses left() + width() because QRect::right() is one less. In an area from 0 with width 1920,
    // a window 1173 wide can start at 747 at most, so a wanted 1000 becomes 747.
    const int x = std::clamp(wanted.x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(wanted.y(), area.top(), area.top() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}
