// zelmarc report: a printed report of a track into a PDF file. "tdd" prints the examinee list
// exactly as `zelmarc grid` lists it (same unit, major and order) in the columns of the track's
// print layout; "stat" refills the report tables of the statistics and prints them; "lqjz" the
// admission progress per major; "tuidang" the returned examinees of one archiving operation
// (--operation N) or of all; "jhxglog" and "pjtdlog" the plan change and special delivery
// request the office numbered N (--request N; without it the page not yet sent), as "打印" of
// their windows and `zelmarc request plan|special print` print them. The file appears only once
// complete; a failure leaves an existing file as it was.
#include "cli.h"
#include "common/column_types.h"
#include "office_address.h"
#include "reports/admin_reports.h"
#include "reports/report_jobs.h"
#include "reports/request_reports.h"
#include "reports/statistics.h"
#include "track_session.h"

#include <cstdio>

namespace {

void writePdf(const zelmar::PreparedReport& prepared, const QString& pdf)
{
    const zelmar::ReportOutcome outcome = zelmar::writeReportPdf(pdf, prepared.report, prepared.input);
    for (const QString& warning : outcome.warnings)
        std::fputs((warning + QLatin1Char('\n')).toUtf8().constData(), stderr);
    zelmarc::out(QStringLiteral("%1: %2 page(s), %3 row(s)").arg(pdf).arg(outcome.pages).arg(outcome.rows));
}

// A plan change or special delivery request: no track to open, the code tables for the names.
int printRequest(const zelmarc::UserContext& context, const zelmar::ReportLayouts& layouts, bool planChange,
    qint64 request, const QString& pdf)
{
    zelmar::TMainDM dm(context.paths);
    dm.ReadCommonParams();
    if (dm.ReadDMTable())
        return zelmarc::fail(QStringLiteral("the code tables could not be read"));
    writePdf(zelmar::prepareRequestReport(layouts, dm, planChange, request), pdf);
    return zelmarc::kExitOk;
}

int runReport(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const auto unit = args.option(QStringLiteral("unit"));
    const auto major = args.option(QStringLiteral("major"));
    const QString title = args.option(QStringLiteral("title")).value_or(QString());
    const QString pdf = args.option(QStringLiteral("pdf")).value_or(QString());
    const QString operationText = args.option(QStringLiteral("operation")).value_or(QStringLiteral("all"));
    std::optional<qint64> operation;
    bool operationOk = operationText == QLatin1String("all");
    if (!operationOk)
        operation = operationText.toLongLong(&operationOk);
    const auto requestText = args.option(QStringLiteral("request"));
    bool requestOk = true;
    const qint64 request = requestText ? requestText->toLongLong(&requestOk) : -1;
    requestOk = !requestText || (requestOk && request >= 0);
    QString positionalError;
    const QStringList positional = args.positional(&positionalError);
    const QString kind = positional.value(0);
    const bool requestKind = kind == QLatin1String("jhxglog") || kind == QLatin1String("pjtdlog");
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty() || positional.size() != 1
        || !QStringList { "tdd", "stat", "lqjz", "tuidang", "jhxglog", "pjtdlog" }.contains(kind)
        || (track.isEmpty() && !requestKind) || pdf.isEmpty() || !requestOk || (requestText && !requestKind)
        || (requestKind && operationText != QLatin1String("all"))
        || (kind != QLatin1String("tdd") && (major || !title.isEmpty()))
        || (kind != QLatin1String("stat") && kind != QLatin1String("tdd") && unit) || !operationOk)
        return zelmarc::fail(positionalError.isEmpty()
                ? QStringLiteral("usage: report tdd --track P/K/J [--unit CODE] [--major CODE|returned|undecided] "
                                 "[--title TEXT] --pdf OUT | report stat --track P/K/J [--unit CODE] --pdf OUT | "
                                 "report lqjz --track P/K/J --pdf OUT | "
                                 "report tuidang --track P/K/J [--operation N|all] --pdf OUT | "
                                 "report jhxglog|pjtdlog [--request N] --pdf OUT")
                : positionalError);
    try {
        const zelmar::ReportLayouts layouts = zelmar::ReportLayouts::load(zelmar::reportLayoutPath());
        // The titles name the province as the window does, in Chinese.
        context.paths.provinceName = zelmarc::provinceNameOf(context);
        if (requestKind)
            return printRequest(context, layouts, kind == QLatin1String("jhxglog"), request, pdf);
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track, zelmar::TrackLists::LayoutChoice::CatalogueAll);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TMainDM& dm = *session.dm;
        zelmar::TrackLists& lists = *session.lists;
        const QString listError = zelmarc::chooseList(lists, unit, kind == QLatin1String("tdd") ? major : std::nullopt);
        if (!listError.isEmpty())
            return zelmarc::fail(listError);
        zelmar::PreparedReport prepared;
        if (kind == QLatin1String("tdd")) {
            prepared = zelmar::prepareExamineeList(layouts, dm, lists, title);
        } else if (kind == QLatin1String("lqjz")) {
            prepared = zelmar::prepareProgressReport(layouts, dm);
        } else if (kind == QLatin1String("tuidang")) {
            prepared = zelmar::prepareReturnedReport(layouts, dm, operation);
        } else {
            zelmar::StatScope scope { dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ, QString(),
                zelmar::kAllUnitsText };
            QString unitText = QStringLiteral("全部");
            if (lists.CurrentTDDWIndex >= 0) {
                const zelmar::TCurrentTDDWItem& u = lists.CurrentTDDWTable[size_t(lists.CurrentTDDWIndex)];
                scope.tddw = u.TDDWDM;
                scope.unitText = unitText = u.TDDWDM + QLatin1Char(' ') + u.TDDWMC;
            }
            zelmar::TrackStatistics(dm.UnivConn(), dm.Codes(), scope).FillReportTables();
            prepared = zelmar::prepareStatReport(layouts, dm, unitText);
        }
        writePdf(prepared, pdf);
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kReport("report",
    "  report tdd --track P/K/J [--unit CODE] [--major CODE|returned|undecided] [--title TEXT] --pdf OUT\n"
    "  report stat --track P/K/J [--unit CODE] --pdf OUT\n"
    "  report lqjz --track P/K/J --pdf OUT | report tuidang --track P/K/J [--operation N|all] --pdf OUT\n"
    "  report jhxglog|pjtdlog [--request N] --pdf OUT\n",
    runReport);

} // namespace
