#pragma once

// The examinee grid's table model: one row per examinee of CurrentKSList, one column per entry
// of KVColumn. Rows are virtual; a cell's text is computed when the view asks for it, from the
// examinee items and the detached grid query, without database access. The model holds no copy
// of its own.

#include "session/track_lists.h"

#include <QAbstractTableModel>

namespace zelmar {

class ExamineeTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ExamineeTableModel(TrackLists& lists, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts the list by a column (the order of each column type is fixed; `order` is ignored).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The examinee list is about to be rebuilt (TrackView::listAboutToChange).
    void beginListChange();
    // The list is whole again (TrackView::refreshGrid): ends a rebuild, or repaints every cell
    // when the rows stayed and only texts changed.
    void refresh();
    // The examinee item of a row, or null.
    TKSItem* examineeAt(int row) const;

private:
    TrackLists& m_lists;
    bool m_resetting = false;
};

} // namespace zelmar
