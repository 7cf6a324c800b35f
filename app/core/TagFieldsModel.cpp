/*
 * Holds three parallel arrays (stored text, edited text, changed flag), indexed by field number,
 * which is also the model row. Load fills them inside a model reset, and setData then alters the
 * edited text and the flag of one row, never the stored text. Views read everything back through
 * data(), which offers the stored text and the flag under roles of their own.
 */
#include "TagFieldsModel.h"

#include <QFont>

#include "ID3v2Tag.h"

TTagFieldsModel::TTagFieldsModel(QObject* parent) : QAbstractTableModel(parent) {}

// A valid parent is a cell, and cells of a table have no children.
int TTagFieldsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FieldCount; }
int TTagFieldsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QString TTagFieldsModel::Key(int field) const {
    return QString::fromLatin1(klingmark::TagFields[static_cast<size_t>(field)].Key);
}

QVariant TTagFieldsModel::data(const QModelIndex& index, int role) const {
    // Guards the array accesses below, which do not check the row themselves.
    if (!index.isValid() || index.row() >= FieldCount) return {};
    const int field = index.row();
    if (index.column() == KeyColumn) {
        if (role == Qt::DisplayRole) return Key(field);
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return Edited(field);
    case StoredRole: return Stored(field);
    case ChangedRole: return IsChanged(field);
    case Qt::FontRole:
        // A changed value stands out until it is saved or dropped.
        if (IsChanged(field)) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    default: return {};
    }
}

QVariant TTagFieldsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == KeyColumn) return QStringLiteral("Tag");
    if (section == ValueColumn) return QStringLiteral("Text");
    return {};
}

Qt::ItemFlags TTagFieldsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ValueColumn) flags |= Qt::ItemIsEditable;
    return flags;
}

bool TTagFieldsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != ValueColumn || index.row() >= FieldCount)
        return false;
    const auto field = static_cast<size_t>(index.row());
    const QString text = value.toString();
    // Accepted, but without signals, so closing an editor on an untouched value does not count as
    // an edit.
    if (text == FEdited[field]) return true;
    FEdited[field] = text;
    // Compared with the stored text, not the previous one: changing "A" to "B" and back to "A"
    // clears the flag again.
    FChanged[field] = text != FStored[field];
    // The font is listed because bold depends on the flag. Views hear of the change before
    // FieldEdited goes out, and both signals need the arrays to be up to date already.
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, ChangedRole, Qt::FontRole});
    emit FieldEdited(index.row());
    return true;
}

void TTagFieldsModel::Load(const TValues& stored) {
    // The reset makes views fetch all values anew, so no dataChanged per row is needed.
    beginResetModel();
    FStored = stored;
    FEdited = stored;
    FChanged = {};
    endResetModel();
}

// The empty braces make an array of empty strings, so stored and edited agree and no flag is set.
void TTagFieldsModel::Clear() { Load({}); }

bool TTagFieldsModel::AnyChanged() const {
    for (bool changed : FChanged)
        if (changed) return true;
    return false;
}
