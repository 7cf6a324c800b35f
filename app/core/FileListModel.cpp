/*
 * Holds the file list's rows, serves them to Qt views as a flat table and keeps them in sort
 * order. Each row lives in its own heap object, so sorting and inserting move only the owning
 * pointers and FByCaption can hold raw pointers to the rows; adding, renaming and removing rows
 * must update both containers. The leftmost column with an indicator supplies sort key and
 * direction, while FSortColumn says whether and by which column a sort was requested.
 * FOrderedColumn and FOrderedIndicator record the order the rows are in now, which lets SortNow
 * skip finished work and AddRow insert in place.
 */
#include "FileListModel.h"

#include <algorithm>

#include "ImageList.h"

namespace {

// Indexed by section number, so the order must match TFileColumn; headerData decodes the texts as
// UTF-8.
const char* const ColumnCaptions[COL_COUNT] = {"Dateiname", "Größe",      "Geändert",   "Typ",   "Ordner",
                                               "Dauer",     "BitRate",    "Samplerate", "Chanal"};

}  // namespace

TFileListModel::TFileListModel(const TImageList* images, QObject* parent)
    : QAbstractTableModel(parent), FImages(images) {
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    // One entry per column in TFileColumn order: name and folder are left-aligned, the rest
    // right-aligned.
    FAlignment = {left, right, right, right, left, right, right, right, right};
}

int TFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int TFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COL_COUNT; }

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const TFileRow& row = *FRows[index.row()];
    switch (role) {
    case Qt::DisplayRole: return row.Text(index.column());
    case Qt::DecorationRole:
        if (index.column() == COL_NAME && FImages) return FImages->Image(row.ImageIndex);
        return {};
    case Qt::TextAlignmentRole: return QVariant::fromValue(FAlignment[index.column()]);
    default: return {};
    }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COL_COUNT) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(ColumnCaptions[section]);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(FAlignment[section]);
    return {};
}

// The hash narrows the search to rows with the same caption, then RowIsFile compares the full
// path, so x.mp3 in two folders gives two candidates but not two matches. Only a match costs a
// linear search for its index.
int TFileListModel::FindFile(const QString& fileName) const {
    const QString caption = FileNameOf(fileName);
    int first = -1;
    for (auto it = FByCaption.constFind(caption); it != FByCaption.cend() && it.key() == caption; ++it) {
        if (!RowIsFile(**it, fileName)) continue;
        // The hash keeps no order; the first matching row of the list wins.
        const auto pos = std::find_if(FRows.begin(), FRows.end(), [&](const auto& r) { return r.get() == *it; });
        const int index = static_cast<int>(pos - FRows.begin());
        if (first < 0 || index < first) first = index;
    }
    return first;
}

int TFileListModel::AddRow(TFileRow row) {
    auto owned = std::make_unique<TFileRow>(std::move(row));
    const int key = SortKeyColumn();
    int at = Count();
    // Inserting in place needs rows that are already in exactly the order the indicators ask for
    // now; otherwise the binary search would run on unsorted data.
    const bool keepOrdered = FSortColumn >= 0 && key >= 0 && FOrderedColumn == key &&
                             FOrderedIndicator == FIndicator[key];
    if (keepOrdered) {
        // After the last row that does not sort after the new one: equal rows keep the
        // order in which they came.
        auto pos = std::upper_bound(FRows.begin(), FRows.end(), owned,
                                    [this](const auto& a, const auto& b) { return LessThan(*a, *b); });
        at = static_cast<int>(pos - FRows.begin());
    }
    beginInsertRows({}, at, at);
    // Must come before the move into FRows, which leaves owned empty.
    FByCaption.insert(owned->Caption, owned.get());
    FRows.insert(FRows.begin() + at, std::move(owned));
    endInsertRows();
    // A row appended at the end may break the order. Forgetting the order also keeps SortNow from
    // returning early in the Resort below.
    if (!keepOrdered) FOrderedColumn = -1;
    if (!keepOrdered && FSortColumn >= 0) {
        const TFileRow* added = FRows[at].get();
        Resort();
        // The sort may have moved the new row, so it is found again by its address, which sorting
        // does not change.
        for (int i = 0; i < Count(); ++i)
            if (FRows[i].get() == added) return i;
    }
    return at;
}

void TFileListModel::Clear() {
    beginResetModel();
    FRows.clear();
    FByCaption.clear();
    // Sort column and indicators survive. With an active sort, the first row added afterwards goes
    // through Resort, which records the order again, and later rows are inserted in place.
    FOrderedColumn = -1;
    endResetModel();
}

bool TFileListModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || count <= 0 || row + count > Count()) return false;
    beginRemoveRows({}, row, row + count - 1);
    for (int i = row; i < row + count; ++i) {
        const TFileRow* r = FRows[i].get();
        // Removes this caption and pointer pair only, so rows of the same name in other folders
        // stay findable. It has to happen before the erase destroys the row.
        FByCaption.remove(r->Caption, r);
    }
    FRows.erase(FRows.begin() + row, FRows.begin() + row + count);
    endRemoveRows();
    return true;
}

void TFileListModel::RenameRow(int index, const QString& newPath) {
    if (index < 0 || index >= Count()) return;
    TFileRow& row = *FRows[index];
    // The hash entry must go while Caption still holds the old key; after the assignment it could
    // no longer be found under it.
    FByCaption.remove(row.Caption, &row);
    row.Caption = FileNameOf(newPath);
    FByCaption.insert(row.Caption, &row);
    emit dataChanged(this->index(index, 0), this->index(index, COL_COUNT - 1));
    FOrderedColumn = -1;  // the row may now be out of place
}

void TFileListModel::UpdateSizeAndDate(int index, qint64 size, const QDateTime& modified) {
    if (index < 0 || index >= Count()) return;
    FRows[index]->SetSize(size);
    FRows[index]->SetModified(modified);
    emit dataChanged(this->index(index, COL_SIZE), this->index(index, COL_MODIFIED));
    FOrderedColumn = -1;  // the row may now be out of place
}

void TFileListModel::SetColumnAlignment(int column, Qt::Alignment alignment) {
    FAlignment[column] = alignment;
    emit headerDataChanged(Qt::Horizontal, column, column);
    // An empty list has no last row to build an index from, so only the header is told.
    if (Count() > 0) emit dataChanged(index(0, column), index(Count() - 1, column), {Qt::TextAlignmentRole});
}

void TFileListModel::SetIndicator(int column, int indicator) {
    FIndicator[column] = indicator;
    emit IndicatorsChanged();
}

void TFileListModel::RestoreSort(int column, int indicator) {
    FIndicator.fill(SI_NONE);
    FIndicator[column] = indicator;
    if (indicator != SI_NONE) {
        FSortColumn = column;
        // Matches the direction to the arrow so that the next click flips it: restored descending,
        // a click sets this to false and sorts ascending.
        FSortDescending = indicator == SI_DESCENDING;
        SortNow();
    }
    emit IndicatorsChanged();
}

int TFileListModel::SortKeyColumn() const {
    for (int c = 0; c < COL_COUNT; ++c)
        if (FIndicator[c] != SI_NONE) return c;
    return -1;
}

// Example from an unsorted list: the first click on column 2 sorts ascending, the second
// descending. A click on column 1 then clears column 2's arrow, sorts ascending and resets
// FSortDescending.
void TFileListModel::ColumnClick(int column) {
    // The program's part: only the clicked column keeps an indicator, advanced by one step.
    for (int c = 0; c < COL_COUNT; ++c)
        if (c != column) FIndicator[c] = SI_NONE;
    FIndicator[column] = FIndicator[column] == SI_ASCENDING ? SI_DESCENDING : SI_ASCENDING;
    // The list's part. Every re-sort follows the indicator present at that moment.
    if (column == FSortColumn) {
        FSortDescending = !FSortDescending;
        SortNow();
        FIndicator[column] = FSortDescending ? SI_DESCENDING : SI_ASCENDING;
    } else {
        FSortColumn = column;
        SortNow();
        if (FSortDescending) {
            FSortDescending = false;
            // Key and indicator are the same as in the call above, so this one returns early.
            SortNow();
        }
        FIndicator[column] = SI_ASCENDING;
    }
    emit IndicatorsChanged();
}

void TFileListModel::Resort() {
    if (FSortColumn < 0) return;
    SortNow();
}

// The indicator passes the direction to the comparison. Without a key column no row is less than
// another, so all count as equal.
bool TFileListModel::LessThan(const TFileRow& a, const TFileRow& b) const {
    const int key = SortKeyColumn();
    return key >= 0 && ListView1Compare(a, b, key, FIndicator[key]) < 0;
}

void TFileListModel::SortNow() {
    const int key = SortKeyColumn();
    if (key >= 0 && FOrderedColumn == key && FOrderedIndicator == FIndicator[key]) return;
    FOrderedColumn = key;
    FOrderedIndicator = key >= 0 ? FIndicator[key] : SI_NONE;
    if (key < 0) return;  // every pair compares equal: a stable sort leaves the order

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes, such as a view's selection, store row numbers. The row objects behind
    // them are noted before the sort, so that an index on row 5 whose row moves to 0 can be
    // pointed at 0 afterwards.
    const QModelIndexList before = persistentIndexList();
    std::vector<const TFileRow*> rowsBefore;
    rowsBefore.reserve(before.size());
    for (const QModelIndex& i : before) rowsBefore.push_back(FRows[i.row()].get());

    std::stable_sort(FRows.begin(), FRows.end(), [this](const auto& a, const auto& b) { return LessThan(*a, *b); });

    if (!before.isEmpty()) {
        QHash<const TFileRow*, int> position;
        // Maps each row to its new position once, instead of searching the list for every
        // persistent index.
        for (int i = 0; i < Count(); ++i) position.insert(FRows[i].get(), i);
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
            after.append(index(position.value(rowsBefore[i]), before[i].column()));
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
