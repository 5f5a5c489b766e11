// zelmarc audit-results and returned: the lists of the two review windows of a track.
//   audit-results --track P/K/J              the office's audit opinions on the track's examinees
//   returned --track P/K/J [--operation N]   the archiving operations, then the returned
//                                            examinees of operation N (or of all)
// Cells are separated by " | ", one row per line, headings first.
#include "cli.h"
#include "sync/review_lists.h"
#include "track_session.h"

namespace {

// Resolves the user context from the arguments and reads --track. It returns false only when
// resolving reports an error, which is then left in *error. An absent --track becomes an empty
// string and still returns true, so each caller must check the track itself.
bool parseCommon(zelmarc::Args& args, zelmarc::UserContext& context, QString* track, QString* error)
{
    *error = context.resolve(args);
    if (!error->isEmpty())
        return false;
    *track = args.option(QStringLiteral("track")).value_or(QString());
    return true;
}

// Refuses extra arguments, opens the named track in a session and prints one " | "-separated line
// for each audit result of that track. The unnamed second parameter is not used.
int runAuditResults(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    QString track, error;
    if (!parseCommon(args, context, &track, &error))
        return zelmarc::fail(error);
    QString positionalError;
    // The track is required. Any positional argument, positional parsing error or option without a
    // value also fails. A positional error message is shown in preference to the usage text.
    if (track.isEmpty() || !args.positional(&positionalError).isEmpty() || !positionalError.isEmpty()
        || !args.missingValueError().isEmpty())
        return zelmarc::fail(
            positionalError.isEmpty() ? QStringLiteral("usage: audit-results --track P/K/J") : positionalError);
    try {
        zelmarc::TrackSession session;
        // A non-empty return from open is the error text. ReadSHJG below takes its track codes
        // from the dm's Current fields, not from the --track text.
        const QString openError = session.open(context, track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TMainDM& dm = *session.dm;
        zelmarc::out(zelmar::auditCaption(context.paths.provinceName));
        zelmarc::out(QStringLiteral("考生号 | 姓名 | 审核结果 | 意见"));
        for (const zelmar::AuditResultRow& r :
            zelmar::ReadSHJG(dm.UnivConn(), *session.lists, dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ))
            zelmarc::out(QStringList { r.ksh, r.xm, r.resultText, r.bz }.join(QStringLiteral(" | ")));
    } catch (const std::exception& e) {
        // Any standard exception thrown while opening or reading ends the command with a failure
        // exit and the text from errorText.
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

// Unlike audit-results, only the session is opened here. The track text is split by this function
// and its codes are passed directly to the queries.
int runReturned(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    QString track, error;
    if (!parseCommon(args, context, &track, &error))
        return zelmarc::fail(error);
    const auto operation = args.option(QStringLiteral("operation"));
    QString positionalError;
    bool numberOk = true;
    // Without --operation, number stays 0 and numberOk stays true. For example, "--operation 12"
    // gives 12, while "--operation x" sets numberOk to false and produces the usage failure.
    const qint64 number = operation ? operation->toLongLong(&numberOk) : 0;
    if (track.isEmpty() || !args.positional(&positionalError).isEmpty() || !positionalError.isEmpty()
        || !args.missingValueError().isEmpty() || !numberOk)
        return zelmarc::fail(positionalError.isEmpty() ? QStringLiteral("usage: returned --track P/K/J [--operation N]")
                                                       : positionalError);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.openSession(context);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        // "1/2/3" gives three codes, and "1/2" fails. Only the number of parts is checked here.
        const QStringList codes = track.split(QLatin1Char('/'));
        if (codes.size() != 3)
            return zelmarc::fail(QStringLiteral("--track wants three one-character codes PCDM/KLDM/JHXZ"));
        zelmar::TMainDM& dm = *session.dm;
        zelmarc::out(QStringLiteral("已退档考生显示"));
        for (const zelmar::ReturnOperation& op : zelmar::returnOperations(dm.UnivConn(), codes[0], codes[1], codes[2]))
            zelmarc::out(QStringLiteral("  ") + op.text);
        zelmarc::out(QStringLiteral("考生号 | 姓名 | 性别 | 投档单位 | 投档志愿 | 基准成绩 | 退档原因 | 退档时间"));
        // An absent --operation is passed as nullopt, which lists the returned examinees of every
        // operation. Otherwise only the operation with that number is listed.
        for (const zelmar::ReturnedRow& r : zelmar::returnedRows(dm.UnivConn(), dm.Codes(), codes[0], codes[1],
                 codes[2], operation ? std::optional<qint64>(number) : std::nullopt))
            zelmarc::out(QStringList { r.ksh, r.xm, r.gender, r.unit, r.tdzy, r.score, r.reason, r.time }.join(
                QStringLiteral(" | ")));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

// Each registration ties a command name and its help line to its handler.
const zelmarc::CommandRegistration kAudit("audit-results", "  audit-results --track P/K/J\n", runAuditResults);
const zelmarc::CommandRegistration kReturned("returned", "  returned --track P/K/J [--operation N]\n", runReturned);

} // namespace
