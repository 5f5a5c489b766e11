#pragma once

// The rows of the change journal as a table for the window "变更记录": number, time, user,
// action, examinee and the change in words. The window filters by examinee and time through
// Reload, which reads the journal of one track afresh.

#include "store/change_journal.h"

#include <QAbstractTableModel>

#include <vector>

namespace zelmar {

class ChangeJournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColSeq, ColTime, ColUser, ColSource, ColKsh, ColChange, ColumnCount };

    explicit ChangeJournalModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Reads the journal rows the filter names. Throws DatabaseError (the rows shown stay).
    void Reload(Database& univ, const JournalFilter& filter);
    const std::vector<JournalEntry>& Entries() const { return m_entries; }

private:
    std::vector<JournalEntry> m_entries;
};

} // namespace zelmar
