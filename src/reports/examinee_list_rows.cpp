/*
 * Produces the printed examinee list's cells from the main window's current list, so each printed
 * row is taken by index. The constructor builds the printed columns from the layout and T_TDD's
 * declared columns, then binds each one to a field of the grid query where it can. Value-only
 * fields the grid query lacks are read once from T_TDD for the current track into m_extra. They
 * are matched to KsTable positions by KSH. After that, rowCount and text follow the current list
 * of the TrackLists given at construction.
 */
#include "reports/examinee_list_rows.h"

#include "common/database.h"
#include "session/grid_texts.h"
#include "session/session_state.h"
#include "session/track_lists.h"

#include <QHash>

#include <algorithm>

namespace zelmar {

ExamineeListRows::ExamineeListRows(
    TMainDM& dm, const TrackLists& lists, const std::vector<LayoutRow>& columns, bool firstOnly)
    : m_lists(lists)
    , m_firstOnly(firstOnly)
{
    Database& db = dm.UnivConn();
    std::vector<TddColumn> tdd;
    for (const Database::Column& c : db.columns(QStringLiteral("T_TDD")))
        tdd.push_back({ c.name, c.declaredType });
    GridLayout g = buildGridLayout(columns, dm.Codes(), tdd);
    m_columns = std::move(g.columns);
    bindMainFields(m_columns, lists.LQGridQuery);

    // The value fields the grid does not hold, with T_TDD's examinee number to match them by.
    QStringList extraFields;
    std::vector<GridQuery::Kind> extraKinds;
    // Looks `name` up case-insensitively among the layout's fields (g.fields and g.kinds run in
    // parallel). It returns its index in extraFields, or -1 when the layout lacks it. A field
    // asked for twice returns its first index, so printed columns sharing a field share one read
    // column.
    const auto addExtra = [&](const QString& name) {
        int at = -1;
        for (int i = 0; i < g.fields.size() && at < 0; ++i) {
            if (g.fields[i].compare(name, Qt::CaseInsensitive) == 0)
                at = i;
        }
        if (at < 0)
            return -1;
        const int existing = int(extraFields.indexOf(g.fields[at]));
        if (existing >= 0)
            return existing;
        extraFields << g.fields[at];
        extraKinds.push_back(g.kinds[size_t(at)]);
        return int(extraFields.size()) - 1;
    };
    // A column is read separately only when its type holds a plain value and bindMainFields found
    // no grid field for it (MainField < 0).
    for (const TKVColumnRec& c : m_columns)
        m_extraField.push_back(valueOnlyType(c.ColType) && c.MainField < 0 ? addExtra(c.Name) : -1);
    // Every column is bound to the grid, so no query runs and m_extraRow stays empty; text never
    // consults it because every m_extraField is -1.
    if (std::all_of(m_extraField.begin(), m_extraField.end(), [](int f) { return f < 0; }))
        return;
    // KSH is the key that matches rows to examinees; when it is also printed, addExtra returns the
    // column already added.
    const int keyField = addExtra(QStringLiteral("KSH"));
    if (keyField < 0)
        throw DatabaseError(QStringLiteral("T_TDD 中没有 KSH"));
    QStringList quoted;
    for (const QString& f : extraFields)
        quoted << quotedIdentifier(f);
    QString sql = QStringLiteral("SELECT ") + quoted.join(QLatin1Char(','))
        + QStringLiteral(" FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3");
    QStringList values { dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ };
    if (firstOnly) {
        sql += QStringLiteral(" AND KSH = ?4");
        // With firstOnly, only the first listed examinee's row is read.
        values << (lists.CurrentKSList.empty() ? QString() : lists.CurrentKSList.front()->Ksh);
    }
    m_extra.open(db, sql, values, extraFields, extraKinds);
    // Should two rows share a KSH, the later row wins.
    QHash<QString, int> rowOfKsh;
    rowOfKsh.reserve(m_extra.rowCount());
    for (int r = 0; r < m_extra.rowCount(); ++r)
        rowOfKsh.insert(m_extra.text(keyField, r), r);
    // Indexed by position in KsTable; text indexes it by each examinee's KsId.
    m_extraRow.assign(lists.KsTable.size(), -1);
    for (size_t i = 0; i < lists.KsTable.size(); ++i)
        m_extraRow[i] = rowOfKsh.value(lists.KsTable[i].Ksh, -1);
}

int ExamineeListRows::rowCount() const
{
    const int listed = int(m_lists.CurrentKSList.size());
    // With firstOnly the list shows at most one row: 30 listed examinees give 1, an empty list
    // gives 0.
    return m_firstOnly ? std::min(listed, 1) : listed;
}

QString ExamineeListRows::text(int row, int field) const
{
    if (field < 0 || field >= int(m_columns.size()))
        return QString();
    const TKSItem& ks = *m_lists.CurrentKSList[size_t(row)];
    const TKVColumnRec& column = m_columns[size_t(field)];
    const int extra = m_extraField[size_t(field)];
    if (extra >= 0) {
        // A KsId outside the table, or an examinee with no row in T_TDD, prints an empty cell.
        const int r = ks.KsId >= 0 && ks.KsId < int(m_extraRow.size()) ? m_extraRow[size_t(ks.KsId)] : -1;
        if (r < 0)
            return QString();
        bool ok = false;
        // The number is parsed only for numeric columns with a code table; `ok` tells
        // columnValueText whether parsing succeeded.
        const double number
            = column.ColType == QLatin1Char('N') && column.DMTableIndex >= 0 ? m_extra.number(extra, r, &ok) : 0;
        return columnValueText(
            m_lists.Main().Codes(), column, m_extra.text(extra, r), m_extra.isNull(extra, r), number, ok);
    }
    QString value = m_lists.GetTddFieldStr(ks, column);
    // For example " 数学" prints as ".数学".
    if (column.ColType == QLatin1Char('Z') && value.startsWith(QLatin1Char(' ')))
        value[0] = QLatin1Char('.');
    return value;
}

} // namespace zelmar
