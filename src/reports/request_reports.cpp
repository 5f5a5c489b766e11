/*
 * Builds the printable plan change and special delivery request reports. Each takes a named
 * layout, fills its title, date, number and sending-time parameters, and turns the request's rows
 * into a text row source under the layout's connection name. TrackTexts shows codes with their
 * names from the code tables and units with the university's unit names. prepareRequestReport
 * finds the request's sending time in the history first, then hands over to one of the two
 * builders.
 */
#include "reports/request_reports.h"

#include "common/database.h"
#include "session/code_tables.h"
#include "session/session_state.h"
#include "sync/plan_change_request.h"
#include "sync/request_common.h"
#include "sync/special_delivery_request.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

namespace zelmar {

namespace {

// Display texts for a track's codes. `units` is the university's unit list, loaded once per
// report.
struct TrackTexts {
    TMainDM& dm;
    std::vector<DeliveryUnit> units;
    // "code name" when the code table knows the code, else the code alone.
    QString code(int table, const QString& c) const
    {
        const QString name = dm.GetDMMC(table, c);
        return name.isEmpty() ? c : c + QLatin1Char(' ') + name;
    }
    // The unit's code and name when it is one of the university's, else its code.
    QString unit(const QString& p, const QString& k, const QString& j, const QString& t) const
    {
        // findUnit gives a negative index when the batch, category, nature and unit do not match
        // any of the university's units.
        const int at = findUnit(units, p, k, j, t);
        return at < 0 ? t.trimmed() : t.trimmed() + QLatin1Char(' ') + units[size_t(at)].name;
    }
};

// Sets the four parameters both request layouts print. The title joins the university name, the
// current year, the fixed text and the province name with `what`.
void setRequestParameters(
    ReportInput& input, TMainDM& dm, const QString& what, const QString& numberText, const QString& sentText)
{
    input.parameters[QStringLiteral("TitleDataText")] = dm.Codes().UnivName
        + QDate::currentDate().toString(QStringLiteral("yyyy")) + QStringLiteral("年招生") + dm.Paths().provinceName
        + what;
    input.parameters[QStringLiteral("PrintDateDataText")]
        = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy'年'M'月'd'日' h:mm"));
    input.parameters[QStringLiteral("XHDataText")] = numberText;
    input.parameters[QStringLiteral("ActionDateDateText")] = sentText;
}

} // namespace

PreparedReport preparePlanChangeReport(
    const ReportLayouts& layouts, TMainDM& dm, qint64 number, const QString& numberText, const QString& sentText)
{
    PreparedReport prepared;
    prepared.report = layouts.report(QStringLiteral("JHXGLOGReport"));
    setRequestParameters(prepared.input, dm, QStringLiteral("计划修改请求列表"), numberText, sentText);
    const TrackTexts texts { dm, UniversityUnits(dm.UnivConn()) };
    // The column names must stay in the order of the cells passed to add() below, because a cell
    // is found by its position.
    auto rows = std::make_unique<TextRows>(QStringList { QStringLiteral("PCDM_"), QStringLiteral("KLDM_"),
        QStringLiteral("JHXZ_"), QStringLiteral("TDDW_"), QStringLiteral("ZYDH_"), QStringLiteral("ZYMC"),
        QStringLiteral("XZNX"), QStringLiteral("SFSF_"), QStringLiteral("XGZXS") });
    // A negative number reads the pending page, otherwise the rows stored with request `number`.
    const std::vector<PlanChangeRow> page
        = number < 0 ? PlanChangePendingPage(dm.UnivConn()) : PlanChangeRequestRows(dm.UnivConn(), number);
    for (const PlanChangeRow& r : page) {
        // Rows whose change count is 0 are not printed.
        if (r.xgzxs == 0)
            continue;
        rows->add(
            { texts.code(kBatchTable, r.pcdm), texts.code(kCategoryTable, r.kldm), texts.code(kPlanNatureTable, r.jhxz),
                texts.unit(r.pcdm, r.kldm, r.jhxz, r.tddw), r.zydh.trimmed(), r.zymc, r.xznx,
                r.sfsf == QLatin1String("1") ? QStringLiteral("是") : QStringLiteral("否"), QString::number(r.xgzxs) });
    }
    // The source map holds a raw pointer. The row source itself is owned by prepared.rows, and
    // moving the unique_ptr keeps the address, so the pointer stays valid as long as the
    // PreparedReport lives.
    prepared.input.sources[QStringLiteral("JHXGLOGConn")] = rows.get();
    prepared.rows.push_back(std::move(rows));
    return prepared;
}

PreparedReport prepareSpecialDeliveryReport(
    const ReportLayouts& layouts, TMainDM& dm, qint64 number, const QString& numberText, const QString& sentText)
{
    PreparedReport prepared;
    prepared.report = layouts.report(QStringLiteral("PJTDLOGReport"));
    setRequestParameters(prepared.input, dm, QStringLiteral("批件投档请求考生名单"), numberText, sentText);
    // The layout is a copy taken from `layouts`, so removing and moving items here changes only
    // this report.
    if (dm.RankScoreSupported()) {
        // Rank-score provinces deliver to the university as a whole: no unit column, the track's
        // columns take its room.
        prepared.report.removeItem(QStringLiteral("TDDWText"));
        prepared.report.removeItem(QStringLiteral("TDDW_"));
        // New x position and width, in inches, of each track column's heading and field item.
        // Together they fill the room of the removed unit column.
        const struct {
            const char* header;
            const char* field;
            double x, w;
        } moves[]
            = { { "PCText", "PCDM_", 3.1, 1.8 }, { "KLText", "KLDM_", 4.9, 1.8 }, { "JHXZText", "JHXZ_", 6.7, 1.9 } };
        for (const auto& m : moves) {
            for (const char* name : { m.header, m.field }) {
                // An item the layout lacks is skipped.
                if (ReportItem* item = prepared.report.item(QString::fromLatin1(name))) {
                    item->x = m.x;
                    item->w = m.w;
                }
            }
        }
    }
    const TrackTexts texts { dm, UniversityUnits(dm.UnivConn()) };
    auto rows = std::make_unique<TextRows>(QStringList { QStringLiteral("KSH"), QStringLiteral("XM"),
        QStringLiteral("CJ"), QStringLiteral("PCDM_"), QStringLiteral("KLDM_"), QStringLiteral("JHXZ_"),
        QStringLiteral("TDDW_"), QStringLiteral("TDZY"), QStringLiteral("BZ") });
    const std::vector<SpecialDeliveryRow> page
        = number < 0 ? SpecialDeliveryPendingPage(dm.UnivConn()) : SpecialDeliveryRequestRows(dm.UnivConn(), number);
    for (const SpecialDeliveryRow& r : page) {
        // A missing score prints as an empty cell.
        rows->add({ r.ksh, r.xm, r.cj ? jetNumberText(*r.cj) : QString(), texts.code(kBatchTable, r.pcdm),
            texts.code(kCategoryTable, r.kldm), texts.code(kPlanNatureTable, r.jhxz),
            texts.unit(r.pcdm, r.kldm, r.jhxz, r.tddw), r.tdzy, r.bz });
    }
    prepared.input.sources[QStringLiteral("PJTDLOGConn")] = rows.get();
    prepared.rows.push_back(std::move(rows));
    return prepared;
}

PreparedReport prepareRequestReport(const ReportLayouts& layouts, TMainDM& dm, bool planChange, qint64 number)
{
    // Pending requests show the sending time of 0.
    QString sent = sentTimeText(0);
    if (number >= 0) {
        bool known = false;
        const std::vector<SentRequest> history
            = planChange ? PlanChangeHistory(dm.UnivConn()) : SpecialDeliveryHistory(dm.UnivConn());
        // The whole history is searched. If a number appears twice, the last entry's sending time
        // is kept.
        for (const SentRequest& s : history) {
            if (s.number == number) {
                sent = sentTimeText(s.sentAt);
                known = true;
            }
        }
        // A number not in the history is an error rather than an empty report.
        if (!known)
            throw ReportError(QStringLiteral("没有编号为 %1 的%2")
                                  .arg(number)
                                  .arg(planChange ? QStringLiteral("计划修改请求") : QStringLiteral("批件投档请求")));
    }
    const QString numberText = number < 0 ? QStringLiteral("无") : QString::number(number);
    return planChange ? preparePlanChangeReport(layouts, dm, number, numberText, sent)
                      : prepareSpecialDeliveryReport(layouts, dm, number, numberText, sent);
}

} // namespace zelmar
