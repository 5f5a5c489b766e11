// zelmarc plan: the delivery units and majors of a track with their planned numbers, how many
// examinees each holds, the places left and the score range, as the major lists show them.
#include "cli.h"
#include "session/grid_query.h"
#include "track_session.h"

namespace {

// Gives an empty cell for a major that holds no examinees, so an empty major shows no scores.
// Otherwise the value is written as its shortest number text.
QString scoreText(const zelmar::TJHItem& jh, double value)
{
    return jh.KsList.empty() ? QString() : zelmar::shortestNumberText(value);
}

} // namespace

int runPlanCommand(zelmarc::Args args)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    // An absent --track becomes empty, and the check below turns that into the usage error.
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const bool tsv = args.flag(QStringLiteral("tsv"));
    QString positionalError;
    // Positional words are not allowed, and a value missing after an option counts as misuse. A
    // positional parse error is shown as it is; every other misuse gets the usage line.
    if (track.isEmpty() || !args.positional(&positionalError).isEmpty() || !positionalError.isEmpty()
        || !args.missingValueError().isEmpty())
        return zelmarc::fail(
            positionalError.isEmpty() ? QStringLiteral("usage: plan --track PCDM/KLDM/JHXZ [--tsv]") : positionalError);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        const zelmar::TrackLists& lists = *session.lists;
        // With --tsv, columns are split by tabs and the unit heading lines are left out, so the
        // header and major rows form one table.
        const QString sep = tsv ? QStringLiteral("\t") : QStringLiteral("  ");
        zelmarc::out(QStringList(
            { QStringLiteral("代号"), QStringLiteral("专业名称"), QStringLiteral("计划数"), QStringLiteral("预录数"),
                QStringLiteral("余额"), QStringLiteral("最高分"), QStringLiteral("最低分"), QStringLiteral("平均分") })
                         .join(sep));
        qint64 admitted = 0;
        // For each unit the whole plan table is scanned, and only majors whose TDDW equals the
        // unit's position are printed. A major whose TDDW matches no unit is never listed and is
        // not counted in admitted.
        for (int u = 0; u < int(lists.CurrentTDDWTable.size()); ++u) {
            const zelmar::TCurrentTDDWItem& unit = lists.CurrentTDDWTable[size_t(u)];
            if (!tsv)
                zelmarc::out(unit.TDDWDM + QLatin1Char(' ') + unit.TDDWMC);
            for (int id = 0; id < lists.JhRecCount; ++id) {
                const zelmar::TJHItem& jh = *lists.JhTable[size_t(id)];
                if (jh.TDDW != u)
                    continue;
                // Places left is the planned number minus the examinees held. It goes negative
                // when a major holds more than planned, e.g. 10 planned and 12 held gives -2.
                const qint64 count = qint64(jh.KsList.size());
                admitted += count;
                zelmarc::out(QStringList(
                    { jh.GetTDDW_ZYDH(), jh.Zymc, QString::number(jh.Jhs()), QString::number(count),
                        QString::number(jh.Jhs() - count), scoreText(jh, jh.MaxScore), scoreText(jh, jh.MinScore),
                        jh.KsList.empty() ? QString() : QString::number(jh.AveScore, 'f', 1) })
                                 .join(sep));
            }
        }
        // JhTable holds two more entries after the JhRecCount majors, one for returned examinees
        // and one for those without a major. Neither adds to admitted or to the major count.
        const zelmar::TJHItem& returned = *lists.JhTable[size_t(lists.JhRecCount)];
        const zelmar::TJHItem& undecided = *lists.JhTable[size_t(lists.JhRecCount + 1)];
        zelmarc::out(QStringLiteral("退档 [%1]").arg(returned.KsList.size()));
        zelmarc::out(QStringLiteral("未确定专业 [%1]").arg(undecided.KsList.size()));
        // The planned total comes from the lists, while the admitted figure is the sum built
        // above. The examinee count covers the whole KsTable, including returned and undecided
        // examinees.
        zelmarc::out(QStringLiteral("计划数%1  已录数%2  专业数%3  考生数%4")
                         .arg(lists.TotalPlan)
                         .arg(admitted)
                         .arg(lists.JhRecCount)
                         .arg(lists.KsTable.size()));
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
    return zelmarc::kExitOk;
}
