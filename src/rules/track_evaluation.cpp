/*
 * Runs one score evaluation over the open track inside a single transaction and counts the rows it
 * touched. The baseline runs once over the track, narrowed to the units on a given template;
 * conditions and comparisons run once per template of the plan's majors, each narrowed to the
 * examinees matching its keys. A snapshot of the written columns, taken before and compared after,
 * yields the changed count.
 */
#include "rules/track_evaluation.h"

#include "common/database.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "session/track_lists.h"

#include <map>
#include <stdexcept>
#include <vector>

namespace zelmar {

namespace {

// The columns an evaluation writes; the rank columns only where the table has them.
QStringList writtenColumns(TrackEvaluationKind kind, bool rankMode)
{
    // The same list drives the snapshot and the comparison, so a written column missing here would
    // never count as changed.
    switch (kind) {
    case TrackEvaluationKind::Baseline:
        return rankMode ? QStringList { QStringLiteral("zyytjzcj"), QStringLiteral("zyytdjlx"),
            QStringLiteral("zyytdj"), QStringLiteral("zyytdjpx") }
                        : QStringList { QStringLiteral("zyytjzcj") };
    case TrackEvaluationKind::Conditions:
        return { QStringLiteral("ZYHG") };
    case TrackEvaluationKind::Comparisons:
        return rankMode
            ? QStringList { QStringLiteral("ZYYTFJCJ"), QStringLiteral("zyytfjdjlx"), QStringLiteral("zyytfjdj") }
            : QStringList { QStringLiteral("ZYYTFJCJ") };
    }
    return {};
}

bool sameTemplate(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The plan items of the track grouped by their template (none: no template loaded).
struct MajorGroup {
    const TZYCSMB* mb = nullptr;
    QStringList keys; // pcdm+kldm+jhxz+tddw+zydh
};

std::vector<MajorGroup> majorGroups(const TMainDM& main, const TrackLists& lists, const QString& templateCode)
{
    std::vector<MajorGroup> groups;
    // Groups are keyed by template pointer but kept in the order first met; with no filter, items
    // without a template form one group with a null pointer.
    std::map<const TZYCSMB*, size_t> index;
    const QString track = main.CurrentPCDM + main.CurrentKLDM + main.CurrentJHXZ;
    for (int id = 0; id < lists.JhRecCount; ++id) {
        const TJHItem& jh = *lists.JhTable[size_t(id)];
        if (jh.IsPseudo())
            continue;
        // With a filter, items without a template are dropped along with those on other templates.
        if (!templateCode.isEmpty() && !(jh.MB && sameTemplate(jh.MB->MBH, templateCode)))
            continue;
        auto [it, added] = index.emplace(jh.MB, groups.size());
        if (added)
            groups.push_back(MajorGroup { jh.MB, {} });
        // jh.TDDW indexes CurrentTDDWTable; a key is the track's three codes, the unit code and
        // the major code, matched later against dqtddw and lqzy.
        groups[it->second].keys << track + lists.CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM + jh.ZYDH;
    }
    return groups;
}

int evaluateMajors(TScoreEvaluator& evaluator, const std::vector<MajorGroup>& groups, TrackEvaluationKind kind,
    const RowSelector& rows)
{
    int evaluated = 0;
    for (const MajorGroup& g : groups) {
        // Copied so each group adds only its own key condition to the shared track rows.
        RowSelector selected = rows;
        selected.whereCondition(QStringLiteral("instr(1,") + jetQuote(g.keys.join(QLatin1Char(';')))
            + QStringLiteral(",pcdm+kldm+jhxz+dqtddw+lqzy,0)>0"));
        if (kind == TrackEvaluationKind::Conditions)
            evaluated += evaluator.CalcXZ(g.mb ? g.mb->XZTJBDS : QString(), selected);
        else
            evaluated += evaluator.CalcFJBJTJ(g.mb ? g.mb->FJBJZT() : 0, g.mb ? g.mb->FJBJBDS : QString(), selected);
    }
    return evaluated;
}

} // namespace

TrackEvaluationResult EvaluateTrack(
    TMainDM& main, const TrackLists& lists, TrackEvaluationKind kind, const QString& templateCode, const QString& where)
{
    Database& db = main.UnivConn();
    const bool rankMode = main.RankScoreSupported();
    RowSelector rows = RowSelector::track(main.CurrentPCDM, main.CurrentKLDM, main.CurrentJHXZ);
    if (!where.trimmed().isEmpty())
        rows.whereCondition(where);

    std::vector<MajorGroup> groups;
    if (kind == TrackEvaluationKind::Baseline) {
        // Without a template code the baseline covers every row of the track; with one, only rows
        // of units whose template matches ignoring case and blanks.
        if (!templateCode.isEmpty()) {
            QStringList units;
            for (const TCurrentTDDWItem& unit : lists.CurrentTDDWTable)
                if (unit.MB && sameTemplate(unit.MB->MBH, templateCode))
                    units << main.CurrentPCDM + main.CurrentKLDM + main.CurrentJHXZ + unit.TDDWDM;
            if (units.isEmpty())
                throw std::invalid_argument(
                    QStringLiteral("no delivery unit of the track uses template %1").arg(templateCode).toStdString());
            rows.whereUnitKeyIn(units);
        }
    } else {
        groups = majorGroups(main, lists, templateCode);
        if (groups.empty() && !templateCode.isEmpty())
            throw std::invalid_argument(
                QStringLiteral("no major of the track uses template %1").arg(templateCode).toStdString());
    }

    // The track's values before, to tell the rows whose value really changed.
    const QStringList columns = writtenColumns(kind, rankMode);
    const QVariantList trackKey { main.CurrentPCDM, main.CurrentKLDM, main.CurrentJHXZ };
    TrackEvaluationResult result;
    Transaction transaction(db);
    // A snapshot left on this connection by an earlier run is dropped first, since CREATE would
    // otherwise fail.
    db.exec(QStringLiteral("DROP TABLE IF EXISTS temp.evaluation_before"));
    // The snapshot covers the whole track, not only the selected rows; rows the evaluation skips
    // keep equal values and add nothing to changed.
    db.exec(QStringLiteral("CREATE TEMP TABLE evaluation_before AS SELECT rowid AS r, %1 FROM T_TDD "
                           "WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3")
                .arg(columns.join(QStringLiteral(", "))),
        trackKey);
    TScoreEvaluator evaluator(db, rankMode);
    if (kind == TrackEvaluationKind::Baseline)
        result.evaluated = evaluator.UpdateBaselineScore(rows);
    else
        result.evaluated = evaluateMajors(evaluator, groups, kind, rows);
    QStringList differs;
    for (const QString& c : columns)
        differs << QStringLiteral("t.%1 IS NOT b.%1").arg(c);
    result.changed = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD t JOIN temp.evaluation_before b "
                                              "ON t.rowid = b.r WHERE %1")
                                   .arg(differs.join(QStringLiteral(" OR "))))
                         .toInt();
    db.exec(QStringLiteral("DROP TABLE temp.evaluation_before"));
    transaction.commit();
    return result;
}

} // namespace zelmar
