// The dry run of the automatic assignment on generated tracks: it writes nothing (rows, journal
// and reasons as before) and tells exactly what the real run afterwards does with the same
// decisions, ties included.

#include "assign_fixture.h"
#include "rules/assignment_dry_run.h"

#include <random>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Ties take the first of the tied examinees in the list; nothing else asks here.
ZyytDecision decide(const ZyytPause& pause)
{
    // Any pause other than SelectKs is cancelled. For SelectKs the first CheckCount entries are
    // checked, capped at the entry count: 5 entries with CheckCount 2 give
    // true,true,false,false,false, and 3 entries with CheckCount 7 check all three.
    ZyytDecision d;
    if (pause.Kind != ZyytPauseKind::SelectKs) {
        d.Action = ZyytDecisionAction::Cancel;
        return d;
    }
    d.Checked.assign(pause.Entries.size(), false);
    for (int i = 0; i < pause.CheckCount && i < int(pause.Entries.size()); ++i)
        d.Checked[size_t(i)] = true;
    return d;
}

// The loop stops after 1000 pauses, so a run that keeps asking fails the Done expectation instead
// of hanging. The pause count it returns lets the dry and real runs be compared.
int runAnswering(TZYYTDM& zyyt, const std::vector<bool>& units)
{
    ZyytRunResult r = zyyt.Execute(units);
    int pauses = 0;
    while (r.Status == ZyytStatus::NeedsDecision && pauses < 1000) {
        ++pauses;
        r = zyyt.Resume(decide(zyyt.Pause()));
    }
    EXPECT_EQ(r.Status, ZyytStatus::Done);
    return pauses;
}

// Every examinee row's admission columns, the journal's length and the reasons kept.
QString databaseState(Database& db)
{
    // Rows are ordered by KSH and joined into one string, so two snapshots of the same data
    // compare equal as text. The reasons count is added only when that table exists.
    QStringList out;
    Statement st(
        db, QStringLiteral("SELECT KSH, KSZT, DQTDDW, LQZY, YTZY, TDYYDM, BZ, ZYYTFJCJ FROM T_TDD ORDER BY KSH"));
    while (st.step()) {
        QStringList row;
        for (int c = 0; c < 8; ++c)
            row << st.text(c);
        out << row.join(QLatin1Char('|'));
    }
    out << db.scalar(QStringLiteral("SELECT count(*) FROM t_change_journal")).toString();
    out << db.scalar(QStringLiteral("SELECT count(*) FROM T_JHK WHERE YTCES <> 0 OR YXXH IS NOT NULL")).toString();
    if (db.hasTable(QStringLiteral("t_assignment_reasons")))
        out << db.scalar(QStringLiteral("SELECT count(*) FROM t_assignment_reasons")).toString();
    return out.join(QLatin1Char('\n'));
}

class AssignDryRun : public ::testing::TestWithParam<unsigned> { };

TEST_P(AssignDryRun, WritesNothingAndEqualsTheRealRunAfterIt)
{
    // The seed alone fixes every generated number, so each instance builds the same track on every
    // run.
    std::mt19937 random(GetParam());
    AssignTrack t({ QStringLiteral("001"), QStringLiteral("002") });
    // Each unit gets majors 01 to 04, each with 1 to 6 places.
    for (const char* unit : { "001", "002" }) {
        for (int m = 1; m <= 4; ++m)
            t.major(
                QString::fromLatin1(unit), QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')), int(random() % 6) + 1);
    }
    // The 120 examinees alternate between units, odd i going to 001. Each has three majors drawn
    // from 01–04, so repeats can occur. About one in three refuses adjustment, since random() % 3
    // == 0 sets adjust false.
    for (int i = 0; i < 120; ++i) {
        const QString unit = i % 2 ? QStringLiteral("001") : QStringLiteral("002");
        QStringList majors;
        for (int s = 0; s < 3; ++s)
            majors << QStringLiteral("%1").arg(int(random() % 4) + 1, 2, 10, QLatin1Char('0'));
        AssignPerson p = person("", 500 + double(random() % 25), majors); // many ties
        p.ksh = QStringLiteral("K%1").arg(i, 3, 10, QLatin1Char('0'));
        p.unit = unit;
        p.adjust = random() % 3 != 0;
        t.add(p);
    }
    ASSERT_TRUE(t.open());
    const std::vector<bool> units = t.allUnits();
    Database& db = t.dm.UnivConn();
    // This snapshot is taken before the dry run, and both runs are checked against it.
    const QString before = databaseState(db);

    DryRunResult dry;
    int dryPauses = 0;
    {
        AssignmentDryRun run(t.dm, t.lists);
        dryPauses = runAnswering(t.zyyt, units);
        dry = run.Difference();
        run.Finish(false);
    }
    EXPECT_EQ(databaseState(db), before);
    EXPECT_FALSE(db.inTransaction());
    EXPECT_GT(dry.Changes.size(), 100u);
    EXPECT_FALSE(dry.Majors.empty());

    // Memory follows the database again, then the real run with the same answers.
    ASSERT_TRUE(t.open());
    // Remember captures lists before the real run, and Compare builds a DryRunResult of the same
    // shape after it, so == can compare it with the dry result.
    const AssignmentDryRun::State state = AssignmentDryRun::Remember(t.lists);
    const int realPauses = runAnswering(t.zyyt, units);
    const DryRunResult real = AssignmentDryRun::Compare(t.lists, state);
    EXPECT_EQ(realPauses, dryPauses);
    EXPECT_TRUE(real == dry) << "dry " << dry.Changes.size() << " real " << real.Changes.size();
    EXPECT_NE(databaseState(db), before);
}

INSTANTIATE_TEST_SUITE_P(GeneratedTracks, AssignDryRun, ::testing::Values(1u, 7u, 42u));

// One major with one place and two applicants scoring 600 and 590: only K1's expected line names
// the major.
TEST(AssignDryRunLines, TellExamineesAndMajors)
{
    AssignTrack t;
    t.major(QStringLiteral("001"), QStringLiteral("01"), 1);
    t.add(person("K1", 600, { "01" }));
    t.add(person("K2", 590, { "01" }));
    ASSERT_TRUE(t.open());
    AssignmentDryRun run(t.dm, t.lists);
    ASSERT_EQ(t.zyyt.Execute(t.allUnits()).Status, ZyytStatus::Done);
    const DryRunResult r = run.Difference();
    run.Finish(false);
    const QStringList lines = run.Lines(r);
    EXPECT_EQ(lines.value(0), QStringLiteral("预演: 2 个考生将改变"));
    EXPECT_EQ(lines.value(2), QStringLiteral("K1\t考生K1\t未定\t001-01 专业01"));
    EXPECT_EQ(lines.value(3), QStringLiteral("K2\t考生K2\t未定\t退档"));
    EXPECT_TRUE(lines.contains(QStringLiteral("001-01 专业01\t1\t0\t1")));
    // After Finish(false), K1's row still holds its inserted values: KSZT "0" and LQZY " ?" from
    // the AssignPerson defaults, and TDYYDM "  " from add, so result gives "0" + " " + " ?" + " "
    // + "  " = "0  ?   ".
    EXPECT_EQ(t.result("K1"), QStringLiteral("0  ?   "));
}

} // namespace
