// Why the automatic assignment passed examinees over: one examinee per reason, the reasons kept
// per try beside the note, replaced by the next run, and explained with the track as it is now.

#include "../support/query_plan_watch.h"
#include "assign_fixture.h"
#include "rules/assignment_reasons.h"
#include "rules/examinee_history.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class AssignReasons : public ::testing::Test {
protected:
    // Majors 001/01 (two places, tjsx "A"), 001/02 (two), 001/03 (one) and 002/01 (one); each
    // examinee is built so that one reason stops him.
    AssignReasons()
        : t({ QStringLiteral("001"), QStringLiteral("002") })
    {
        AssignMajor m01;
        m01.unit = QStringLiteral("001");
        m01.code = QStringLiteral("01");
        m01.jhs = 2;
        m01.tjsx = QStringLiteral("A");
        t.major(m01);
        t.major(QStringLiteral("001"), QStringLiteral("02"), 2);
        t.major(QStringLiteral("001"), QStringLiteral("03"), 1);
        t.major(QStringLiteral("002"), QStringLiteral("01"), 1);
        t.add(person("K7", 650, { "03" }));
        t.add(person("K6", 640, { "03", "01" }));
        AssignPerson restricted = person("K3", 630, { "01", "03" });
        // Same value as 01's tjsx; the run refuses K3 major 01 with kRefusedPhysical.
        restricted.restriction = QStringLiteral("A");
        t.add(restricted);
        t.add(person("K4", 620, { "02" }));
        // K5 chooses only a major of unit 002, which this run leaves out.
        t.add(person("K5", 610, { "002/01" }));
        AssignPerson stubborn = person("K8", 600, { "03" });
        // With adjustment off, K8 is returned once 03 is full.
        stubborn.adjust = false;
        t.add(stubborn);
        AssignPerson failed = person("K1", 590, { "01" });
        failed.examFailed = true;
        t.add(failed);
        // K2 has no baseline and is refused before any choice.
        t.add(person("K2", NAN, { "01" }));
    }
    bool run()
    {
        if (!t.open())
            return false;
        // Set after open(); K4's only choice, 02, fails this condition, and its quotes are what
        // the detail-page test checks for escaping.
        t.majorTemplate("001", "02").XZTJBDS = QStringLiteral("XBDM = \"2\"");
        // Only unit 001 runs.
        return t.zyyt.Execute({ true, false }).Status == ZyytStatus::Done;
    }
    // "position/major/reason" of every try that passed him over, in order.
    QString reasons(const char* ksh)
    {
        // One row per try in seq order; position 0 is a refusal before any choice and 7 the
        // adjustment, as the expectations show, e.g. K4 gives "1/02/<reason> XBDM = "2"".
        Statement st(t.dm.UnivConn(),
            QStringLiteral("SELECT ZYXH, trim(ZYDH), reason, condition FROM t_assignment_reasons WHERE KSH = ?1 "
                           "ORDER BY seq"));
        st.bindText(1, QString::fromLatin1(ksh));
        QStringList out;
        while (st.step())
            out << QStringLiteral("%1/%2/%3%4")
                       .arg(st.toInt64(0))
                       .arg(st.text(1))
                       .arg(st.toInt64(2))
                       .arg(st.text(3).isEmpty() ? QString() : QLatin1Char(' ') + st.text(3));
        return out.join(QLatin1Char(' '));
    }
    AssignTrack t;
};

TEST_F(AssignReasons, EveryReasonIsKeptPerTry)
{
    ASSERT_TRUE(run());
    EXPECT_EQ(t.result("K7"), QStringLiteral("1 03   "));
    EXPECT_EQ(reasons("K7"), QString()); // his first choice: nothing to explain
    // K7's 650 fills 03's single place, so K6's first choice is refused as full and he lands in
    // 01.
    EXPECT_EQ(reasons("K6"), QStringLiteral("1/03/%1").arg(kRefusedFull));
    EXPECT_EQ(t.result("K6"), QStringLiteral("1 01   "));
    // K3 is refused 01 by his restriction, finds 03 full, and the adjustment finds no major.
    EXPECT_EQ(reasons("K3"),
        QStringLiteral("1/01/%1 2/03/%2 7//%3").arg(kRefusedPhysical).arg(kRefusedFull).arg(kWhyNoAdjustmentMajor));
    EXPECT_EQ(reasons("K4"), QStringLiteral("1/02/%1 XBDM = \"2\"").arg(kRefusedCondition));
    EXPECT_TRUE(reasons("K5").startsWith(QStringLiteral("1/01/%1 ").arg(kRefusedOtherUnit)))
        << reasons("K5").toStdString();
    EXPECT_EQ(reasons("K8"), QStringLiteral("1/03/%1 7//%2").arg(kRefusedFull).arg(kWhyNoAdjustment));
    EXPECT_EQ(reasons("K1"), QStringLiteral("0//%1").arg(kWhyExamFailed));
    EXPECT_EQ(reasons("K2"), QStringLiteral("0//%1").arg(kWhyNoBaseline));
    EXPECT_EQ(WhyNotText(kWhyNoAdjustment), QStringLiteral("不服从调剂"));
    EXPECT_EQ(WhyNotText(kRefusedCondition), QStringLiteral("录取条件受限"));

    // A later run replaces an examinee's reasons instead of adding to them.
    const qint64 rows
        = t.dm.UnivConn().scalar(QStringLiteral("SELECT count(*) FROM t_assignment_reasons")).toLongLong();
    // All eight examinees are cleared, so the second run redoes everyone and must leave as many
    // reason rows as before.
    ASSERT_EQ(t.zyyt.ExecuteClearAllZy({ true, false }), 8);
    ASSERT_EQ(t.zyyt.Execute({ true, false }).Status, ZyytStatus::Done);
    EXPECT_EQ(t.dm.UnivConn().scalar(QStringLiteral("SELECT count(*) FROM t_assignment_reasons")).toLongLong(), rows);
}

TEST_F(AssignReasons, ExplanationGivesRankAndLastAdmittedScoreInEachPreferredMajor)
{
    ASSERT_TRUE(run());
    TMBDataModule templates(t.dm);
    // Lowercase "k6" still finds K6, as Ksh shows.
    const ExamineeExplanation x = ExplainExaminee(t.dm.UnivConn(), &templates, "1", "5", "1", QStringLiteral("k6"));
    ASSERT_TRUE(x.Found);
    EXPECT_EQ(x.Ksh, QStringLiteral("K6"));
    ASSERT_EQ(x.Preferences.size(), 2u);
    const PreferenceExplanation& first = x.Preferences[0];
    EXPECT_EQ(first.Position, 1);
    EXPECT_EQ(first.Zydh, QStringLiteral("03"));
    EXPECT_FALSE(first.AdmittedHere);
    ASSERT_EQ(first.Reasons.size(), 1u);
    EXPECT_EQ(first.Reasons[0].Reason, kRefusedFull);
    EXPECT_EQ(first.MajorCount, 1);
    EXPECT_EQ(first.Rank, 2); // behind K7's 650
    EXPECT_EQ(first.LastAdmittedScore, std::optional<double>(650));
    EXPECT_EQ(first.EquivalentScore, 640);
    const PreferenceExplanation& second = x.Preferences[1];
    EXPECT_TRUE(second.AdmittedHere);
    EXPECT_EQ(second.MajorCount, 2);
    EXPECT_EQ(second.Rank, 1);
    EXPECT_EQ(second.LastAdmittedScore, std::optional<double>(620)); // K4, adjusted into it
    const QStringList lines = x.lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("专业1 001-03 专业03  排名 2/1  等效成绩 640  末位成绩 650")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("未录: 已录满")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("[预录于此]")));

    // The adjustment that found no major, and an examinee the track does not hold.
    const ExamineeExplanation k3 = ExplainExaminee(t.dm.UnivConn(), &templates, "1", "5", "1", QStringLiteral("K3"));
    ASSERT_EQ(k3.Preferences.size(), 3u);
    EXPECT_EQ(k3.Preferences[2].Position, kAdjustmentPosition);
    EXPECT_EQ(k3.Preferences[2].Reasons.at(0).Reason, kWhyNoAdjustmentMajor);
    EXPECT_FALSE(ExplainExaminee(t.dm.UnivConn(), &templates, "1", "5", "1", QStringLiteral("NOBODY")).Found);

    // The open track's lists give the same answer as the database, for everyone.
    for (const char* ksh : { "K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8" }) {
        const QString k = QString::fromLatin1(ksh);
        // With &t.lists the answer must match the one read from the database alone.
        EXPECT_EQ(ExplainExaminee(t.dm.UnivConn(), &templates, "1", "5", "1", k, &t.lists).lines(),
            ExplainExaminee(t.dm.UnivConn(), &templates, "1", "5", "1", k).lines())
            << ksh;
    }

    // Without the lists, each major is counted through its index, never by a walk over the track.
    QueryPlanWatch watch(t.dm.UnivConn());
    ASSERT_TRUE(ExplainExaminee(t.dm.UnivConn(), &templates, "1", "5", "1", QStringLiteral("K6")).Found);
    bool counted = false;
    for (const QString& statement : watch.statements()) {
        const QString plan = watch.planOf(statement).join(QLatin1Char('\n'));
        // No plan may scan T_TDD whole, and at least one must use IX_T_TDD_MAJOR on all five key
        // columns.
        EXPECT_FALSE(plan.contains(QLatin1String("SCAN T_TDD"))) << qPrintable(statement + "\n" + plan);
        counted = counted
            || plan.contains(QLatin1String("IX_T_TDD_MAJOR (PCDM=? AND KLDM=? AND JHXZ=? AND DQTDDW=? AND LQZY=?)"));
    }
    EXPECT_TRUE(counted);
}

TEST_F(AssignReasons, DetailPageSectionShowsChangesAndReasonsEscaped)
{
    ASSERT_TRUE(run());
    // An unknown examinee gives an empty string.
    EXPECT_EQ(examineeHistoryHtml(t.dm.UnivConn(), nullptr, "1", "5", "1", QStringLiteral("NOBODY")), QString());

    // K4 was refused by a condition whose text holds quotes: it reaches the page escaped.
    const QString k4 = examineeHistoryHtml(t.dm.UnivConn(), nullptr, "1", "5", "1", QStringLiteral("K4"));
    EXPECT_TRUE(k4.contains(QStringLiteral("<h3>变更记录</h3>"))) << k4.toStdString();
    EXPECT_TRUE(k4.contains(QStringLiteral("<td>自动分配专业</td>"))) << k4.toStdString();
    EXPECT_TRUE(k4.contains(QStringLiteral("状态 专业未定→"))) << k4.toStdString(); // states by name
    // The quotes of K4's condition come out as &quot;, and the raw text must not appear.
    EXPECT_TRUE(k4.contains(QStringLiteral("XBDM = &quot;2&quot;"))) << k4.toStdString();
    EXPECT_FALSE(k4.contains(QStringLiteral("XBDM = \"2\"")));

    // K7 got his first choice: his change is there, no reasons are.
    const QString k7 = examineeHistoryHtml(t.dm.UnivConn(), nullptr, "1", "5", "1", QStringLiteral("K7"));
    EXPECT_TRUE(k7.contains(QStringLiteral("<h3>变更记录</h3>")));
    // K7 was never refused, so no "未录" text appears.
    EXPECT_FALSE(k7.contains(QStringLiteral("未录")));
}

} // namespace
