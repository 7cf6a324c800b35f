/*
 * Orders two rows of the file list by one column. The column's kind decides whether texts or
 * stored sort keys are compared, and the indicator then sets the direction.
 */
#include "ListSort.h"

#include <algorithm>

#include "FileList.h"

namespace {

// UTF-16 units rearranged so that they compare in code-point order: surrogates (which
// stand for code points above U+FFFF) move above U+E000..U+FFFF.
inline int OrderedUnit(char16_t u) {
    // Folds ASCII letters only: 'a' (97) becomes 65, while 'ä' stays as it is.
    if (u >= 'a' && u <= 'z') return u - 32;
    // 0xE000 moves down to 0xD800, and a surrogate 0xD800 moves up to 0xF800, so the two ranges
    // swap without overlapping.
    if (u >= 0xE000) return u - 0x800;
    if (u >= 0xD800) return u + 0x2000;
    return u;
}

template <typename T>
int Sign(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

TColumnKind ColumnKind(int column) {
    switch (column) {
    case COL_MODIFIED: return CK_DATE;
    case COL_SIZE: return CK_SIZE;
    case COL_DURATION:
    case COL_BITRATE:
    case COL_SAMPLERATE: return CK_NUMBER;
    default: return CK_TEXT;
    }
}

int CompareTextFolded(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const int d = OrderedUnit(pa[i]) - OrderedUnit(pb[i]);
        if (d != 0) return d;
    }
    // With equal beginnings the shorter text comes first: "Ab" against "abc" gives -1.
    return static_cast<int>(a.size() - b.size());
}

int ListView1Compare(const TFileRow& a, const TFileRow& b, int column, int indicator) {
    // Without a sort direction all rows count as equal.
    if (indicator != SI_ASCENDING && indicator != SI_DESCENDING) return 0;
    int result = 0;
    switch (ColumnKind(column)) {
    case CK_TEXT: result = CompareTextFolded(a.Text(column), b.Text(column)); break;
    case CK_DATE:
        // A date that could not be read sorts before every readable one.
        result = a.ModifiedKeyValid != b.ModifiedKeyValid ? (a.ModifiedKeyValid ? 1 : -1)
                                                          : Sign(a.ModifiedKey, b.ModifiedKey);
        break;
    case CK_SIZE: result = Sign(a.SizeKey, b.SizeKey); break;
    case CK_NUMBER:
        if (column == COL_DURATION) result = Sign(a.DurationKey, b.DurationKey);
        else if (column == COL_BITRATE) result = Sign(a.BitrateKey, b.BitrateKey);
        else result = Sign(a.SamplerateKey, b.SamplerateKey);
        break;
    }
    // Negating turns the whole order round, so unreadable dates come last when descending.
    return indicator == SI_ASCENDING ? result : -result;
}
