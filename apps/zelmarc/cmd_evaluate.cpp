// zelmarc evaluate: the evaluations the template editors run, over the examinees of a track:
// baseline scores, the admission-condition flag or the extra comparison, each in one
// transaction, printing how many rows were evaluated and how many changed.
#include "cli.h"
#include "common/expression_compiler.h"
#include "rules/score_evaluation.h"
#include "rules/track_evaluation.h"
#include "track_session.h"

#include <stdexcept>

namespace {

// Reads the user context first, then the options and exactly one positional kind, opens the track
// and runs EvaluateTrack on it; every refusal returns through zelmarc::fail, whose result is the
// exit code.
int runEvaluate(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    // A missing --track becomes empty text, which the usage check below refuses; --template is
    // trimmed, so a blank code counts as none.
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const QString templateCode = args.option(QStringLiteral("template")).value_or(QString()).trimmed();
    // Kept optional so that a --where given but blank can be refused, while an absent one reaches
    // EvaluateTrack as empty text.
    const std::optional<QString> where = args.option(QStringLiteral("where"));
    QString positionalError;
    const QStringList rest = args.positional(&positionalError);
    // When both are set, the positional error is the one reported.
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    // The order matters: the choice of kind below tests entries 0 and 1 and sends anything else to
    // Comparisons, which after the usage check can only be "comparisons".
    static const QStringList kinds { QStringLiteral("baseline"), QStringLiteral("conditions"),
        QStringLiteral("comparisons") };
    if (track.isEmpty() || rest.size() != 1 || !kinds.contains(rest.first()) || (where && where->trimmed().isEmpty()))
        return zelmarc::fail(QStringLiteral("usage: evaluate --track P/K/J baseline|conditions|comparisons "
                                            "[--template CODE] [--where EXPR]"));
    const zelmar::TrackEvaluationKind kind = rest.first() == kinds[0] ? zelmar::TrackEvaluationKind::Baseline
        : rest.first() == kinds[1]                                    ? zelmar::TrackEvaluationKind::Conditions
                                                                      : zelmar::TrackEvaluationKind::Comparisons;
    try {
        // The session lives inside the try block, so it is gone before any handler below runs.
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        const zelmar::TrackEvaluationResult result
            = zelmar::EvaluateTrack(*session.dm, *session.lists, kind, templateCode, where.value_or(QString()));
        zelmarc::out(QStringLiteral("evaluate %1: %2 rows evaluated, %3 rows changed")
                         .arg(rest.first())
                         .arg(result.evaluated)
                         .arg(result.changed));
        return zelmarc::kExitOk;
    } catch (const zelmar::EvaluationError& e) {
        return zelmarc::fail(e.message());
    } catch (const zelmar::ExpressionError& e) {
        return zelmarc::fail(QStringLiteral("--where: %1").arg(e.message()));
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
}

// Registers the command under "evaluate" with its help line.
const zelmarc::CommandRegistration kEvaluate("evaluate",
    "  evaluate --track P/K/J baseline|conditions|comparisons [--template CODE] [--where EXPR]\n", runEvaluate);

} // namespace
