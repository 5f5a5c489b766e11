// zelmarc rank-score: the scores of grade combinations. "show CODE" lists the combinations the
// examinees have (missing ones are added first, as choosing the code in the window does);
// "set CODE RANK=SCORE..." changes scores (RANK= clears one), saves them in one transaction
// and recomputes every baseline score, as closing the window does; "new-perm TEXT" defines a
// rank permutation (one already listed is named, not added twice).
#include "cli.h"
#include "common/progress_reporter.h"
#include "rules/rank_score_values.h"
#include "track_session.h"

namespace {

// This usage line is printed for any command shape that runRankScore does not accept.
const QString kUsage
    = QStringLiteral("usage: rank-score show [CODE] | rank-score set CODE RANK=SCORE... | rank-score new-perm TEXT");

void printRows(const zelmar::RankScoreValues& v)
{
    // Each row is printed as rank, caption and score text, separated by tabs.
    for (const zelmar::RankScoreRow& row : v.Rows())
        zelmarc::out(row.rank + QLatin1Char('\t') + row.caption + QLatin1Char('\t') + zelmar::rankScoreText(row.score));
}

// Returns the fail exit code for an unknown code, otherwise selects it and returns kExitOk. The
// caller returns any other value as the command's exit code.
int selectCode(zelmar::RankScoreValues& v, const QString& code)
{
    const int at = v.IndexOf(code);
    if (at < 0)
        return zelmarc::fail(QStringLiteral("no grade combination %1 (see: rank-score show)").arg(code));
    v.Select(at);
    return zelmarc::kExitOk;
}

int setScores(zelmar::RankScoreValues& v, const QStringList& assignments)
{
    // Every assignment is checked before any is applied.
    std::vector<std::pair<int, QString>> edits;
    for (const QString& a : assignments) {
        // The last '=' splits rank from score, so "A=B=90" gives rank "A=B" and score "90". A
        // position of 0 or less rejects a missing '=' and an empty rank.
        const qsizetype eq = a.lastIndexOf(QLatin1Char('='));
        if (eq <= 0)
            return zelmarc::fail(QStringLiteral("%1: want RANK=SCORE (RANK= clears the score)").arg(a));
        const QString rank = a.left(eq);
        int row = -1;
        // The first row of the selected code whose rank matches exactly is used.
        for (size_t i = 0; i < v.Rows().size() && row < 0; ++i) {
            if (v.Rows()[i].rank == rank)
                row = int(i);
        }
        if (row < 0)
            return zelmarc::fail(
                QStringLiteral("%1: no examinee has the combination %2 of %3").arg(a, rank, v.CurrentCode()));
        bool valid = false;
        (void)zelmar::parseRankScore(a.mid(eq + 1), &valid);
        if (!valid)
            return zelmarc::fail(QStringLiteral("%1: a score is a whole number of at least 0").arg(a));
        edits.emplace_back(row, a.mid(eq + 1));
    }
    // Scores are changed only after every assignment has passed, so one bad assignment leaves all
    // of them unset and nothing saved.
    for (const auto& [row, text] : edits)
        v.SetScore(row, text);
    // The number printed is the count returned by Save. The baselines are then recomputed with no
    // progress shown.
    const int written = v.Save();
    zelmarc::out(QStringLiteral("%1: %2 scores saved").arg(v.CurrentCode()).arg(written));
    const int rows = v.RecomputeBaselines(zelmar::silentProgress());
    zelmarc::out(QStringLiteral("baseline scores recomputed for %1 examinees").arg(rows));
    return zelmarc::kExitOk;
}

} // namespace

static int runRankScore(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    QStringList rest;
    if (const QString error = zelmarc::readCommandWords(args, &context, &rest); !error.isEmpty())
        return zelmarc::fail(error);
    const QString sub = rest.value(0);
    // Accepts "show" with at most one code, "set" with a code and at least one assignment, and
    // "new-perm" with exactly one text.
    if (!((sub == QLatin1String("show") && rest.size() <= 2) || (sub == QLatin1String("set") && rest.size() >= 3)
            || (sub == QLatin1String("new-perm") && rest.size() == 2)))
        return zelmarc::fail(kUsage);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.openSession(context);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        // Checked before RankScoreValues is built from the session's data module.
        if (!session.dm->RankScoreSupported())
            return zelmarc::fail(QStringLiteral("the admission data does not use rank scores"));
        zelmar::RankScoreValues v(*session.dm);
        // "show" with no code lists every code with its name, and no code is selected.
        if (sub == QLatin1String("show") && rest.size() == 1) {
            for (int i = 0; i < v.Codes().size(); ++i)
                zelmarc::out(v.Codes().at(i) + QLatin1Char('\t') + v.Names().at(i));
            return zelmarc::kExitOk;
        }
        if (sub == QLatin1String("new-perm")) {
            // The new permutation counts as added only when the code count grows. The current code
            // and its rows are printed either way.
            const int before = int(v.Codes().size());
            v.AddPermutation(rest[1]);
            zelmarc::out(QStringLiteral("%1 %2").arg(v.CurrentCode(),
                v.Codes().size() > before ? QStringLiteral("added") : QStringLiteral("already listed")));
            printRows(v);
            return zelmarc::kExitOk;
        }
        // Both "show CODE" and "set CODE" select the code first and stop on an unknown one.
        if (const int rc = selectCode(v, rest[1]); rc != zelmarc::kExitOk)
            return rc;
        if (sub == QLatin1String("show")) {
            printRows(v);
            return zelmarc::kExitOk;
        }
        return setScores(v, rest.mid(2));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
}

static const zelmarc::CommandRegistration kRankScore("rank-score",
    "  rank-score show [CODE]\n"
    "  rank-score set CODE RANK=SCORE... (RANK= clears)\n"
    "  rank-score new-perm TEXT\n",
    runRankScore);
