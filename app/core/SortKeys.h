// The sort keys of the file list's number columns, read back from the texts the rows show;
// each row keeps them (FileList), and the sorting compares them (ListSort).
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

// Value of a size text: the number before the first blank, read with the locale's decimal
// separator (0 when unreadable), times the unit after the blank (KB, MB, GB; 1 otherwise),
// to the nearest whole number.
qint64 SizeKeyOf(const QString& text, const QLocale& locale = QLocale());
// Value of a play time, bit rate or sample rate text: the part before the first blank with
// every "," and ":" removed, read as a decimal integer (0 when unreadable). A play time
// 3:07 counts as 307, which orders play times because seconds stay below 60.
int32_t NumberKeyOf(const QString& text);
