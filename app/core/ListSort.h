// Ordering of the file list: each column's texts are turned back into comparable values
// (text, date, number with unit, plain number) and compared in the direction of the
// column's sort indicator.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

#include "SortKeys.h"

struct TFileRow;

enum TSortIndicator { SI_NONE = 0, SI_ASCENDING = 1, SI_DESCENDING = 2 };

enum TColumnKind { CK_TEXT, CK_DATE, CK_SIZE, CK_NUMBER };
TColumnKind ColumnKind(int column);

// Ordinal comparison in which only the ASCII letters are folded (to upper case) and every
// other character compares by its code point, as the UTF-8 bytes would.
int CompareTextFolded(const QString& a, const QString& b);

// Negative, zero or positive when a sorts before, with or after b in the given column for
// the given indicator; SI_NONE compares every pair equal.
int ListView1Compare(const TFileRow& a, const TFileRow& b, int column, int indicator);
