/*
 * Presents TrackLists' current examinee list as a flat table whose cell texts come from
 * GetTddFieldStr at the moment the view asks, so the model caches nothing. Row and column counts
 * read CurrentKSList and KVColumn directly, so changes to those lists must be bracketed:
 * beginListChange before a rebuild and refresh after it map to one model reset, while refresh
 * alone reports changed texts. Sorting reorders the lists in place and carries persistent indices
 * across through each item's KsIndex.
 */
#include "session/examinee_table_model.h"

namespace zelmar {

ExamineeTableModel::ExamineeTableModel(TrackLists& lists, QObject* parent)
    : QAbstractTableModel(parent)
    , m_lists(lists)
{
}

int ExamineeTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lists.CurrentKSList.size());
}

int ExamineeTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lists.KVColumn.size());
}

TKSItem* ExamineeTableModel::examineeAt(int row) const
{
    if (row < 0 || row >= int(m_lists.CurrentKSList.size()))
        return nullptr;
    return m_lists.CurrentKSList[size_t(row)];
}

QVariant ExamineeTableModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const TKSItem* ks = examineeAt(index.row());
    if (!ks || index.column() >= int(m_lists.KVColumn.size()))
        return QVariant();
    // Tooltips return the same text as the cell; every other role gets an empty value.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return m_lists.GetTddFieldStr(*ks, m_lists.KVColumn[size_t(index.column())]);
    return QVariant();
}

QVariant ExamineeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= int(m_lists.KVColumn.size()))
            return QVariant();
        return m_lists.KVColumn[size_t(section)].Desc;
    }
    if (section < 0 || section >= int(m_lists.CurrentKSList.size()))
        return QVariant();
    // Vertical headers number rows from 1, so section 0 shows 1.
    return section + 1;
}

void ExamineeTableModel::sort(int column, Qt::SortOrder)
{
    if (column < 0 || column >= int(m_lists.KVColumn.size()))
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indices are remembered as examinee items before SortKS, because row numbers no
    // longer point at the same examinees afterward.
    const QModelIndexList before = persistentIndexList();
    std::vector<const TKSItem*> items;
    for (const QModelIndex& i : before)
        items.push_back(examineeAt(i.row()));
    m_lists.SortKS(column);
    QModelIndexList after;
    for (size_t k = 0; k < items.size(); ++k) {
        const TKSItem* ks = items[k];
        // After SortKS each remembered item's KsIndex is read as its new row; a null item or a
        // negative KsIndex gives an invalid index, which drops that persistent index.
        after << (ks && ks->KsIndex >= 0 ? index(ks->KsIndex, before[qsizetype(k)].column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ExamineeTableModel::beginListChange()
{
    // A second call during a rebuild is ignored, so beginResetModel and endResetModel stay paired.
    if (m_resetting)
        return;
    m_resetting = true;
    beginResetModel();
}

void ExamineeTableModel::refresh()
{
    if (m_resetting) {
        m_resetting = false;
        endResetModel();
        return;
    }
    // Without a pending reset the rows are the same, so one dataChanged over the whole rectangle
    // repaints every cell; an empty table emits nothing.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), { Qt::DisplayRole });
}

} // namespace zelmar
