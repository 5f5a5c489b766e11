/*
 * Records, for each examinee a major-assignment run writes back, the tries that did not place him,
 * and later rebuilds a readable explanation of one examinee from those records and the track's
 * present data. On the write side, writePassedOver first makes sure the reasons table exists,
 * because PassedOverWriter prepares its statements against it in the constructor. It then turns
 * the run's passed-over entries into rows and has the writer replace each examinee's rows. On the
 * read side, ExplainExaminee loads the examinee's T_TDD row and merges the stored reasons into his
 * preference slots. It then adds major names, counts and equivalent scores, and lines() renders
 * the result as text.
 */
#include "rules/assignment_reasons.h"

#include "common/codes.h"
#include "common/states.h"
#include "rules/major_assignment_internal.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"

#include <map>

namespace zelmar {

QString WhyNotText(int reason)
{
    // The four run-level codes get their own text here; every other code is handed to
    // ZyRefusalText.
    switch (reason) {
    case kWhyExamFailed:
        return QStringLiteral("体检不合格");
    case kWhyNoBaseline:
        return QStringLiteral("无基准成绩");
    case kWhyNoAdjustment:
        return QStringLiteral("不服从调剂");
    case kWhyNoAdjustmentMajor:
        return QStringLiteral("无合适调剂专业");
    default:
        return ZyRefusalText(reason);
    }
}

void ensureAssignmentReasonsTable(Database& univ)
{
    // Creation is skipped when the table already exists, so this can be called before every write;
    // the table and its index are committed together in one transaction.
    if (univ.hasTable(kAssignmentReasonsTable))
        return;
    Transaction transaction(univ);
    univ.exec(QStringLiteral("CREATE TABLE t_assignment_reasons (\n"
                             "  PCDM BINARY TEXT(2) NOT NULL,\n  KLDM BINARY TEXT(2) NOT NULL,\n"
                             "  JHXZ BINARY TEXT(2) NOT NULL,\n  KSH %1 NOT NULL,\n"
                             "  seq INTEGER NOT NULL,\n  ZYXH INTEGER NOT NULL,\n  TDDW BINARY TEXT(6),\n"
                             "  ZYDH BINARY TEXT(4),\n  reason INTEGER NOT NULL,\n"
                             "  condition TEXT(254) COLLATE NOCASE,\n  run_at DATETIME REAL NOT NULL)")
                  .arg(examineeKeyType()));
    // Explanations look up reasons by KSH, so this index keeps that lookup from scanning every
    // run's rows.
    univ.exec(QStringLiteral("CREATE INDEX IX_t_assignment_reasons_KSH ON t_assignment_reasons (KSH)"));
    transaction.commit();
}

// The timestamp is taken once, so every row this writer inserts carries the same run_at, and both
// statements are prepared once and rebound for each examinee.
PassedOverWriter::PassedOverWriter(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
    : m_pcdm(pcdm)
    , m_kldm(kldm)
    , m_jhxz(jhxz)
    , m_time(oleDayFromDateTime(QDateTime::currentDateTime()))
    , m_delete(univ,
          QStringLiteral("DELETE FROM t_assignment_reasons WHERE KSH = ?1 AND PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4"))
    , m_insert(univ,
          QStringLiteral("INSERT INTO t_assignment_reasons (PCDM, KLDM, JHXZ, KSH, seq, ZYXH, TDDW, ZYDH, reason, "
                         "condition, run_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"))
{
}

void PassedOverWriter::write(const QString& ksh, const std::vector<PassedOverRow>& rows)
{
    // Deleting before inserting makes a write a replacement; an empty rows vector just clears the
    // examinee's earlier reasons for this track.
    m_delete.bindText(1, ksh);
    m_delete.bindText(2, m_pcdm);
    m_delete.bindText(3, m_kldm);
    m_delete.bindText(4, m_jhxz);
    m_delete.exec();
    for (size_t i = 0; i < rows.size(); ++i) {
        const PassedOverRow& r = rows[i];
        m_insert.bindText(1, m_pcdm);
        m_insert.bindText(2, m_kldm);
        m_insert.bindText(3, m_jhxz);
        m_insert.bindText(4, ksh);
        // seq is the row's index in the vector, so reading back ORDER BY seq restores the order in
        // which the run recorded the reasons.
        m_insert.bindInt64(5, qint64(i));
        m_insert.bindInt64(6, r.Position);
        m_insert.bindText(7, r.Tddw);
        m_insert.bindText(8, r.Zydh);
        m_insert.bindInt64(9, r.Reason);
        m_insert.bindText(10, r.Condition);
        m_insert.bindDouble(11, m_time);
        m_insert.exec();
    }
}

void TZYYTDM::Impl::writePassedOver(Database& db)
{
    TrackLists& l = q.m_lists;
    TMainDM& main = q.m_main;
    ensureAssignmentReasonsTable(db);
    PassedOverWriter writer(db, main.CurrentPCDM, main.CurrentKLDM, main.CurrentJHXZ);
    std::vector<PassedOverRow> rows;
    // Each result in pass yields one examinee; rows is reused and cleared, so each write gets only
    // that examinee's passed-over entries.
    for (const ZyytResultRec& r : pass) {
        rows.clear();
        passedOver.forEach(r.Q, [&](const ZyytPassedOver& p) {
            PassedOverRow& row = rows.emplace_back();
            row.Position = p.Position;
            row.Reason = p.Reason;
            // A ZyId outside the plan table leaves Tddw and Zydh empty, which marks a reason of
            // the run itself rather than of a major.
            if (p.ZyId >= 0 && p.ZyId < l.JhRecCount) {
                const TJHItem& jh = *l.JhTable[size_t(p.ZyId)];
                // A negative TDDW index on the plan item leaves the unit code empty instead of
                // indexing the unit table.
                row.Tddw = jh.TDDW >= 0 ? l.CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM : QString();
                row.Zydh = jh.ZYDH;
                // Condition text is stored only for a condition refusal whose plan item has an MB,
                // or for an elective-course refusal; other reasons keep it empty.
                if (p.Reason == kRefusedCondition && jh.MB)
                    row.Condition = jh.MB->XZTJBDS;
                else if (p.Reason == kRefusedCourse)
                    row.Condition = jh.NotAllowedCourseExpr;
            }
        });
        writer.write(q.KsQueue[size_t(r.Q)].KsItem->Ksh, rows);
    }
}

// ---- explanation ---------------------------------------------------------------------------

namespace {

QString majorKey(const QString& tddw, const QString& zydh)
{
    return tddw + QLatin1Char('/') + zydh;
}

// The open track's lists hold every major's examinees: counting there spares the walk over the
// whole examinee table that the database needs without an index on the placed major.
void countFromLists(const TrackLists& lists, ExamineeExplanation& x)
{
    // Slots without a major code are skipped, as are majors that GetCurrentTDDWId or GetZyId
    // cannot resolve; a skipped slot keeps Rank 0 until the caller sets it to 1.
    for (PreferenceExplanation& p : x.Preferences) {
        if (p.Zydh.isEmpty())
            continue;
        const int unit = lists.GetCurrentTDDWId(p.Tddw);
        const int zy = unit < 0 ? -1 : lists.GetZyId(unit, p.Zydh);
        if (zy < 0)
            continue;
        if (p.Zymc.isEmpty())
            p.Zymc = lists.JhTable[size_t(zy)]->Zymc;
        int count = 0, ahead = 0;
        std::optional<double> lowest;
        for (const TKSItem* ks : lists.JhTable[size_t(zy)]->KsList) {
            if (ks->KsZt != stateNumber(ExamineeState::PreAdmitted)
                && ks->KsZt != stateNumber(ExamineeState::WithMember)
                && ks->KsZt != stateNumber(ExamineeState::Admitted))
                continue;
            ++count;
            // An examinee with no usable score is counted in MajorCount but is neither ranked
            // above him nor taken as the lowest score.
            if (ks->ZyytJzCj <= kMissingScore)
                continue;
            if (ks->ZyytJzCj > x.Baseline)
                ++ahead;
            lowest = lowest ? std::min(*lowest, ks->ZyytJzCj) : ks->ZyytJzCj;
        }
        p.MajorCount = count;
        // Example: placed scores 600, 590 and 580 with a baseline of 595 give count 3, ahead 1,
        // Rank 2 and LastAdmittedScore 580.
        p.Rank = ahead + 1;
        p.LastAdmittedScore = lowest;
    }
}

QString scoreText(double v)
{
    // Two decimals, then trailing zeros and a bare point are removed: 595.50 becomes "595.5" and
    // 600.00 becomes "600".
    return QString::number(v, 'f', 2).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

} // namespace

ExamineeExplanation ExplainExaminee(Database& univ, TMBDataModule* templates, const QString& pcdm, const QString& kldm,
    const QString& jhxz, const QString& ksh, const TrackLists* lists)
{
    ExamineeExplanation x;
    const QVariantList track { pcdm, kldm, jhxz };
    QStringList slotColumns;
    // Builds "TDDWDM1, ZYDH1, ..., TDDWDM6, ZYDH6", which fills result columns 10 through 21 after
    // the ten fixed columns.
    for (int n = 1; n <= 6; ++n)
        slotColumns << QStringLiteral("TDDWDM%1, ZYDH%1").arg(n);
    Statement row(univ,
        QStringLiteral("SELECT KSH, XM, KSZT, DQTDDW, LQZY, TDYYDM, BZ, ZYYTJZCJ, TDZY, TDDW, %1 FROM T_TDD "
                       "WHERE KSH = ?1 AND PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4")
            .arg(slotColumns.join(QStringLiteral(", "))));
    row.bindText(1, ksh.trimmed());
    row.bindText(2, pcdm);
    row.bindText(3, kldm);
    row.bindText(4, jhxz);
    // No row for this examinee on this track returns x with Found false and nothing else filled
    // in.
    if (!row.step())
        return x;
    x.Found = true;
    x.Ksh = row.text(0);
    x.Xm = row.text(1);
    x.Kszt = row.text(2);
    x.Dqtddw = row.text(3);
    x.Lqzy = row.text(4);
    x.Tdyydm = row.text(5);
    x.Bz = row.text(6);
    // A NULL score, or one at or below kMissingScore, counts as no baseline, and Baseline is then
    // 0.
    x.HasBaseline = !row.isNull(7) && row.toDouble(7) > kMissingScore;
    x.Baseline = x.HasBaseline ? row.toDouble(7) : 0;
    x.ZhiYuanXh = Base36Digit(row.text(8));
    const QString ownUnit = row.text(9);
    for (int n = 1; n <= 6; ++n) {
        // Slot n reads columns 10+2(n-1) and 11+2(n-1); slot 3, for example, reads columns 14 and
        // 15.
        const QString tddw = row.text(10 + 2 * (n - 1)), zydh = row.text(11 + 2 * (n - 1));
        if (zydh.trimmed().isEmpty())
            continue;
        PreferenceExplanation p;
        p.Position = n;
        p.Tddw = tddw;
        p.Zydh = zydh;
        x.Preferences.push_back(p);
    }
    // Ends the examinee query here; only the values already copied out are used below.
    row = Statement();

    // The reasons of the last run that wrote him.
    if (univ.hasTable(kAssignmentReasonsTable)) {
        Statement st(univ,
            QStringLiteral("SELECT ZYXH, TDDW, ZYDH, reason, condition, run_at FROM t_assignment_reasons "
                           "WHERE KSH = ?1 AND PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4 ORDER BY seq"));
        st.bindText(1, x.Ksh);
        st.bindText(2, pcdm);
        st.bindText(3, kldm);
        st.bindText(4, jhxz);
        while (st.step()) {
            PassedOverRow r;
            r.Position = int(st.toInt64(0));
            r.Tddw = st.text(1);
            r.Zydh = st.text(2);
            r.Reason = int(st.toInt64(3));
            r.Condition = st.text(4);
            x.RunAt = dateTimeFromOleDay(st.toDouble(5));
            // A stored reason joins the slot with the same position, unit and major; otherwise it
            // opens a new entry, such as one for a run-level reason with an empty major.
            auto it = std::find_if(x.Preferences.begin(), x.Preferences.end(), [&](const PreferenceExplanation& p) {
                return p.Position == r.Position && p.Tddw == r.Tddw && p.Zydh == r.Zydh;
            });
            if (it == x.Preferences.end()) {
                PreferenceExplanation p;
                p.Position = r.Position;
                p.Tddw = r.Tddw;
                p.Zydh = r.Zydh;
                x.Preferences.push_back(p);
                it = std::prev(x.Preferences.end());
            }
            it->Reasons.push_back(r);
        }
    }
    const bool placed = is(x.Kszt, ExamineeState::PreAdmitted) || is(x.Kszt, ExamineeState::WithMember)
        || is(x.Kszt, ExamineeState::Admitted);
    bool presentListed = false;
    for (PreferenceExplanation& p : x.Preferences) {
        // A slot counts as his present major only when he is in a placed state and the slot's unit
        // and major equal DQTDDW and LQZY.
        p.AdmittedHere = placed && !p.Zydh.isEmpty() && p.Tddw == x.Dqtddw && p.Zydh == x.Lqzy;
        presentListed = presentListed || p.AdmittedHere;
    }
    // A placed examinee whose present major is in none of his slots gets an adjustment entry, so
    // the explanation always shows where he sits.
    if (placed && !presentListed) {
        PreferenceExplanation p;
        p.Position = kAdjustmentPosition;
        p.Tddw = x.Dqtddw;
        p.Zydh = x.Lqzy;
        p.AdmittedHere = true;
        x.Preferences.push_back(p);
    }

    // The majors' names and their examinees now: one pass over the track's placed examinees.
    std::map<QString, PreferenceExplanation*> byMajor;
    // Keys are "unit/major"; if two entries share a major, the later pointer wins and only that
    // entry gets the name and counts. The pointers stay valid because Preferences grows no
    // further.
    for (PreferenceExplanation& p : x.Preferences) {
        if (!p.Zydh.isEmpty())
            byMajor[majorKey(p.Tddw, p.Zydh)] = &p;
    }
    {
        Statement names(
            univ, QStringLiteral("SELECT TDDW, ZYDH, ZYMC FROM T_JHK WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
        for (int i = 0; i < 3; ++i)
            names.bind(i + 1, track[i]);
        while (names.step()) {
            const auto it = byMajor.find(majorKey(names.text(0), names.text(1)));
            if (it != byMajor.end())
                it->second->Zymc = names.text(2);
        }
    }
    // The in-memory lists are used only when they are open on exactly this pcdm, kldm and jhxz.
    const bool listsOfThisTrack = lists && lists->IsOpen() && lists->Main().CurrentPCDM == pcdm
        && lists->Main().CurrentKLDM == kldm && lists->Main().CurrentJHXZ == jhxz;
    if (listsOfThisTrack)
        countFromLists(*lists, x);
    else if (!byMajor.empty()) {
        // One major at a time through IX_T_TDD_MAJOR: a few hundred rows each, never the track.
        Statement counts(univ,
            QStringLiteral("SELECT count(*), sum(ZYYTJZCJ > ?6), min(ZYYTJZCJ) FROM T_TDD "
                           "WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 AND DQTDDW = ?4 AND LQZY = ?5 "
                           "AND KSZT IN (%1, %2, %3)")
                .arg(sql(ExamineeState::PreAdmitted), sql(ExamineeState::WithMember), sql(ExamineeState::Admitted)));
        for (const auto& [key, preference] : byMajor) {
            counts.reset();
            for (int i = 0; i < 3; ++i)
                counts.bind(i + 1, track[i]);
            counts.bindText(4, preference->Tddw);
            counts.bindText(5, preference->Zydh);
            counts.bindDouble(6, x.Baseline);
            if (!counts.step())
                continue;
            PreferenceExplanation& p = *preference;
            p.MajorCount = int(counts.toInt64(0));
            // The sum of the comparison counts the placed examinees scoring above his baseline,
            // and one is added for his own place.
            p.Rank = int(counts.toInt64(1)) + 1;
            if (!counts.isNull(2))
                p.LastAdmittedScore = counts.toDouble(2);
        }
    }
    // Entries that got no counts, such as run-level reasons or unresolved majors, are shown as
    // rank 1.
    for (PreferenceExplanation& p : x.Preferences)
        if (p.Rank == 0)
            p.Rank = 1;

    // Equivalent scores under the own unit's template.
    std::unique_ptr<TTDDWCSMB> unitTemplate;
    // The template is chosen by the examinee's own unit (TDDW); without template data or a
    // template code, the equivalent score is just his baseline.
    if (templates) {
        const QString mbh = univ.scalar(QStringLiteral("SELECT CSMBH FROM T_TDDW WHERE PCDM = ?1 AND KLDM = ?2 AND "
                                                       "JHXZ = ?3 AND TDDWDM = ?4"),
                                    { pcdm, kldm, jhxz, ownUnit })
                                .toString();
        if (!mbh.isEmpty())
            unitTemplate = templates->ReadTddwCSMB(mbh);
    }
    for (PreferenceExplanation& p : x.Preferences)
        p.EquivalentScore = unitTemplate ? unitTemplate->CalcDxCj(x.ZhiYuanXh, p.Position, x.Baseline) : x.Baseline;
    return x;
}

QStringList ExamineeExplanation::lines() const
{
    QStringList out;
    // An examinee who was not found gives no lines at all.
    if (!Found)
        return out;
    out << QStringLiteral("%1 %2  状态 %3  预录 %4/%5  基准成绩 %6")
               .arg(Ksh, Xm, Kszt, Dqtddw.trimmed(), Lqzy, HasBaseline ? scoreText(Baseline) : QStringLiteral("无"));
    // The withdrawal line appears only when a reason code or a note is present.
    if (!Tdyydm.trimmed().isEmpty() || !Bz.isEmpty())
        out << QStringLiteral("退档原因 %1  备注 %2").arg(Tdyydm.trimmed(), Bz);
    out << (RunAt
            ? QStringLiteral("自动分配专业 %1 的记录:").arg(RunAt->toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
            : QStringLiteral("自动分配专业没有跳过该考生的记录"));
    for (const PreferenceExplanation& p : Preferences) {
        // Slots 1..kLastPreference are labelled by number, the adjustment position has its own
        // label, and any other position, such as 0, gets the third label.
        const QString where = p.Position >= 1 && p.Position <= kLastPreference
            ? QStringLiteral("专业%1").arg(p.Position)
            : (p.Position == kAdjustmentPosition ? QStringLiteral("调剂") : QStringLiteral("投档"));
        QString line = where;
        // Ranking and score details are added only for entries with a major code; run-level
        // entries show just their label and reasons.
        if (!p.Zydh.isEmpty()) {
            line += QStringLiteral(" %1-%2 %3  排名 %4/%5  等效成绩 %6  末位成绩 %7")
                        .arg(p.Tddw.trimmed(), p.Zydh, p.Zymc)
                        .arg(p.Rank)
                        .arg(p.MajorCount)
                        .arg(scoreText(p.EquivalentScore),
                            p.LastAdmittedScore ? scoreText(*p.LastAdmittedScore) : QStringLiteral("-"));
        }
        if (p.AdmittedHere)
            line += QStringLiteral("  [预录于此]");
        // Every stored reason is appended to the same line, each with its condition text in
        // parentheses when there is one.
        for (const PassedOverRow& r : p.Reasons) {
            line += QStringLiteral("  未录: ") + WhyNotText(r.Reason);
            if (!r.Condition.isEmpty())
                line += QStringLiteral(" (") + r.Condition + QLatin1Char(')');
        }
        out << line;
    }
    return out;
}

} // namespace zelmar
