/*
 * Builds, for one delivery unit, the tables that say which queued examinees meet each major's
 * admission condition, its course restriction and its extra comparison, and checks a major against
 * an examinee. BuildTables gathers the distinct expression texts of the unit's majors and compiles
 * them into one SQL statement over the queued examinees' T_TDD rows. The results go into zyhg,
 * course and fjTable, indexed by distinct text and by queue position. xztjIndex, courseIndex and
 * fjIndex map each major to its text, with -1 for none and -2 for a major that is not the unit's.
 * CheckZy reads these tables together with the remaining pre-delivery counts, so BuildTables must
 * have run for the unit first.
 */
#include "rules/major_assignment_internal.h"
#include "rules/row_selector.h"

#include <QSet>

#include <climits>
#include <cmath>
#include <unordered_map>

namespace zelmar {

using namespace assignment_internal;

// Maps a refusal code from 0 to 4 to its text. Any other code, including the -1 that CheckZy
// leaves for an accepted major, gives an empty string.
QString ZyRefusalText(int code)
{
    static const QString texts[] = { QStringLiteral("体检受限"), QStringLiteral("录取条件受限"),
        QStringLiteral("投档单位不匹配"), QStringLiteral("已录满"), QStringLiteral("选测科目不合要求") };
    return code >= 0 && code < 5 ? texts[code] : QString();
}

QString ExtraComparisonText(
    const TCodeTables& codes, bool rankMode, const QString& fjCode, const QString& fjRank, double fjbjtj)
{
    const bool noValue = fjbjtj <= kMissingScore;
    const QString valueText = noValue ? QString() : QString::number(fjbjtj, 'g', 15);
    if (!rankMode)
        return valueText;
    if (!fjRank.isEmpty())
        return codes.GetRankPermDesc(fjCode, fjRank);
    // A single rank code stores the grade itself as the value.
    const QString code = fjCode.trimmed();
    // A code that is blank, "000" or holds a '/' is not handled here; it falls through to the
    // plain value text at the end.
    if (!code.isEmpty() && code != QLatin1String("000") && !code.contains(QLatin1Char('/'))) {
        const int rankId = codes.GetRankId(code);
        if (rankId >= 0) {
            if (noValue)
                return QString();
            const double rounded = std::round(fjbjtj);
            // A value such as 3.4 is rounded to 3 before the lookup. A value outside int range
            // gives empty text instead of an overflowing cast.
            return std::abs(rounded) <= INT_MAX ? codes.GetRankDesc(rankId, int(rounded)) : QString();
        }
    }
    return valueText;
}

// ---------------------------------------------------------------------------------------------
// Condition and extra-comparison tables

bool TZYYTDM::Impl::BuildTables(QString* error)
{
    TrackLists& l = q.m_lists;
    TMainDM& main = q.m_main;
    Database& db = main.UnivConn();
    const size_t n = q.KsQueue.size();
    const size_t items = l.JhTable.size();
    // Every major starts at -2, which means outside the unit. The loop below sets -1 (nothing to
    // check) or the position of the major's text among the distinct texts. For example, three
    // majors with conditions A, B, A get 0, 1, 0, and the statement gets two condition columns.
    xztjIndex.assign(items, -2);
    fjIndex.assign(items, -2);
    courseIndex.assign(items, -2);
    QStringList conditions, courses, comparisons;
    for (int id = 0; id < l.JhRecCount; ++id) {
        const TJHItem& jh = *l.JhTable[size_t(id)];
        if (jh.TDDW != q.TddwId)
            continue;
        // A major without a template, or with a blank condition, passes the condition check.
        // CheckZy treats -1 as met.
        if (!jh.MB || jh.MB->XZTJBDS.trimmed().isEmpty()) {
            xztjIndex[size_t(id)] = -1;
        } else {
            qsizetype at = conditions.indexOf(jh.MB->XZTJBDS);
            if (at < 0) {
                at = conditions.size();
                conditions << jh.MB->XZTJBDS;
            }
            xztjIndex[size_t(id)] = int(at);
        }
        // Course restrictions are only checked in rank mode. Outside it every major of the unit
        // gets -1.
        if (!rankMode || jh.NotAllowedCourseExpr.trimmed().isEmpty()) {
            courseIndex[size_t(id)] = -1;
        } else {
            qsizetype at = courses.indexOf(jh.NotAllowedCourseExpr);
            if (at < 0) {
                at = courses.size();
                courses << jh.NotAllowedCourseExpr;
            }
            courseIndex[size_t(id)] = int(at);
        }
        // Without a template fjIndex stays at -2, which NextZy turns into kMissingScore.
        if (!jh.MB)
            continue;
        // A comparison of kind 0, or with a blank expression, gets -1, which NextZy scores as 0.
        if (jh.MB->FJBJZT() == 0 || jh.MB->FJBJBDS.trimmed().isEmpty()) {
            fjIndex[size_t(id)] = -1;
            continue;
        }
        // The kind is part of the key, so the same expression under two kinds gets two columns.
        // fjRecs grows together with comparisons, so both share one index.
        const QString key = QString::number(jh.MB->FJBJZT()) + QLatin1Char(';') + jh.MB->FJBJBDS;
        qsizetype at = comparisons.indexOf(key);
        if (at < 0) {
            at = comparisons.size();
            comparisons << key;
            fjRecs.push_back({ jh.MB->FJBJZT(), jh.MB->FJBJBDS });
        }
        fjIndex[size_t(id)] = int(at);
    }
    try {
        if (!tddColumns)
            tddColumns = ExpressionColumns::fromTable(db, QStringLiteral("T_TDD"));
        const ExpressionColumns& columns = *tddColumns;
        // One statement for the unit: the queued examinees' rows, in the order they are stored,
        // with a column per distinct condition and two per distinct extra comparison (grade
        // combination, value); each row is visited once. The accepted categories are read from
        // the row only when the lists do not hold them.
        const int fc = l.LQGridQuery.fieldIndex(QStringLiteral("ZYTJFC"));
        SqlFragment f;
        // When the lists lack ZYTJFC, the row supplies it; otherwise NULL holds the place. Either
        // way the condition columns start at column 2.
        f << QStringLiteral("SELECT j.key, ") << (fc < 0 ? QStringLiteral("T_TDD.ZYTJFC") : QStringLiteral("NULL"));
        // Conditions come first, then courses. Condition c is therefore read from column 2+c, and
        // course c from column 2+nc+c.
        for (const QStringList* texts : { &conditions, &courses }) {
            for (const QString& text : *texts)
                f << QStringLiteral(", CASE WHEN (") << RowSelector::condition(text).render(columns)
                  << QStringLiteral(") THEN 1 ELSE 0 END");
        }
        std::vector<bool> rankKind;
        for (const TFJTJBDSRec& rec : fjRecs) {
            // Kind 5 in rank mode gives two columns. The first is the grade combination computed
            // from the row. The second is its score looked up in t_rank_2_score under the stored
            // code; it is NULL when no such pair exists.
            const bool rank = rec.FJBJZT == 5 && rankMode;
            rankKind.push_back(rank);
            if (rank) {
                const SqlFragment combination
                    = compileJetExpression(RankPermCode2QueryExpr(rec.FJBJBDS), columns, ExpressionUse::Text).sql;
                f << QStringLiteral(", ") << combination
                  << QStringLiteral(", (SELECT s.score FROM t_rank_2_score s WHERE s.rank_code = ");
                f.bind(rec.FJBJBDS);
                f << QStringLiteral(" AND s.rank = ") << combination << QStringLiteral(")");
            } else if (rec.FJBJZT == 1 || rec.FJBJZT == 2) {
                f << QStringLiteral(", '', ")
                  << compileJetExpression(AddIfNullToExpr(rec.FJBJBDS), columns, ExpressionUse::Value).sql;
            } else if (rec.FJBJZT == 3 || rec.FJBJZT == 4) {
                f << QStringLiteral(", '', iif(")
                  << compileJetExpression(rec.FJBJBDS, columns, ExpressionUse::Condition).sql
                  << QStringLiteral(", 1, 0)");
            } else {
                f << QStringLiteral(", '', 0");
            }
        }
        // The tables are sized before the possible early return, so CheckZy and NextZy can always
        // index them. An entry whose row returns nothing keeps 0 and fails every condition.
        zyhg.assign(size_t(conditions.size()), std::vector<char>(n, 0));
        course.assign(size_t(courses.size()), std::vector<char>(n, 0));
        fjTable.assign(fjRecs.size(), std::vector<TZyytFjBjTjRec>(n));
        // With nothing to compute and the categories already held by the lists, no statement runs.
        if (conditions.isEmpty() && courses.isEmpty() && fjRecs.empty() && fc >= 0)
            return true;
        // The rows as a list (by rowid, so the table is read in its order); an entry's position
        // in the list finds its queue index.
        std::vector<std::pair<qint64, int>> byRow(n);
        for (size_t i = 0; i < n; ++i)
            byRow[i] = { rowids[i], int(i) };
        std::sort(byRow.begin(), byRow.end());
        QByteArray list = "[";
        list.reserve(qsizetype(n) * 8 + 2);
        for (const auto& [rowid, qi] : byRow) {
            if (list.size() > 1)
                list += ',';
            list += QByteArray::number(rowid);
        }
        list += ']';
        f << QStringLiteral(" FROM json_each(");
        f.bind(QString::fromLatin1(list));
        // The join on rowid drops a listed rowid that has no T_TDD row. That examinee's flags stay
        // at 0.
        f << QStringLiteral(") j CROSS JOIN T_TDD ON T_TDD.rowid = j.value");
        std::vector<QSet<QString>> undefined(fjRecs.size());
        Statement st(db, f.sql);
        bindFragmentValues(st, f.values);
        const int nc = int(conditions.size()), nk = int(courses.size());
        while (st.step()) {
            const qint64 at = st.toInt64(0);
            // Keys outside the queue are ignored, so a stray row cannot index past the tables.
            if (at < 0 || at >= qint64(n))
                continue;
            const int pos = byRow[size_t(at)].second;
            TYtKsInfo& e = q.KsQueue[size_t(pos)];
            // Only the adjustment preference reads the accepted categories.
            if (fc < 0 && e.KsItem->ZhiYuanXh <= 0)
                e.ZYTJFC = st.text(1);
            for (int c = 0; c < nc; ++c)
                zyhg[size_t(c)][size_t(pos)] = st.toInt64(2 + c) != 0;
            for (int c = 0; c < nk; ++c)
                course[size_t(c)][size_t(pos)] = st.toInt64(2 + nc + c) != 0;
            for (size_t c = 0; c < fjRecs.size(); ++c) {
                const int col = 2 + nc + nk + 2 * int(c);
                TZyytFjBjTjRec& v = fjTable[c][size_t(pos)];
                if (rankKind[c])
                    v.Rank = st.text(col);
                // For a rank comparison, a NULL score counts as 0 and its combination is kept for
                // the message below. For other kinds the Score is left as it was.
                if (st.isNull(col + 1)) {
                    // An undefined combination scores 0 (as the stored comparison does); the user is told.
                    if (rankKind[c]) {
                        v.Score = 0;
                        undefined[c].insert(v.Rank);
                    }
                    continue;
                }
                bool ok = false;
                // A value that does not convert to a number also leaves Score unchanged.
                const double d = st.value(col + 1).toDouble(&ok);
                if (ok)
                    v.Score = d;
            }
        }
        for (size_t c = 0; c < fjRecs.size(); ++c) {
            if (undefined[c].isEmpty())
                continue;
            QStringList list(undefined[c].begin(), undefined[c].end());
            list.sort();
            // Gives one message per comparison, listing at most 20 undefined combinations in
            // sorted order.
            messages << kComparisonUndefined + QStringLiteral("\r\n(") + fjRecs[c].FJBJBDS + QStringLiteral(": ")
                    + list.mid(0, 20).join(QStringLiteral(", ")) + QStringLiteral(")");
        }
    } catch (const std::exception& e) {
        *error = QStringLiteral("投档单位 %1 的录取条件或附加比较无法计算:\r\n%2")
                     .arg(l.CurrentTDDWTable[size_t(q.TddwId)].TDDWDM.trimmed(), errorText(e));
        return false;
    }
    return true;
}

// Runs the checks in a fixed order: id in range, unit, remaining count, physical restriction,
// condition, and (in rank mode) course. The first check that fails stores its code in `reason`,
// which may be null. Success stores -1.
bool TZYYTDM::CheckZy(const TYtKsInfo& e, int zyId, int* reason) const
{
    auto refuse = [&](int code) {
        if (reason)
            *reason = code;
        return false;
    };
    if (zyId < 0 || zyId >= m_lists.JhRecCount)
        return refuse(kRefusedNoMajor);
    const TJHItem& jh = *m_lists.JhTable[size_t(zyId)];
    if (jh.TDDW != TddwId)
        return refuse(kRefusedOtherUnit);
    // yts holds the remaining pre-delivery count, and AssignKs lowers it. A major therefore turns
    // full while examinees are committed, and a major of another unit has 0 here.
    if (size_t(zyId) >= d->yts.size() || d->yts[size_t(zyId)] <= 0)
        return refuse(kRefusedFull);
    const size_t qi = size_t(e.YTKSIndex);
    // Only examinees flagged as restricted, or beyond the flags, are tested against the major's
    // list. std::binary_search requires TjSxDmList to be sorted ascending.
    if (qi >= d->restricted.size() || d->restricted[qi]) {
        const TKSItem& ks = *e.KsItem;
        for (int slot = 1; slot <= 6; ++slot) {
            const QString& code = ks.TjSxDm[size_t(slot)];
            if (!isBlank(code) && std::binary_search(jh.TjSxDmList.cbegin(), jh.TjSxDmList.cend(), code))
                return refuse(kRefusedPhysical);
        }
    }
    // -2 refuses the major (another unit or beyond the table). -1 passes. Otherwise the flag of
    // the condition's column for this queue position decides.
    const int x = size_t(zyId) < d->xztjIndex.size() ? d->xztjIndex[size_t(zyId)] : -2;
    if (x == -2 || (x >= 0 && !d->zyhg[size_t(x)][size_t(e.YTKSIndex)]))
        return refuse(kRefusedCondition);
    if (d->rankMode) {
        const int c = size_t(zyId) < d->courseIndex.size() ? d->courseIndex[size_t(zyId)] : -2;
        if (c == -2 || (c >= 0 && !d->course[size_t(c)][size_t(e.YTKSIndex)]))
            return refuse(kRefusedCourse);
    }
    if (reason)
        *reason = -1;
    return true;
}

} // namespace zelmar
