#include "reports/report_jobs.h"

#include "common/database.h"
#include "common/states.h"
#include "session/session_state.h"
#include "session/track_lists.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <map>

namespace zelmar {

namespace {

constexpr int kMinPrintWidth = 8;

// The rows of a small report table, read whole.
class TableRows : public ReportRows {
public:
    TableRows(Database& db, const QString& table, const QStringList& fields)
        : m_fields(fields)
    {
        QStringList quoted;
        for (const QString& f : fields)
            quoted << quotedIdentifier(f);
        Statement st(db,
            QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                .arg(quoted.join(QLatin1Char(',')), quotedIdentifier(table)));
        while (st.step()) {
            QStringList row;
            for (int i = 0; i < fields.size(); ++i)
                row << st.text(i);
            m_rows.push_back(row);
        }
    }
    int rowCount() const override { return int(m_rows.size()); }
    int fieldIndex(const QString& name) const override { return int(m_fields.indexOf(name)); }
    QString text(int row, int field) const override { return m_rows[size_t(row)].value(field); }

private:
    QStringList m_fields;
    std::vector<QStringList> m_rows;
};

// The main window's current list, one column per printed field: rows by index, cells as
// the grid shows them.
class ExamineeRows : public ReportRows {
public:
    ExamineeRows(const TrackLists& lists, const std::vector<PrintColumn>& columns)
        : m_lists(lists)
    {
        for (const PrintColumn& c : columns) {
            int found = -1;
            for (size_t i = 0; i < lists.KVColumn.size() && found < 0; ++i) {
                if (lists.KVColumn[i].Name.compare(c.name, Qt::CaseInsensitive) == 0)
                    found = int(i);
            }
            m_columns.push_back(found);
        }
    }
    int rowCount() const override { return int(m_lists.CurrentKSList.size()); }
    int fieldIndex(const QString&) const override { return -1; }
    QString text(int row, int field) const override
    {
        const int column = m_columns[size_t(field)];
        if (column < 0)
            return QString();
        const TKVColumnRec& rec = m_lists.KVColumn[size_t(column)];
        QString value = m_lists.GetTddFieldStr(*m_lists.CurrentKSList[size_t(row)], rec);
        // A major without its preference number keeps its column straight with a dot.
        if (rec.ColType == QLatin1Char('Z') && value.startsWith(QLatin1Char(' ')))
            value[0] = QLatin1Char('.');
        return value;
    }

private:
    const TrackLists& m_lists;
    std::vector<int> m_columns; // KVColumn index per printed column, -1 when the grid lacks it
};

QString codeAndName(const TMainDM& dm, int table, const QString& code)
{
    return code + QLatin1Char(' ') + dm.GetDMMC(table, code);
}

double pointsFromHeight(double height96)
{
    return std::abs(height96) * 72.0 / 96.0;
}

} // namespace

std::vector<PrintColumn> printLayout(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    Statement st(univ,
        QStringLiteral("SELECT upper(T_TDDZDSX.ZDDH), ZDMC, DYWZ, T_TDDZDXHKD.DYKD FROM T_TDDZDSX, T_TDDZDXHKD "
                       "WHERE T_TDDZDSX.ZDDH = T_TDDZDXHKD.ZDDH AND PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                       "ORDER BY CAST(XH AS INTEGER), XH"));
    st.bindText(1, pcdm);
    st.bindText(2, kldm);
    st.bindText(3, jhxz);
    std::vector<PrintColumn> all;
    while (st.step()) {
        PrintColumn c;
        c.name = st.text(0);
        c.caption = st.text(1);
        c.position = st.isNull(2) ? -1 : int(st.toInt64(2));
        c.width = std::max(st.isNull(3) ? 0 : int(st.toInt64(3)), kMinPrintWidth);
        all.push_back(c);
    }
    const int count = int(all.size());
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    // Reserved positions, the later field taking a position given twice; then each reserved
    // column moves to its position, positions in increasing order.
    std::map<int, int> reserved;
    for (int i = 0; i < count; ++i) {
        if (all[size_t(i)].position >= 0 && all[size_t(i)].position < count)
            reserved[all[size_t(i)].position] = i;
    }
    for (const auto& [position, column] : reserved) {
        order.erase(std::find(order.begin(), order.end(), column));
        order.insert(order.begin() + std::min<qsizetype>(position, qsizetype(order.size())), column);
    }
    // Positions beyond the catalogue have no place of their own: after the others.
    std::stable_partition(order.begin(), order.end(), [&](int c) { return all[size_t(c)].position < count; });
    std::vector<PrintColumn> shown;
    for (int c : order) {
        if (all[size_t(c)].position >= 0)
            shown.push_back(all[size_t(c)]);
    }
    return shown;
}

void setTrackParameters(const TMainDM& dm, ReportInput& input)
{
    input.parameters[QStringLiteral("PCDataText")] = codeAndName(dm, kBatchTable, dm.CurrentPCDM);
    input.parameters[QStringLiteral("KLDataText")] = codeAndName(dm, kCategoryTable, dm.CurrentKLDM);
    input.parameters[QStringLiteral("JHXZDataText")] = codeAndName(dm, kPlanNatureTable, dm.CurrentJHXZ);
    input.parameters[QStringLiteral("PrintDateDataText")]
        = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy年M月d日 h:mm"));
}

PreparedReport prepareExamineeList(const ReportLayouts& layouts, TMainDM& dm, const TrackLists& lists,
    const QString& title, std::vector<PrintColumn> columns)
{
    PreparedReport prepared;
    prepared.report = layouts.report(QStringLiteral("TDDReport"));
    ReportInput& input = prepared.input;
    setTrackParameters(dm, input);
    const QString univ = dm.Codes().UnivName + dm.Paths().provinceName;
    input.parameters[QStringLiteral("TitleDataText")] = !title.isEmpty() ? title
        : dm.TrackState == code(TrackState::Finished) - '0'              ? univ + QStringLiteral("新生录取名册")
                                                                         : univ + QStringLiteral("考生投档单");
    const int unit = lists.CurrentTDDWIndex;
    input.parameters[QStringLiteral("TDDWDataText")] = unit < 0 || unit >= int(lists.CurrentTDDWTable.size())
        ? QStringLiteral("全部")
        : lists.CurrentTDDWTable[size_t(unit)].TDDWDM + QLatin1Char(' ') + lists.CurrentTDDWTable[size_t(unit)].TDDWMC
            + QString(10, QLatin1Char(' '));
    const int major = lists.CurrentJhIndex;
    input.parameters[QStringLiteral("ZYDataText")] = major < 0 ? QStringLiteral("全部")
        : major < lists.JhRecCount
        ? lists.JhTable[size_t(major)]->ZYDH + QLatin1Char(' ') + lists.JhTable[size_t(major)]->Zymc
        : major == lists.JhRecCount ? QStringLiteral("预退档考生")
                                    : QStringLiteral("未确定专业考生");

    // Fonts and row height of t_print_tdd (pixels at 96 dpi), when set.
    Statement fonts(dm.UnivConn(),
        QStringLiteral("SELECT TitleFontName, TitleFontHeight, TableFontName, TableFontHeight, HeaderHeight "
                       "FROM t_print_tdd ORDER BY rowid LIMIT 1"));
    if (fonts.step()) {
        input.titleFontFamily = fonts.text(0);
        input.titleFontSize = fonts.isNull(1) ? 0 : pointsFromHeight(fonts.toDouble(1));
        input.fontFamily = fonts.text(2);
        input.tableFontSize = fonts.isNull(3) ? 0 : pointsFromHeight(fonts.toDouble(3));
        input.rowHeight = fonts.isNull(4) || fonts.toDouble(4) < 4 ? 0 : std::min(fonts.toDouble(4), 80.0) / 96.0;
    }
    if (columns.empty())
        columns = printLayout(dm.UnivConn(), dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ);
    for (const PrintColumn& c : columns)
        input.columns.push_back({ c.caption, c.width / 96.0 });
    prepared.rows.push_back(std::make_unique<ExamineeRows>(lists, columns));
    input.sources[QStringLiteral("TDDConn")] = prepared.rows.back().get();
    return prepared;
}

PreparedReport prepareStatReport(const ReportLayouts& layouts, TMainDM& dm, const QString& unitText)
{
    PreparedReport prepared;
    prepared.report = layouts.report(QStringLiteral("StatReport"));
    ReportInput& input = prepared.input;
    setTrackParameters(dm, input);
    input.parameters[QStringLiteral("TitleDataText")] = QDate::currentDate().toString(QStringLiteral("yyyy"))
        + QStringLiteral("年") + dm.Codes().UnivName + dm.Paths().provinceName + QStringLiteral("考生统计信息");
    input.parameters[QStringLiteral("TDDWDataText")] = unitText;
    const struct {
        const char* connection;
        const char* table;
        QStringList fields;
    } sources[] = {
        { "BMXXConn", "bmxx", { "xm", "xmmc", "rs", "szbl" } },
        { "CJXXConn", "cjxx", { "xm", "fsd", "rs", "szbl" } },
        { "ZYXXConn", "zyxx", { "xm", "zymc", "jhrs", "bk_lqrs", "bl" } },
    };
    for (const auto& s : sources) {
        prepared.rows.push_back(std::make_unique<TableRows>(dm.UnivConn(), QString::fromLatin1(s.table), s.fields));
        input.sources[QString::fromLatin1(s.connection)] = prepared.rows.back().get();
    }
    return prepared;
}

} // namespace zelmar
