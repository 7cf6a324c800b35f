// The 18 named fields of the selected file's tag as a table model for the editor grid: per
// field the value as stored in the file, the value as edited, and whether the user changed
// it. The grid (ValueListEditor1) shows it; saving writes exactly the changed fields.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>

#include "FieldTable.h"

class TTagFieldsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int FieldCount = static_cast<int>(klingmark::kTagFieldCount);
    enum TRole { StoredRole = Qt::UserRole + 1, ChangedRole };
    enum TColumn { KeyColumn = 0, ValueColumn = 1 };
    using TValues = std::array<QString, FieldCount>;

    explicit TTagFieldsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // An edit of a value cell; a value equal to the edited one changes nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Shows a file's values: stored and edited alike, nothing changed.
    void Load(const TValues& stored);
    // Every value empty, nothing changed.
    void Clear();

    // Fields are numbered from 0 here (the grid's field row 1 is field 0).
    QString Key(int field) const;
    QString Stored(int field) const { return FStored[static_cast<size_t>(field)]; }
    QString Edited(int field) const { return FEdited[static_cast<size_t>(field)]; }
    bool IsChanged(int field) const { return FChanged[static_cast<size_t>(field)]; }
    bool AnyChanged() const;
    const TValues& EditedValues() const { return FEdited; }
    std::array<bool, FieldCount> ChangedFields() const { return FChanged; }

signals:
    // The user edited a value cell (not sent by Load or Clear).
    void FieldEdited(int field);

private:
    TValues FStored, FEdited;
    std::array<bool, FieldCount> FChanged{};
};
