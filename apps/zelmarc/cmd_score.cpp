// zelmarc score: recomputes the baseline scores of the selected examinees under their delivery
// units' templates and reports how many rows were written.
#include "cli.h"
#include "rules/score_evaluation.h"
#include "track_session.h"

#include <algorithm>

// Resolves the user, builds a row selector from the optional --track and --where options, opens a
// session and recomputes baseline scores over the selected rows. It then prints how many rows
// changed.
int runScoreCommand(zelmarc::Args args)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    // Both options are optional, and an absent option reads as an empty string, which adds nothing
    // to the selector.
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const QString where = args.option(QStringLiteral("where")).value_or(QString());
    QString positionalError;
    if (!args.positional(&positionalError).isEmpty() || !positionalError.isEmpty()
        || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? QStringLiteral("usage: score [--track PCDM/KLDM/JHXZ] "
                                                                        "[--where CONDITION]")
                                                       : positionalError);
    zelmar::RowSelector rows;
    if (!track.isEmpty()) {
        const QStringList codes = track.split(QLatin1Char('/'));
        // Each code must be exactly one character. "1/A/2" passes, while "12/A/2" and "1/A" fail.
        if (codes.size() != 3
            || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; }))
            return zelmarc::fail(QStringLiteral("--track wants three one-character codes PCDM/KLDM/JHXZ"));
        rows.also(zelmar::RowSelector::track(codes[0], codes[1], codes[2]));
    }
    if (!where.isEmpty())
        rows.whereCondition(where);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.openSession(context);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        // The evaluator works on the university connection and is told whether rank scores are
        // supported.
        zelmar::TScoreEvaluator evaluator(session.dm->UnivConn(), session.dm->RankScoreSupported());
        const int changed = evaluator.UpdateBaselineScore(rows);
        // For example, 5 updated rows print "5 rows changed".
        zelmarc::out(QStringLiteral("%1 rows changed").arg(changed));
    } catch (const zelmar::EvaluationError& e) {
        // Evaluation errors are caught first so their own message is shown. Other standard
        // exceptions report their what() text as UTF-8.
        return zelmarc::fail(e.message());
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
    return zelmarc::kExitOk;
}
