/*
 * Builds the inputs of two reports of the open track. Each takes its layout by name, the track
 * parameters, a title and a table of text rows that the report reads as a named source. The rows
 * are owned by the PreparedReport whose source map points at them, so they live as long as the
 * prepared report. The progress report groups the track's plan items with the examinees now placed
 * in them, and the returned report lists what returnedRows yields for one operation or for all.
 */
#include "reports/admin_reports.h"

#include "common/database.h"
#include "session/session_state.h"
#include "sync/request_common.h"
#include "sync/review_lists.h"

#include <QDate>

namespace zelmar {

namespace {

// The year comes from today's date. With yearFirst the order is year + "年" + university + province
// + subject; otherwise it is university + year + "年招生" + province + subject.
QString titleOf(const TMainDM& dm, const QString& what, bool yearFirst)
{
    const QString year = QDate::currentDate().toString(QStringLiteral("yyyy"));
    return yearFirst ? year + QStringLiteral("年") + dm.Codes().UnivName + dm.Paths().provinceName + what
                     : dm.Codes().UnivName + year + QStringLiteral("年招生") + dm.Paths().provinceName + what;
}

QString scoreText(Statement& st, int column)
{
    // A NULL score, as for a major with no examinee placed, prints as empty text.
    return st.isNull(column) ? QString() : jetNumberText(st.toDouble(column));
}

} // namespace

PreparedReport prepareProgressReport(const ReportLayouts& layouts, TMainDM& dm)
{
    PreparedReport prepared;
    prepared.report = layouts.report(QStringLiteral("LQJZReport"));
    setTrackParameters(dm, prepared.input);
    prepared.input.parameters[QStringLiteral("TitleDataText")] = titleOf(dm, QStringLiteral("考生录取进展情况"), true);
    const std::vector<DeliveryUnit> units = UniversityUnits(dm.UnivConn());
    auto rows = std::make_unique<TextRows>(
        QStringList { QStringLiteral("tddw_"), QStringLiteral("zydh_"), QStringLiteral("ZYMC"), QStringLiteral("XZNX"),
            QStringLiteral("JHZXS"), QStringLiteral("YLQS"), QStringLiteral("ZGF"), QStringLiteral("ZDF") });
    // The LEFT OUTER JOIN keeps majors that have no examinee placed. Such a major counts 0 and
    // gets empty highest and lowest scores. Examinees match on their current unit DQTDDW and their
    // major LQZY.
    Statement st(dm.UnivConn(),
        QStringLiteral("SELECT T_JHK.TDDW, T_JHK.ZYDH, T_JHK.ZYMC, T_JHK.XZNX, T_JHK.JHZXS, COUNT(T_TDD.KSH), "
                       "MAX(T_TDD.ZYYTJZCJ), MIN(T_TDD.ZYYTJZCJ) FROM T_JHK LEFT OUTER JOIN T_TDD "
                       "ON T_JHK.PCDM = T_TDD.PCDM AND T_JHK.KLDM = T_TDD.KLDM AND T_JHK.JHXZ = T_TDD.JHXZ "
                       "AND T_JHK.TDDW = T_TDD.DQTDDW AND T_JHK.ZYDH = T_TDD.LQZY "
                       "WHERE T_JHK.PCDM = ?1 AND T_JHK.KLDM = ?2 AND T_JHK.JHXZ = ?3 "
                       "GROUP BY T_JHK.TDDW, T_JHK.ZYDH, T_JHK.ZYMC, T_JHK.XZNX, T_JHK.JHZXS"));
    st.bindText(1, dm.CurrentPCDM);
    st.bindText(2, dm.CurrentKLDM);
    st.bindText(3, dm.CurrentJHXZ);
    while (st.step()) {
        const QString tddw = st.text(0).trimmed();
        const int unit = findUnit(units, dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ, tddw);
        // A unit that findUnit does not find is shown by its bare code. A found one is shown as
        // its code, a space and its name.
        rows->add({ unit < 0 ? tddw : tddw + QLatin1Char(' ') + units[size_t(unit)].name, st.text(1).trimmed(),
            st.text(2), st.text(3), st.isNull(4) ? QString() : QString::number(st.toInt64(4)),
            QString::number(st.toInt64(5)), scoreText(st, 6), scoreText(st, 7) });
    }
    // The raw pointer stays valid after the unique_ptr moves into prepared.rows, because the move
    // does not relocate the rows object.
    prepared.input.sources[QStringLiteral("LQJZConn")] = rows.get();
    prepared.rows.push_back(std::move(rows));
    return prepared;
}

PreparedReport prepareReturnedReport(const ReportLayouts& layouts, TMainDM& dm, std::optional<qint64> operation)
{
    PreparedReport prepared;
    prepared.report = layouts.report(QStringLiteral("TuiDangReport"));
    setTrackParameters(dm, prepared.input);
    prepared.input.parameters[QStringLiteral("TitleDataText")] = titleOf(dm, QStringLiteral("退档考生名单"), false);
    // With no operation, the title shows "所有" and returnedRows receives an empty optional.
    prepared.input.parameters[QStringLiteral("XHDataText")]
        = operation ? QString::number(*operation) : QStringLiteral("所有");
    auto rows = std::make_unique<TextRows>(
        QStringList { QStringLiteral("KSH"), QStringLiteral("XM"), QStringLiteral("XB"), QStringLiteral("TDDW_"),
            QStringLiteral("TDZY"), QStringLiteral("ZYYTJZCJ"), QStringLiteral("TDYY_"), QStringLiteral("TDSJ_") });
    for (const ReturnedRow& r :
        returnedRows(dm.UnivConn(), dm.Codes(), dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ, operation))
        rows->add({ r.ksh, r.xm, r.gender, r.unit, r.tdzy, r.score, r.reason, r.time });
    prepared.input.sources[QStringLiteral("TuiDangConn")] = rows.get();
    prepared.rows.push_back(std::move(rows));
    return prepared;
}

} // namespace zelmar
