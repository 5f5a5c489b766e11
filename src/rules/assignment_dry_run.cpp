/*
 * Runs the dry run. The constructor records each examinee's state and admitted major and each
 * major's examinee count, then opens a transaction on the university connection. Finish, or the
 * destructor when Finish was not called, rolls that transaction back. Difference compares the
 * lists as they are now with the recorded state through the static Compare, which a real run can
 * also use with its own Remember. Lines turns the result into text.
 */
#include "rules/assignment_dry_run.h"

#include "common/database.h"

namespace zelmar {

AssignmentDryRun::AssignmentDryRun(TMainDM& main, TrackLists& lists)
    : m_main(main)
    , m_lists(lists)
    , m_before(Remember(lists))
{
    Database& db = m_main.UnivConn();
    // The transaction is opened only outside another one; otherwise the constructor throws before
    // any write is held.
    if (db.inTransaction())
        throw DatabaseError(QStringLiteral("预演不能在另一个事务中进行"));
    db.begin();
}

AssignmentDryRun::~AssignmentDryRun()
{
    if (!m_finished) {
        // Rollback errors are swallowed, because an exception leaving a destructor would terminate
        // the program.
        try {
            m_main.UnivConn().rollback();
        } catch (...) {
        }
    }
}

AssignmentDryRun::State AssignmentDryRun::Remember(const TrackLists& lists)
{
    State s;
    s.KsZt.reserve(lists.KsTable.size());
    s.LqZyId.reserve(lists.KsTable.size());
    for (const TKSItem& ks : lists.KsTable) {
        s.KsZt.push_back(ks.KsZt);
        s.LqZyId.push_back(ks.LqZyId);
    }
    for (const auto& jh : lists.JhTable)
        s.Counts.push_back(int(jh->KsList.size()));
    return s;
}

DryRunResult AssignmentDryRun::Compare(const TrackLists& lists, const State& before)
{
    DryRunResult r;
    // Walking KshLookupList gives Changes that list's order. Ids past the recorded state are
    // skipped.
    for (int id : lists.KshLookupList) {
        const TKSItem& ks = lists.KsTable[size_t(id)];
        if (size_t(id) >= before.KsZt.size())
            continue;
        if (ks.KsZt != before.KsZt[size_t(id)] || ks.LqZyId != before.LqZyId[size_t(id)])
            r.Changes.push_back(
                { ks.Ksh, ks.Xm, before.KsZt[size_t(id)], ks.KsZt, before.LqZyId[size_t(id)], ks.LqZyId });
    }
    // Counts are compared only up to the shorter of the two tables.
    for (size_t id = 0; id < lists.JhTable.size() && id < before.Counts.size(); ++id) {
        const int now = int(lists.JhTable[id]->KsList.size());
        if (now != before.Counts[id])
            r.Majors.push_back({ int(id), before.Counts[id], now });
    }
    return r;
}

DryRunResult AssignmentDryRun::Difference() const
{
    return Compare(m_lists, m_before);
}

void AssignmentDryRun::Finish(bool reloadLists)
{
    if (m_finished)
        return;
    // The flag is set before the rollback, so a rollback that throws is not tried again by the
    // destructor.
    m_finished = true;
    m_main.UnivConn().rollback();
    if (reloadLists)
        m_lists.OpenTDD();
}

QString AssignmentDryRun::MajorText(int zyId) const
{
    // The id just past the plan is the return id. Any other id out of range, including -1, prints
    // as undecided.
    if (zyId == m_lists.JhRecCount)
        return QStringLiteral("退档");
    if (zyId < 0 || zyId >= m_lists.JhRecCount)
        return QStringLiteral("未定");
    const TJHItem& jh = *m_lists.JhTable[size_t(zyId)];
    return jh.GetTDDW_ZYDH() + QLatin1Char(' ') + jh.Zymc;
}

QStringList AssignmentDryRun::Lines(const DryRunResult& result) const
{
    QStringList out;
    out << QStringLiteral("预演: %1 个考生将改变").arg(result.Changes.size());
    out << QStringLiteral("考生号\t姓名\t原专业\t新专业");
    for (const DryRunChange& c : result.Changes)
        out << c.Ksh + QLatin1Char('\t') + c.Xm + QLatin1Char('\t') + MajorText(c.OldZyId) + QLatin1Char('\t')
                + MajorText(c.NewZyId);
    out << QStringLiteral("专业\t计划数\t原人数\t新人数");
    for (const DryRunMajorCount& m : result.Majors) {
        const TJHItem& jh = *m_lists.JhTable[size_t(m.ZyId)];
        // A pseudo major shows an empty plan count.
        out << MajorText(m.ZyId) + QLatin1Char('\t') + (jh.IsPseudo() ? QString() : QString::number(jh.Jhs()))
                + QLatin1Char('\t') + QString::number(m.Before) + QLatin1Char('\t') + QString::number(m.After);
    }
    return out;
}

} // namespace zelmar
