#pragma once

// What the lists of the two review windows (the office's audit results, the returned
// examinees) share: rows read once per fill with their cells served on demand from text
// columns, and a read-only table of whole rows, one chosen at a time, in which Enter opens
// the current row as a double click does.

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <vector>

class QTableView;

namespace zelmar {

template<class Row> class TextRowsModel : public QAbstractTableModel {
public:
    struct Column {
        const char* heading; // UTF-8
        QString Row::*cell;
    };
    explicit TextRowsModel(std::vector<Column> columns)
        : m_columns(std::move(columns))
    {
    }
    void setRows(std::vector<Row> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const std::vector<Row>& rows() const { return m_rows; }
    // The row shown at `r`, null outside the list.
    const Row* row(int r) const { return r >= 0 && r < int(m_rows.size()) ? &m_rows[size_t(r)] : nullptr; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const Row* r = index.isValid() && role == Qt::DisplayRole ? row(index.row()) : nullptr;
        if (!r || index.column() >= int(m_columns.size()))
            return {};
        return r->*m_columns[size_t(index.column())].cell;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(m_columns.size()))
            return QAbstractTableModel::headerData(section, orientation, role);
        return QString::fromUtf8(m_columns[size_t(section)].heading);
    }

private:
    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
};

// Makes `table` a review list: read-only, whole rows, one at a time, rows as high as the
// font, no row numbers; Enter calls `openCurrent`.
void setUpReviewTable(QTableView* table, std::function<void()> openCurrent);

} // namespace zelmar
