// The rows of the file list as an item model, with the list's sort state: a sort column
// (none until the first header click) and one sort indicator per column. Rows are kept in
// order on insert while the list is sorted, so a long scan never re-sorts the whole list.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QMultiHash>

#include <array>
#include <memory>
#include <vector>

#include "FileList.h"
#include "ListSort.h"

class TImageList;

class TFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TFileListModel(const TImageList* images, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const TFileRow& Row(int index) const { return *FRows[index]; }
    int Count() const { return static_cast<int>(FRows.size()); }

    // Index of the row that stands for fileName by the duplicate rule, or -1.
    int FindFile(const QString& fileName) const;
    // Adds the row at the end, or at its place in the order while the list is sorted;
    // returns its index.
    int AddRow(TFileRow row);
    void Clear();
    // Removes count rows from row on (a deleted file's row).
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    // A row's file got another name in the same folder (a rename job).
    void RenameRow(int index, const QString& newPath);
    // Replaces the size and date texts of a row (after the file changed on disk).
    void UpdateSizeAndDate(int index, qint64 size, const QDateTime& modified);

    void SetColumnAlignment(int column, Qt::Alignment alignment);
    Qt::Alignment ColumnAlignment(int column) const { return FAlignment[column]; }

    // ---- sorting ----
    int SortColumn() const { return FSortColumn; }
    int Indicator(int column) const { return FIndicator[column]; }
    // Sets one column's indicator without sorting (restoring the header at start-up).
    void SetIndicator(int column, int indicator);
    // The order remembered from the last run: the column's indicator, and with an arrow the
    // list sorts by that column in that direction, so rows added afterwards take their places
    // and the next click on the column reverses the order.
    void RestoreSort(int column, int indicator);
    // The first column from the left with an indicator, or -1; it decides the order.
    int SortKeyColumn() const;
    // A header click: the program's part (indicators) followed by the list's own part
    // (sort column, direction, re-sorting, the indicator it leaves).
    void ColumnClick(int column);
    // Re-sorts by the current sort column; nothing while there is none.
    void Resort();

signals:
    void IndicatorsChanged();

private:
    bool LessThan(const TFileRow& a, const TFileRow& b) const;
    void SortNow();

    const TImageList* FImages;
    std::vector<std::unique_ptr<TFileRow>> FRows;
    QMultiHash<QString, const TFileRow*> FByCaption;
    std::array<Qt::Alignment, COL_COUNT> FAlignment;
    std::array<int, COL_COUNT> FIndicator{};
    int FSortColumn = -1;
    bool FSortDescending = false;
    // The key column and indicator the rows are ordered by right now (-1: not ordered), so
    // an insert can take its place instead of re-sorting everything.
    int FOrderedColumn = -1;
    int FOrderedIndicator = SI_NONE;
};
