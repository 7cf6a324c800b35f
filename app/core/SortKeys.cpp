/*
 * Parses displayed texts back into integers for sorting; unreadable numbers become 0 instead of
 * failing.
 */
#include "SortKeys.h"

#include <cmath>

namespace {

QString NumberPart(const QString& text) {
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

}  // namespace

qint64 SizeKeyOf(const QString& text, const QLocale& locale) {
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const QString number = blank < 0 ? text : text.left(blank);
    const QString unit = blank < 0 ? QString() : text.mid(blank + 1);
    bool ok = false;
    double value = locale.toDouble(number, &ok);
    if (!ok) value = 0;
    // With a decimal comma, "1,5 MB" gives 1.5 * 1048576 = 1572864. Units are matched exactly,
    // including case.
    if (unit == QLatin1String("KB")) value *= 1024.0;
    else if (unit == QLatin1String("MB")) value *= 1048576.0;
    else if (unit == QLatin1String("GB")) value *= 1073741824.0;
    return std::llround(value);
}

int32_t NumberKeyOf(const QString& text) {
    QString number = NumberPart(text);
    // Separators go before the conversion, which would reject them: "44,100 Hz" becomes 44100.
    number.remove(QLatin1Char(',')).remove(QLatin1Char(':'));
    bool ok = false;
    const int value = number.toInt(&ok, 10);
    return ok ? value : 0;
}
