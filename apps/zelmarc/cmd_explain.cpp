// zelmarc explain: why the automatic assignment passed an examinee over, preference by
// preference, with his place and equivalent score inside each preferred major now and the score
// of the last examinee admitted there. Reads the examinee, his reasons and the track's placed
// examinees only; the track is not opened.
#include "cli.h"
#include "rules/assignment_reasons.h"
#include "session/parameter_templates.h"
#include "user_context.h"

int runExplain(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    QString positionalError;
    const QStringList rest = args.positional(&positionalError);
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    const QStringList parts = track.split(QLatin1Char('/'));
    if (rest.size() != 1 || parts.size() != 3
        || std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p.size() != 1; }))
        return zelmarc::fail(QStringLiteral("usage: explain KSH --track P/K/J"));
    try {
        zelmarc::ConsoleView view;
        zelmar::TMainDM dm(context.paths, &view);
        zelmar::TMBDataModule templates(dm);
        const zelmar::ExamineeExplanation x
            = zelmar::ExplainExaminee(dm.UnivConn(), &templates, parts[0], parts[1], parts[2], rest.front());
        if (!x.Found) {
            zelmarc::out(QStringLiteral("explain: no examinee %1 in track %2").arg(rest.front(), track));
            return zelmarc::kExitNegative;
        }
        for (const QString& line : x.lines())
            zelmarc::out(line);
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
    return zelmarc::kExitOk;
}

namespace {
const zelmarc::CommandRegistration kExplain("explain", "  explain KSH --track P/K/J\n", runExplain);
} // namespace
