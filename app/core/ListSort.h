// Ordering of the file list: each column's texts are turned back into comparable values
// (text, date, number with unit, plain number) and compared in the direction of the
// column's sort indicator.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

struct TFileRow;

enum TSortIndicator { SI_NONE = 0, SI_ASCENDING = 1, SI_DESCENDING = 2 };

enum TColumnKind { CK_TEXT, CK_DATE, CK_SIZE, CK_NUMBER };
TColumnKind ColumnKind(int column);

// Ordinal comparison in which only the ASCII letters are folded (to upper case) and every
// other character compares by its code point, as the UTF-8 bytes would.
int CompareTextFolded(const QString& a, const QString& b);

// Value of a size text: the number before the first blank, read with the locale's decimal
// separator (0 when unreadable), times the unit after the blank (KB, MB, GB; 1 otherwise),
// to the nearest whole number.
qint64 SizeKeyOf(const QString& text, const QLocale& locale = QLocale());
// Value of a play time, bit rate or sample rate text: the part before the first blank with
// every "," and ":" removed, read as a decimal integer (0 when unreadable). A play time
// 3:07 counts as 307, which orders play times because seconds stay below 60.
int32_t NumberKeyOf(const QString& text);

// Negative, zero or positive when a sorts before, with or after b in the given column for
// the given indicator; SI_NONE compares every pair equal.
int ListView1Compare(const TFileRow& a, const TFileRow& b, int column, int indicator);
