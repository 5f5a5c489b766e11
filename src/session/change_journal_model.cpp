/*
 * Shows a journal of changes as a flat six-column table read from a vector of entries; Reload()
 * replaces the whole vector between a model reset.
 */
#include "session/change_journal_model.h"

namespace zelmar {

ChangeJournalModel::ChangeJournalModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int ChangeJournalModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int ChangeJournalModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ChangeJournalModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return QVariant();
    const JournalEntry& e = m_entries[size_t(index.row())];
    // Only the sequence column is right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() == ColSeq)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // Tooltips show the same text as the cell.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case ColSeq:
        return QString::number(e.seq);
    case ColTime:
        return e.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case ColUser:
        return e.user;
    case ColSource:
        return e.source;
    case ColKsh:
        return e.ksh;
    case ColChange:
        return e.changeText(JournalStates::Names);
    default:
        return QVariant();
    }
}

QVariant ChangeJournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Captions follow the column enum order.
    static const char16_t* const kCaptions[ColumnCount]
        = { u"序号", u"时间", u"操作人", u"来源", u"考生号", u"变更内容" };
    return section >= 0 && section < ColumnCount ? QString::fromUtf16(kCaptions[section]) : QVariant();
}

void ChangeJournalModel::Reload(Database& univ, const JournalFilter& filter)
{
    // The journal is read before the reset starts, so a read that throws leaves the model and its
    // views as they were.
    std::vector<JournalEntry> fresh = readJournal(univ, filter);
    beginResetModel();
    m_entries = std::move(fresh);
    endResetModel();
}

} // namespace zelmar
