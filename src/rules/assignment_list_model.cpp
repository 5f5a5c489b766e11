/*
 * Provides the table model for a unit's majors before delivery: plan count, admitted, vacancies,
 * and an editable pre-delivery count. The row order can be changed only when the unit's template
 * has AutoZyTj set. The constructor reads the stored offset (YTCES) and order (YXXH) of each major
 * from T_JHK. Confirm writes back the edited offsets and the changed orders in one transaction and
 * copies each count into JhTable. It returns the major ids in row order, which the caller uses as
 * the unit's priority list.
 */
#include "rules/major_assignment_internal.h"

namespace zelmar {

using namespace assignment_internal;

// ---------------------------------------------------------------------------------------------
// Pre-delivery list

TYTZYListModel::TYTZYListModel(TrackLists& lists, int tddw, QObject* parent)
    : QAbstractTableModel(parent)
    , m_lists(lists)
    , m_tddw(tddw)
{
    const TTDDWCSMB* mb = lists.UnitTemplate(tddw);
    m_movable = mb && mb->AutoZyTj;
    // An invalid unit leaves the model with no rows.
    if (tddw < 0 || tddw >= int(lists.CurrentTDDWTable.size()))
        return;
    TMainDM& main = lists.Main();
    // One prepared statement is bound per major and reset after each step.
    Statement st(main.UnivConn(),
        QStringLiteral("SELECT YTCES, YXXH FROM T_JHK WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 AND TDDW = ?4 "
                       "AND ZYDH = ?5"));
    std::vector<std::pair<qint64, size_t>> priority;
    for (int id = 0; id < lists.JhRecCount; ++id) {
        const TJHItem& jh = *lists.JhTable[size_t(id)];
        if (jh.TDDW != tddw)
            continue;
        Row r;
        r.ZyId = id;
        r.Zydh = jh.ZYDH;
        r.Zymc = jh.Zymc;
        r.Jhs = jh.Jhs();
        r.Yls = int(jh.KsList.size());
        // The count starts at the vacancies, and the stored YTCES is added to it as an offset.
        // Example: plan 10 with 7 admitted gives Kqs 3; YTCES 2 gives Yts 5, while YTCES -5 gives
        // -2, which becomes 0 below. The clamp keeps the sum within int range.
        r.Kqs = r.Jhs - r.Yls;
        r.Yts = r.Kqs;
        // A major with no row or a NULL order keeps LLONG_MAX, so it sorts last. StoredYxxh
        // becomes -1 when the column is NULL.
        qint64 yxxh = LLONG_MAX;
        st.bindText(1, main.CurrentPCDM);
        st.bindText(2, main.CurrentKLDM);
        st.bindText(3, main.CurrentJHXZ);
        st.bindText(4, lists.CurrentTDDWTable[size_t(tddw)].TDDWDM);
        st.bindText(5, jh.ZYDH);
        if (st.step()) {
            r.Yts = r.Kqs + int(std::clamp<qint64>(st.toInt64(0), -1000000000, 1000000000));
            if (!st.isNull(1))
                yxxh = st.toInt64(1);
            r.StoredYxxh = st.isNull(1) ? -1 : yxxh;
        }
        st.reset();
        r.Yts = std::max(r.Yts, 0);
        priority.emplace_back(yxxh, m_rows.size());
        m_rows.push_back(r);
    }
    if (m_movable) {
        // The stable sort keeps majors with equal order in plan order.
        std::stable_sort(
            priority.begin(), priority.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Row> sorted;
        for (const auto& p : priority)
            sorted.push_back(m_rows[p.second]);
        m_rows.swap(sorted);
    }
}

int TYTZYListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TYTZYListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TYTZYListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const Row& r = m_rows[size_t(index.row())];
    if (role == ChangedRole)
        return r.Yts != r.Kqs;
    if (role == ZyIdRole)
        return r.ZyId;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColXh:
        // The number follows the row position, so it changes when rows move. MoveRow refreshes it
        // for that reason.
        return index.row() + 1;
    case ColZydh:
        return r.Zydh;
    case ColZymc:
        return r.Zymc;
    case ColJhs:
        return r.Jhs;
    case ColYls:
        return r.Yls;
    case ColKqs:
        return r.Kqs;
    case ColYts:
        return r.Yts;
    default:
        return {};
    }
}

QVariant TYTZYListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char16_t* names[] = { u"序号", u"代码", u"专业名称", u"计划数", u"已录数", u"空缺数", u"预投数" };
    return section >= 0 && section < ColumnCount ? QString::fromUtf16(names[section]) : QVariant();
}

QString TYTZYListModel::Message() const
{
    QString text = QStringLiteral("下面将要进行以下投档单位的专业投档操作，请设置有关专业的预投数");
    if (m_movable)
        text += QStringLiteral("和优先顺序");
    if (m_tddw >= 0 && m_tddw < int(m_lists.CurrentTDDWTable.size())) {
        const TCurrentTDDWItem& u = m_lists.CurrentTDDWTable[size_t(m_tddw)];
        text += QStringLiteral(":\r\n  ") + u.TDDWDM + QLatin1Char(' ') + u.TDDWMC;
    }
    return text;
}

bool TYTZYListModel::MoveRow(int from, int to)
{
    const int n = int(m_rows.size());
    if (!m_movable || from < 0 || from >= n || to < 0 || to >= n || from == to)
        return false;
    // Qt's destination row is counted before the removal. Moving down therefore passes to+1; for
    // example, from 1 to 3 passes 4.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    const Row r = m_rows[size_t(from)];
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, r);
    endMoveRows();
    // Every row between the two positions gets a new number.
    emit dataChanged(index(std::min(from, to), ColXh), index(std::max(from, to), ColXh));
    return true;
}

QString TYTZYListModel::YtsPrompt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return QString();
    const Row& r = m_rows[size_t(row)];
    return QStringLiteral("请输入 %1 专业 (当前空缺数为 %2) 的预投档数。").arg(r.Zydh).arg(r.Kqs);
}

QString TYTZYListModel::SetYtsText(int row, const QString& text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    // Rejects text that is not a number, negatives and values above INT_MAX. It returns the error
    // text, or an empty string on success.
    if (!ok || v < 0 || v > INT_MAX || !SetYts(row, int(v)))
        return zyyt_texts::kYtsError;
    return QString();
}

bool TYTZYListModel::SetYts(int row, int value)
{
    if (row < 0 || row >= int(m_rows.size()) || value < 0)
        return false;
    Row& r = m_rows[size_t(row)];
    r.Yts = value;
    // Edited marks the row for writing even when the value equals the vacancies.
    r.Edited = true;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

std::vector<int> TYTZYListModel::Confirm()
{
    TMainDM& main = m_lists.Main();
    Database& db = main.UnivConn();
    // The unit is looked up with at(), which throws std::out_of_range for an invalid unit before
    // the transaction opens.
    const QString unit = m_lists.CurrentTDDWTable.at(size_t(m_tddw)).TDDWDM;
    {
        Transaction t(db);
        Statement offset(db,
            QStringLiteral("UPDATE T_JHK SET YTCES = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4 AND TDDW = ?5 "
                           "AND ZYDH = ?6"));
        Statement order(db,
            QStringLiteral("UPDATE T_JHK SET YXXH = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4 AND TDDW = ?5 "
                           "AND ZYDH = ?6"));
        for (size_t j = 0; j < m_rows.size(); ++j) {
            const Row& r = m_rows[j];
            for (Statement* st : { &offset, &order }) {
                // The offset is written only for edited rows, as Yts minus Kqs (Yts 5 with Kqs 3
                // stores 2). The order is written only when rows can move and the stored order
                // differs from the row index.
                if (st == &offset && !r.Edited)
                    continue;
                if (st == &order && (!m_movable || r.StoredYxxh == qint64(j)))
                    continue;
                st->bindInt64(1, st == &offset ? qint64(r.Yts) - r.Kqs : qint64(j));
                st->bindText(2, main.CurrentPCDM);
                st->bindText(3, main.CurrentKLDM);
                st->bindText(4, main.CurrentJHXZ);
                st->bindText(5, unit);
                st->bindText(6, r.Zydh);
                st->exec();
            }
        }
        // Commit is reached only when every statement succeeded.
        t.commit();
    }
    for (size_t j = 0; j < m_rows.size(); ++j) {
        // After the commit the stored order equals the row index, so a second Confirm skips
        // unchanged orders.
        if (m_movable)
            m_rows[j].StoredYxxh = qint64(j);
    }
    std::vector<int> ids;
    for (const Row& r : m_rows) {
        // The in-memory counts change only after the database has been written.
        m_lists.JhTable[size_t(r.ZyId)]->YTs = r.Yts;
        ids.push_back(r.ZyId);
    }
    return ids;
}

} // namespace zelmar
