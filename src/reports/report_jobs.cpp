/*
 * Builds PreparedReport values: a copy of a named layout, its text parameters, and row sources
 * that the input reaches by connection name. The examinee list takes its columns and fonts from
 * the track's stored print layout unless the caller passes them, and its rows from
 * ExamineeListRows over the current lists. The statistics report reads three tables whole through
 * TableRows. PreparedReport::rows owns the row sources while input.sources holds raw pointers to
 * them, so a prepared report must stay alive while it is painted.
 */
#include "reports/report_jobs.h"

#include "common/database.h"
#include "common/states.h"
#include "reports/examinee_list_rows.h"
#include "session/print_layout.h"
#include "session/session_state.h"
#include "session/track_lists.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <map>

namespace zelmar {

namespace {

// The rows of a small report table, read whole.
class TableRows : public ReportRows {
public:
    // All rows are read at construction, in rowid order; cell (row, i) holds the statement's text
    // of column i.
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
    // value() gives an empty string for a field index out of range, such as -1 from fieldIndex for
    // an unknown name.
    QString text(int row, int field) const override { return m_rows[size_t(row)].value(field); }

private:
    QStringList m_fields;
    std::vector<QStringList> m_rows;
};

QString codeAndName(const TMainDM& dm, int table, const QString& code)
{
    return code + QLatin1Char(' ') + dm.GetDMMC(table, code);
}

double pointsFromHeight(double height96)
{
    // Stored heights are pixels at 96 dpi and may be negative; the magnitude becomes points, e.g.
    // -16 gives 12 points.
    return std::abs(height96) * 72.0 / 96.0;
}

} // namespace

std::vector<PrintColumn> printColumns(const PrintLayoutEditor& editor)
{
    std::vector<PrintColumn> columns;
    for (const PrintLayoutField& f : editor.printed())
        columns.push_back({ f.ZDDH, f.ZDMC, f.width, f.storedPosition, f.DMK, f.ZDLX });
    return columns;
}

std::vector<PrintColumn> printLayout(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    PrintLayoutEditor editor;
    editor.Init(univ, pcdm, kldm, jhxz);
    return printColumns(editor);
}

QString examineeListTitle(const TMainDM& dm)
{
    const QString univ = dm.Codes().UnivName + dm.Paths().provinceName;
    // The state is compared as a number: the state's code character minus '0'.
    return dm.TrackState == code(TrackState::Finished) - '0' ? univ + QStringLiteral("新生录取名册")
                                                             : univ + QStringLiteral("考生投档单");
}

void setTrackParameters(const TMainDM& dm, ReportInput& input)
{
    input.parameters[QStringLiteral("PCDataText")] = codeAndName(dm, kBatchTable, dm.CurrentPCDM);
    input.parameters[QStringLiteral("KLDataText")] = codeAndName(dm, kCategoryTable, dm.CurrentKLDM);
    input.parameters[QStringLiteral("JHXZDataText")] = codeAndName(dm, kPlanNatureTable, dm.CurrentJHXZ);
    // Formatted with the C locale from the current local time, to the minute.
    input.parameters[QStringLiteral("PrintDateDataText")]
        = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy年M月d日 h:mm"));
}

PreparedReport prepareExamineeList(const ReportLayouts& layouts, TMainDM& dm, const TrackLists& lists,
    const QString& title, std::vector<PrintColumn> columns, const PrintSettings* settings)
{
    PreparedReport prepared;
    prepared.report = layouts.report(QStringLiteral("TDDReport"));
    ReportInput& input = prepared.input;
    setTrackParameters(dm, input);
    input.parameters[QStringLiteral("TitleDataText")] = !title.isEmpty() ? title : examineeListTitle(dm);
    const int unit = lists.CurrentTDDWIndex;
    // Any out-of-range unit index, including -1, prints the fixed all-units text; otherwise it is
    // the code, a blank, the name and ten trailing blanks.
    input.parameters[QStringLiteral("TDDWDataText")] = unit < 0 || unit >= int(lists.CurrentTDDWTable.size())
        ? QStringLiteral("全部")
        : lists.CurrentTDDWTable[size_t(unit)].TDDWDM + QLatin1Char(' ') + lists.CurrentTDDWTable[size_t(unit)].TDDWMC
            + QString(10, QLatin1Char(' '));
    const int major = lists.CurrentJhIndex;
    // Below 0 means all majors; 0 to JhRecCount - 1 picks a plan row; JhRecCount and above pick
    // two fixed labels, e.g. with 5 plan rows index 5 gives the first and 6 the second.
    input.parameters[QStringLiteral("ZYDataText")] = major < 0 ? QStringLiteral("全部")
        : major < lists.JhRecCount
        ? lists.JhTable[size_t(major)]->ZYDH + QLatin1Char(' ') + lists.JhTable[size_t(major)]->Zymc
        : major == lists.JhRecCount ? QStringLiteral("预退档考生")
                                    : QStringLiteral("未确定专业考生");

    // Fonts and row height: heights in pixels at 96 dpi.
    PrintLayoutEditor stored;
    // The stored layout is read only when something is missing; `settings` may then point into
    // `stored`, which lives until this function returns, and only values are copied out of it.
    if (!settings || columns.empty()) {
        stored.Init(dm.UnivConn(), dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ);
        if (!settings)
            settings = &stored.settings();
        if (columns.empty())
            columns = printColumns(stored);
    }
    input.titleFontFamily = settings->titleFontName;
    input.titleFontSize = pointsFromHeight(settings->titleFontHeight);
    input.fontFamily = settings->tableFontName;
    input.tableFontSize = pointsFromHeight(settings->tableFontHeight);
    // Row height and column widths go from pixels to inches by dividing by 96, e.g. a width of 144
    // gives 1.5 inches.
    input.rowHeight = settings->rowHeight / 96.0;
    std::vector<LayoutRow> rows;
    for (const PrintColumn& c : columns) {
        input.columns.push_back({ c.caption, c.width / 96.0 });
        // Each column also becomes a LayoutRow for ExamineeListRows, keeping the width in pixels.
        rows.push_back({ 0, c.name, c.caption, c.codeTable, c.type, c.width });
    }
    prepared.rows.push_back(std::make_unique<ExamineeListRows>(dm, lists, rows));
    // The source is registered under the connection name the layout's data band names.
    input.sources[QStringLiteral("TDDConn")] = prepared.rows.back().get();
    return prepared;
}

PreparedReport prepareStatReport(const ReportLayouts& layouts, TMainDM& dm, const QString& unitText)
{
    PreparedReport prepared;
    prepared.report = layouts.report(QStringLiteral("StatReport"));
    ReportInput& input = prepared.input;
    setTrackParameters(dm, input);
    // The title is the current year, then the university and province names, then a fixed suffix.
    input.parameters[QStringLiteral("TitleDataText")] = QDate::currentDate().toString(QStringLiteral("yyyy"))
        + QStringLiteral("年") + dm.Codes().UnivName + dm.Paths().provinceName + QStringLiteral("考生统计信息");
    input.parameters[QStringLiteral("TDDWDataText")] = unitText;
    // Each table is bound to the connection name the StatReport layout uses, with its fields in
    // the order listed.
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
        // Each table is read whole now, from the university database.
        prepared.rows.push_back(std::make_unique<TableRows>(dm.UnivConn(), QString::fromLatin1(s.table), s.fields));
        input.sources[QString::fromLatin1(s.connection)] = prepared.rows.back().get();
    }
    return prepared;
}

} // namespace zelmar
