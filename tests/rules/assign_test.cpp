#include "../support/query_plan_watch.h"
#include "assign_fixture.h"

#include <QFile>

#include <array>
#include <csignal>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

const QString kBlank = QStringLiteral(" ?");

// Answers the adjustment's questions of the manual actions with yes.
struct YesList : ExamineeListPrompter {
    int shown = 0;
    void Show(const ExamineeListRequest& r, Answer answer) override
    {
        ++shown;
        answer(std::vector<bool>(r.Entries.size(), true));
    }
    void Clear() override { }
};

QStringList kshs(const ZyytPause& p)
{
    QStringList out;
    for (const ZyytPauseEntry& e : p.Entries)
        out << e.Ksh;
    return out;
}

ZyytDecision confirm(const ZyytPause& p, const QStringList& chosen)
{
    ZyytDecision d;
    d.Checked = p.CheckedFromKsh(chosen);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Ranking rules of the unit template: which of two examinees takes the last place of major 01.

struct RankCase {
    const char* name;
    std::function<void(TTDDWCSMB&)> rules;
    AssignPerson a, b;
    const char* winner;
};

class AssignRanking : public ::testing::TestWithParam<RankCase> { };

TEST_P(AssignRanking, TheRuleDecidesWhoTakesTheLastPlace)
{
    const RankCase& c = GetParam();
    AssignTrack t({ QStringLiteral("001"), QStringLiteral("002") });
    t.majors(QStringLiteral("001"), { { "01", 1 }, { "02", 5 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    t.add(c.a);
    t.add(c.b);
    ASSERT_TRUE(t.open());
    c.rules(t.unitTemplate(0));
    const ZyytRunResult r = t.zyyt.Execute({ true, false });
    ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    const QString loser = c.a.ksh == QLatin1String(c.winner) ? c.b.ksh : c.a.ksh;
    EXPECT_EQ(t.result(c.winner), QStringLiteral("1 01   ")) << c.name;
    EXPECT_NE(t.row(loser).section('|', 2, 2), QStringLiteral("01")) << c.name;
}

AssignPerson withPref(AssignPerson p, const char* tdzy)
{
    p.tdzy = QString::fromLatin1(tdzy);
    return p;
}

AssignPerson noPreferenceMajor(const char* ksh, double score)
{
    // Both preference majors belong to another unit: only adjustment remains.
    AssignPerson p = person(ksh, score, { "002/01" });
    return p;
}

INSTANTIATE_TEST_SUITE_P(Rules, AssignRanking,
    ::testing::Values(
        // Plain score order, whatever the major position.
        RankCase { "score", [](TTDDWCSMB&) {}, person("A", 600, { "", "", "01" }), person("B", 592, { "01" }), "A" },
        // Major differences 5 and 5: 600 on the third major counts as 590.
        RankCase { "differences",
            [](TTDDWCSMB& m) {
                m.SetZyJbZt(3);
                m.SetZyJc(1, 5);
                m.SetZyJc(2, 5);
            },
            person("A", 600, { "", "", "01" }), person("B", 592, { "01" }), "B" },
        // "专业清": a first-major examinee before any second-major one.
        RankCase { "major first", [](TTDDWCSMB& m) { m.SetZyJbZt(1); }, person("A", 650, { "002/01", "01" }),
            person("B", 500, { "01" }), "B" },
        // "志愿清": preference 1 before preference 2, and 0 after every positive number.
        RankCase { "preference first", [](TTDDWCSMB& m) { m.SetZhiYuanJbZt(1); },
            withPref(person("A", 650, { "01" }), "2"), withPref(person("B", 500, { "01" }), "1"), "B" },
        RankCase { "adjustment preference last", [](TTDDWCSMB& m) { m.SetZhiYuanJbZt(1); },
            withPref(person("A", 650, { "01" }), "0"), withPref(person("B", 500, { "01" }), "9"), "B" },
        // Adjusted examinees: by score normally, after regular ones with low priority.
        RankCase {
            "adjusted by score", [](TTDDWCSMB&) {}, noPreferenceMajor("A", 650), person("B", 500, { "01" }), "A" },
        RankCase { "adjusted low priority", [](TTDDWCSMB& m) { m.ZyTjLowPrio = true; }, noPreferenceMajor("A", 650),
            person("B", 500, { "01" }), "B" }),
    [](const auto& info) {
        QString n = QString::fromLatin1(info.param.name);
        n.replace(QLatin1Char(' '), QLatin1Char('_'));
        return n.toStdString();
    });

// ---------------------------------------------------------------------------------------------

class Assign : public ::testing::Test {
protected:
    AssignTrack t { { QStringLiteral("001"), QStringLiteral("002") } };
};

// Equal examinees for the last place: the run asks, refuses a wrong count, and the unchecked one
// moves on to his next major.
TEST_F(Assign, TieForTheLastPlaceAsksAndTheUncheckedMovesOn)
{
    t.majors(QStringLiteral("001"), { { "01", 2 }, { "02", 5 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    t.add(person("K1", 650, { "01" }));
    t.add(person("K2", 600, { "01", "02" }));
    t.add(person("K3", 600, { "01", "02" }));
    ASSERT_TRUE(t.open());
    ZyytRunResult r = t.zyyt.Execute({ true, false });
    ASSERT_EQ(r.Status, ZyytStatus::NeedsDecision);
    const ZyytPause& p = t.zyyt.Pause();
    EXPECT_EQ(p.Kind, ZyytPauseKind::SelectKs);
    EXPECT_EQ(p.Caption, QStringLiteral("选择考生"));
    EXPECT_EQ(p.ConfirmButton, QStringLiteral("预录所选考生"));
    EXPECT_EQ(p.CheckCount, 1);
    EXPECT_EQ(kshs(p), QStringList({ "K2", "K3" }));
    EXPECT_EQ(p.Message,
        QStringLiteral(
            "现在有 2 个等效基准成绩相同而且当前处理专业均为 001-01 专业01 专业的考生，但是当前此专业的空缺只有 1 "
            "个，请自行选择。"));
    EXPECT_EQ(p.Entries[0].ZyXhText, QStringLiteral("1"));
    EXPECT_EQ(p.Entries[0].JzCjText, QStringLiteral("600"));
    // The tier above the tie is already written.
    EXPECT_EQ(t.result("K1"), QStringLiteral("1 01   "));
    EXPECT_EQ(t.result("K2").left(1), QStringLiteral("0"));
    EXPECT_FALSE(p.CanConfirm({ false, false }));
    EXPECT_FALSE(p.CanConfirm({ true, true }));
    EXPECT_TRUE(p.CanConfirm({ false, true }));
    // A wrong count is refused and the question stays.
    r = t.zyyt.Resume(confirm(p, { "K2", "K3" }));
    EXPECT_EQ(r.Status, ZyytStatus::NeedsDecision);
    EXPECT_TRUE(t.zyyt.IsWaiting());

    r = t.zyyt.Resume(confirm(t.zyyt.Pause(), { "K3" }));
    ASSERT_EQ(r.Status, ZyytStatus::Done);
    EXPECT_EQ(t.result("K3"), QStringLiteral("1 01   "));
    EXPECT_EQ(t.result("K2"), QStringLiteral("1 02   "));
    EXPECT_EQ(t.ks("K2").ZyXh, 2);
    EXPECT_EQ(t.ks("K2").LqZyId, t.zyId("001", "02"));
    // Memory: the lists and the remaining counts follow the database.
    EXPECT_EQ(t.lists.JhTable[size_t(t.zyId("001", "01"))]->KsList.size(), 2u);
    EXPECT_EQ(t.lists.JhTable[size_t(t.zyId("001", "01"))]->YTs, 0);
    EXPECT_EQ(t.lists.JhTable[size_t(t.zyId("001", "02"))]->YTs, 4);
    EXPECT_TRUE(t.lists.JhTable[size_t(t.lists.JhRecCount + 1)]->KsList.empty());
    // A second answer to a finished pause is refused.
    EXPECT_EQ(t.zyyt.Resume(confirm(p, { "K3" })).Status, ZyytStatus::Stopped);
}

// An examinee checked in the pause but locked (or changed by hand) before the answer: the resume
// leaves him alone and does not count him for the place.
TEST_F(Assign, ExamineeLockedBetweenPauseAndResumeIsLeftAlone)
{
    t.majors(QStringLiteral("001"), { { "01", 1 }, { "02", 5 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    t.add(person("K2", 600, { "01", "02" }));
    t.add(person("K3", 600, { "01", "02" }));
    t.add(person("K4", 590, { "01", "02" }));
    ASSERT_TRUE(t.open());
    TAdminMainDM admin(t.dm, t.lists, &t.templates);
    t.zyyt.setAdmin(&admin);
    admin.Options = t.zyyt.Options;
    ASSERT_EQ(t.zyyt.Execute({ true, false }).Status, ZyytStatus::NeedsDecision);
    const QString before = t.row(QStringLiteral("K3"));
    ASSERT_EQ(admin.LockKSZT({ &t.ks("K3") }, true), AdminResult::Done);
    const ZyytRunResult r = t.zyyt.Resume(confirm(t.zyyt.Pause(), { "K3" }));
    ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    EXPECT_EQ(t.ks("K3").KsZt, 0);
    EXPECT_EQ(t.ks("K3").LqZyId, t.lists.JhRecCount + 1);
    EXPECT_EQ(t.row(QStringLiteral("K3")).section('|', 0, 5), before.section('|', 0, 5));
    // K2 was not chosen and moved on; the free place of 01 goes to the next one in line.
    EXPECT_EQ(t.result("K2"), QStringLiteral("1 02   "));
    EXPECT_EQ(t.result("K4"), QStringLiteral("1 01   "));
}

// A reload while the run waits makes the run void: nothing is assigned from stale items.
TEST_F(Assign, ReloadWhileWaitingEndsTheRun)
{
    t.majors(QStringLiteral("001"), { { "01", 1 } });
    t.add(person("K2", 600, { "01" }));
    t.add(person("K3", 600, { "01" }));
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.zyyt.Execute({ true, false }).Status, ZyytStatus::NeedsDecision);
    const ZyytPause pause = t.zyyt.Pause();
    t.lists.CloseTDD();
    ASSERT_TRUE(t.open());
    ZyytDecision d;
    d.Checked = { true, false };
    EXPECT_EQ(t.zyyt.Resume(d).Status, ZyytStatus::Stopped);
    EXPECT_FALSE(t.zyyt.IsWaiting());
    EXPECT_EQ(t.result("K2").left(1), QStringLiteral("0"));
    EXPECT_EQ(t.result("K3").left(1), QStringLiteral("0"));
}

// Return reasons, and the refusal notes when the option asks for them.
TEST_F(Assign, ReturnsCarryTheirReasonAndNotes)
{
    t.majors(QStringLiteral("001"), { { "01", 1 }, { "02", 1 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    t.add(person("A", 700, { "01" })); // takes 01
    AssignPerson noAdjust = person("B", 690, { "01", "002/01" });
    noAdjust.adjust = false;
    t.add(noAdjust); // 01 full, no adjustment: 02
    AssignPerson failed = person("C", 680, { "01" });
    failed.examFailed = true;
    t.add(failed);
    AssignPerson refuses = person("D", 670, { "01", "002/01" });
    refuses.adjust = false;
    t.add(refuses); // both majors refused, no adjustment
    t.add(person("E", 660, { "01" })); // accepts adjustment, but nothing is left: score reason
    ASSERT_TRUE(t.open());
    t.zyyt.Options.TXTDYYBZ = true;
    const ZyytRunResult r = t.zyyt.Execute({ true, false });
    ASSERT_EQ(r.Status, ZyytStatus::Done);
    EXPECT_EQ(t.result("A"), QStringLiteral("1 01   "));
    EXPECT_EQ(t.result("B"), QStringLiteral("2    02"));
    EXPECT_EQ(t.row(QStringLiteral("B")).section('|', 5, 5), QStringLiteral("专业1已录满 专业2投档单位不匹配 "));
    EXPECT_EQ(t.result("C"), QStringLiteral("2    03"));
    EXPECT_EQ(t.result("D"), QStringLiteral("2    02"));
    // E is adjusted into 02 (the unit's only place left).
    EXPECT_EQ(t.result("E"), QStringLiteral("1 02   "));
    // Notes stay only with returns.
    EXPECT_EQ(t.row(QStringLiteral("E")).section('|', 5, 5), QString());
}

TEST_F(Assign, AdjustableExamineeWithoutFittingMajorGetsTheRestrictionReason)
{
    t.majors(QStringLiteral("001"), { { "01", 2 }, { "02", 1 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    t.add(person("A", 700, { "01" }));
    t.add(person("B", 690, { "02" }));
    t.add(person("C", 680, { "02" })); // 02 full; 01 refuses him by its condition
    t.add(person("D", 600, { "02" })); // 02 full; 01 takes him; then the unit is full
    t.add(person("E", 500, { "02" }));
    ASSERT_TRUE(t.open());
    t.majorTemplate("001", "01").XZTJBDS = QStringLiteral("KSH <> \"C\"");
    t.zyyt.Options.TXTDYYBZ = true;
    ASSERT_EQ(t.zyyt.Execute({ true, false }).Status, ZyytStatus::Done);
    EXPECT_EQ(t.result("C"), QStringLiteral("2    04"));
    EXPECT_EQ(t.row(QStringLiteral("C")).section('|', 5, 5), QStringLiteral("专业1已录满 无合适调剂专业"));
    EXPECT_EQ(t.result("D"), QStringLiteral("1 01   "));
    EXPECT_EQ(t.result("E"), QStringLiteral("2    01"));
}

// Without automatic adjustment the examinees to adjust are handed over; adjusting some brings the
// rest back.
TEST_F(Assign, ManualAdjustmentPausesUntilEveryoneIsAdjusted)
{
    t.majors(QStringLiteral("001"), { { "01", 1 }, { "02", 3 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    t.add(person("A", 700, { "01" }));
    t.add(person("B", 650, { "01" }));
    t.add(person("C", 640, { "01" }));
    t.add(person("D", 600, { "02" }));
    ASSERT_TRUE(t.open());
    t.unitTemplate(0).AutoZyTj = false;
    YesList list;
    TAdminMainDM admin(t.dm, t.lists, &t.templates);
    admin.setExamineeList(&list);
    admin.Options = t.zyyt.Options;
    t.zyyt.setAdmin(&admin);
    ZyytRunResult r = t.zyyt.Execute({ true, false });
    ASSERT_EQ(r.Status, ZyytStatus::NeedsDecision);
    EXPECT_EQ(t.zyyt.Pause().Kind, ZyytPauseKind::AdjustKs);
    EXPECT_EQ(t.zyyt.Pause().Caption, QStringLiteral("待调剂考生"));
    EXPECT_EQ(kshs(t.zyyt.Pause()), QStringList({ "B" }));
    EXPECT_EQ(t.zyyt.Pause().Entries[0].ZyXhText, QStringLiteral("调剂"));
    EXPECT_EQ(t.result("A"), QStringLiteral("1 01   "));

    // Nothing chosen: refused; the major dialog cancelled: the same list again.
    ZyytDecision none;
    none.Checked = { false };
    none.TargetZyId = t.zyId("001", "02");
    EXPECT_EQ(t.zyyt.Resume(none).Status, ZyytStatus::NeedsDecision);
    ZyytDecision cancelled = confirm(t.zyyt.Pause(), { "B" });
    r = t.zyyt.Resume(cancelled);
    ASSERT_EQ(r.Status, ZyytStatus::NeedsDecision);
    EXPECT_EQ(kshs(t.zyyt.Pause()), QStringList({ "B" }));

    ZyytDecision toMajor = confirm(t.zyyt.Pause(), { "B" });
    toMajor.TargetZyId = t.zyId("001", "02");
    r = t.zyyt.Resume(toMajor);
    ASSERT_EQ(r.Status, ZyytStatus::NeedsDecision);
    EXPECT_EQ(t.result("B"), QStringLiteral("1 02   "));
    EXPECT_EQ(kshs(t.zyyt.Pause()), QStringList({ "C" }));

    ZyytDecision toReturn = confirm(t.zyyt.Pause(), { "C" });
    toReturn.TargetZyId = t.lists.JhRecCount;
    toReturn.TDYYDM = QStringLiteral("04");
    r = t.zyyt.Resume(toReturn);
    ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    EXPECT_EQ(t.result("C"), QStringLiteral("2    04"));
    // B's manual place counted: 02 had 3, B and D leave 1.
    EXPECT_EQ(t.result("D"), QStringLiteral("1 02   "));
    EXPECT_EQ(t.lists.JhTable[size_t(t.zyId("001", "02"))]->YTs, 1);
}

// An adjustment the manual actions ask about (a restricted examinee) waits for that answer; the
// run goes on once it is given.
TEST_F(Assign, AdjustmentWaitsForTheManualActionsQuestion)
{
    struct DeferredList : ExamineeListPrompter {
        Answer pending;
        void Show(const ExamineeListRequest&, Answer answer) override { pending = std::move(answer); }
        void Clear() override { }
    } list;
    t.majors(QStringLiteral("001"), { { "01", 1 }, { "02", 3 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    t.add(person("A", 700, { "01" }));
    AssignPerson b = person("B", 650, { "01" });
    b.xbdm = QStringLiteral("2");
    t.add(b);
    t.add(person("D", 600, { "02" }));
    ASSERT_TRUE(t.open());
    t.unitTemplate(0).AutoZyTj = false;
    TZYCSMB& major02 = t.majorTemplate("001", "02");
    TAdminMainDM admin(t.dm, t.lists, &t.templates);
    admin.setExamineeList(&list);
    admin.Options = t.zyyt.Options;
    t.zyyt.setAdmin(&admin);
    ASSERT_EQ(t.zyyt.Execute({ true, false }).Status, ZyytStatus::NeedsDecision);
    // The major's condition, changed while the run waits, restricts B.
    major02.XZTJBDS = QStringLiteral("XBDM = \"1\"");
    ZyytDecision d = confirm(t.zyyt.Pause(), { "B" });
    d.TargetZyId = t.zyId("001", "02");
    ZyytRunResult r = t.zyyt.Resume(d);
    ASSERT_EQ(r.Status, ZyytStatus::WaitingForChange);
    EXPECT_TRUE(t.zyyt.IsWaiting());
    ASSERT_TRUE(list.pending);
    list.pending(std::vector<bool> { true }); // change the restricted examinee anyway
    EXPECT_EQ(t.result("B"), QStringLiteral("1 02   "));
    ZyytDecision go;
    go.Action = ZyytDecisionAction::Continue;
    r = t.zyyt.Resume(go);
    ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    EXPECT_EQ(t.result("D"), QStringLiteral("1 02   "));
    EXPECT_EQ(t.lists.JhTable[size_t(t.zyId("001", "02"))]->YTs, 1);
}

// The adjustment preference (number 0) goes only into accepted categories; a category that is
// not a number, or lies beyond the text, is not accepted.
TEST_F(Assign, AdjustmentPreferenceFollowsTheAcceptedCategories)
{
    t.major(QStringLiteral("001"), QStringLiteral("01"), 1, QStringLiteral("1"));
    t.major(QStringLiteral("001"), QStringLiteral("02"), 1, QStringLiteral("x"));
    t.major(QStringLiteral("001"), QStringLiteral("03"), 1, QStringLiteral("9"));
    t.major(QStringLiteral("001"), QStringLiteral("04"), 1, QStringLiteral("3"));
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    AssignPerson a = person("A", 700, { "002/01" });
    a.tdzy = QStringLiteral("0");
    a.zytjfc = QStringLiteral("0111");
    t.add(a); // 01 category 1 refused ("0"), 02 no number, 03 past the text: 04 (category 3)
    AssignPerson b = person("B", 690, { "002/01" });
    b.tdzy = QStringLiteral("0");
    b.zytjfc = QStringLiteral("0111");
    t.add(b); // nothing left he accepts
    AssignPerson c = person("C", 680, { "002/01" });
    t.add(c); // a positive preference number: any major
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.zyyt.Execute({ true, false }).Status, ZyytStatus::Done);
    EXPECT_EQ(t.result("A"), QStringLiteral("1 04   "));
    EXPECT_EQ(t.result("B"), QStringLiteral("2    04"));
    EXPECT_EQ(t.result("C"), QStringLiteral("1 01   "));
}

// Conditions and extra comparisons: the condition refuses, the comparison breaks the tie of
// equal scores.
TEST_F(Assign, ConditionRefusesAndExtraComparisonOrdersEqualScores)
{
    t.majors(QStringLiteral("001"), { { "01", 1 }, { "02", 5 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    AssignPerson a = person("A", 600, { "01", "02" });
    a.extra = 80;
    AssignPerson b = person("B", 600, { "01", "02" });
    b.extra = 90;
    AssignPerson c = person("C", 700, { "01", "02" });
    c.xbdm = QStringLiteral("2");
    t.add(a);
    t.add(b);
    t.add(c);
    ASSERT_TRUE(t.open());
    TZYCSMB& m = t.majorTemplate("001", "01");
    m.XZTJBDS = QStringLiteral("XBDM = \"1\"");
    m.SetFJBJZT(1);
    m.FJBJBDS = QStringLiteral("GKCJX02");
    ASSERT_EQ(t.zyyt.Execute({ true, false }).Status, ZyytStatus::Done);
    EXPECT_EQ(t.result("C"), QStringLiteral("1 02   "));
    EXPECT_EQ(t.result("B"), QStringLiteral("1 01   "));
    EXPECT_EQ(t.row(QStringLiteral("B")).section('|', 6, 6).toDouble(), 90.0);
    EXPECT_EQ(t.result("A"), QStringLiteral("1 02   "));
    // 02 has no major template: no comparison value is stored.
    EXPECT_EQ(t.row(QStringLiteral("A")).section('|', 6, 6), QStringLiteral("NULL"));
}

// An examinee the lists hold whose row has gone from the table is left out of the run; the
// others keep their own condition results and comparison values.
TEST_F(Assign, ExamineeWithoutARowIsLeftOutAndTheOthersKeepTheirValues)
{
    t.majors(QStringLiteral("001"), { { "01", 5 }, { "02", 5 } });
    const std::array<std::tuple<const char*, double, const char*, double>, 4> people { {
        { "A", 600, "1", 10 },
        { "B", 595, "1", 20 },
        { "C", 590, "2", 30 },
        { "D", 580, "1", 40 },
    } };
    for (const auto& [ksh, score, xbdm, extra] : people) {
        AssignPerson p = person(ksh, score, { "01", "02" });
        p.xbdm = QString::fromLatin1(xbdm);
        p.extra = extra;
        t.add(p);
    }
    ASSERT_TRUE(t.open());
    TZYCSMB& m = t.majorTemplate("001", "01");
    m.XZTJBDS = QStringLiteral("XBDM = \"1\"");
    m.SetFJBJZT(1);
    m.FJBJBDS = QStringLiteral("GKCJX02");
    t.dm.UnivConn().exec(QStringLiteral("DELETE FROM T_TDD WHERE KSH = 'B'"));
    ASSERT_EQ(t.zyyt.Execute(t.allUnits()).Status, ZyytStatus::Done);
    EXPECT_EQ(t.row(QStringLiteral("B")), QStringLiteral("<none>"));
    EXPECT_EQ(t.result("A"), QStringLiteral("1 01   "));
    EXPECT_EQ(t.result("C"), QStringLiteral("1 02   "));
    EXPECT_EQ(t.result("D"), QStringLiteral("1 01   "));
    EXPECT_EQ(t.row(QStringLiteral("A")).section('|', 6, 6).toDouble(), 10.0);
    EXPECT_EQ(t.row(QStringLiteral("D")).section('|', 6, 6).toDouble(), 40.0);
}

// Every statement of a run with conditions, comparisons, returns and adjustment is served by an
// index wherever it joins: none walks a table once per row of another.
TEST_F(Assign, EveryJoinOfTheRunIsServedByAnIndex)
{
    t.majors(QStringLiteral("001"), { { "01", 2 }, { "02", 3 } });
    t.majors(QStringLiteral("002"), { { "01", 2 } });
    for (int i = 0; i < 12; ++i) {
        AssignPerson p = person("", 600 - i, { "01", i % 3 ? "02" : "" });
        p.ksh = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
        p.unit = i % 4 ? QStringLiteral("001") : QStringLiteral("002");
        p.extra = i;
        p.adjust = i % 5 != 0;
        t.add(p);
    }
    ASSERT_TRUE(t.open());
    TZYCSMB& m = t.majorTemplate("001", "01");
    m.XZTJBDS = QStringLiteral("GKCJX02 > 2");
    m.SetFJBJZT(1);
    m.FJBJBDS = QStringLiteral("GKCJX02 * 2");
    QueryPlanWatch watch(t.dm.UnivConn());
    ASSERT_EQ(t.zyyt.Execute(t.allUnits()).Status, ZyytStatus::Done);
    // The conditions read the queued examinees' rows by rowid, not by a walk of the table.
    const QStringList reads = watch.statementsContaining(QStringLiteral("json_each"));
    ASSERT_FALSE(reads.isEmpty());
    for (const QString& sql : reads) {
        const QString plan = watch.planOf(sql).join(QLatin1Char('\n'));
        EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH T_TDD USING INTEGER PRIMARY KEY (rowid=?)")))
            << plan.toStdString();
    }
    // The examinees' rows are found by one walk of the key's index, without reading a row.
    const QStringList walks = watch.statementsContaining(QStringLiteral("ORDER BY KSH"));
    ASSERT_FALSE(walks.isEmpty());
    for (const QString& sql : walks)
        EXPECT_TRUE(watch.planOf(sql).join(QLatin1Char('\n')).contains(QStringLiteral("USING COVERING INDEX")))
            << sql.toStdString();
    EXPECT_EQ(watch.nestedScans(), QStringList());
}

// A condition the expression compiler refuses: the unit is skipped with the reason, nothing
// changes.
TEST_F(Assign, UnusableConditionOrMissingTemplateSkipsTheUnit)
{
    t.majors(QStringLiteral("001"), { { "01", 1 } });
    t.majors(QStringLiteral("002"), { { "01", 1 } });
    t.add(person("A", 600, { "01" }));
    AssignPerson b = person("B", 600, { "01" });
    b.unit = QStringLiteral("002");
    t.add(b);
    ASSERT_TRUE(t.open());
    t.majorTemplate("001", "01").XZTJBDS = QStringLiteral("XBDM = 1; DROP TABLE T_TDD");
    t.lists.CurrentTDDWTable[1].MB = nullptr;
    const auto rows = t.zyyt.UnitRows();
    EXPECT_TRUE(rows[0].Checked);
    EXPECT_FALSE(rows[1].HasTemplate);
    EXPECT_FALSE(rows[1].Checked);
    EXPECT_EQ(rows[1].Undetermined, 1);
    const ZyytRunResult r = t.zyyt.Execute(t.allUnits());
    EXPECT_EQ(r.Status, ZyytStatus::Done);
    ASSERT_EQ(r.Messages.size(), 2);
    EXPECT_TRUE(r.Messages[0].contains(QStringLiteral("001"))) << r.Messages[0].toStdString();
    EXPECT_TRUE(r.Messages[1].contains(QStringLiteral("没有参数模板"))) << r.Messages[1].toStdString();
    EXPECT_EQ(t.result("A").left(1), QStringLiteral("0"));
    EXPECT_EQ(t.result("B").left(1), QStringLiteral("0"));
}

// Clearing: pre-admitted and returned examinees of the chosen units become undetermined, in the
// database too; locked ones and states 3 to 5 stay.
TEST_F(Assign, ClearingLeavesLockedAndFinishedExamineesAlone)
{
    t.majors(QStringLiteral("001"), { { "01", 5 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    auto in = [&](const char* ksh, const char* kszt, const char* lqzy, bool locked = false, const char* unit = "001") {
        AssignPerson p = person(ksh, 600, { "01" });
        p.kszt = QString::fromLatin1(kszt);
        p.lqzy = QString::fromLatin1(lqzy);
        p.locked = locked;
        p.unit = QString::fromLatin1(unit);
        t.add(p);
    };
    in("P1", "1", "01");
    in("R2", "2", "  ");
    in("L1", "1", "01", true);
    in("S3", "3", "  ");
    in("S4", "4", "01");
    in("S5", "5", "01");
    in("O1", "1", "01", false, "002");
    ASSERT_TRUE(t.open());
    const auto before = t.allRows();
    EXPECT_EQ(t.zyyt.ExecuteClearAllZy({ true, false }), std::optional<int>(2));
    EXPECT_EQ(t.result("P1"), QStringLiteral("0  ?   "));
    EXPECT_EQ(t.result("R2"), QStringLiteral("0  ?   "));
    for (const char* k : { "L1", "S3", "S4", "S5", "O1" })
        EXPECT_EQ(t.row(QString::fromLatin1(k)), before.at(QString::fromLatin1(k))) << k;
    EXPECT_EQ(t.ks("P1").LqZyId, t.lists.JhRecCount + 1);
    EXPECT_EQ(t.lists.JhTable[size_t(t.lists.JhRecCount + 1)]->KsList.size(), 2u);
    EXPECT_EQ(t.lists.JhTable[size_t(t.zyId("001", "01"))]->KsList.size(), 3u); // L1, S4, S5
}

// The pre-delivery list: defaults from the stored offsets, priority order, edits and what
// confirming stores.
TEST_F(Assign, PreDeliveryListDefaultsEditsAndStores)
{
    t.majors(QStringLiteral("001"), { { "01", 3 }, { "02", 2 }, { "03", 1 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    AssignPerson in = person("P", 600, { "01" });
    in.kszt = QStringLiteral("1");
    in.lqzy = QStringLiteral("01");
    t.add(in);
    Database& db = t.dm.UnivConn();
    db.execScript(QStringLiteral("UPDATE T_JHK SET YTCES = 2, YXXH = 2 WHERE ZYDH = '01' AND TDDW = '001';"
                                 "UPDATE T_JHK SET YTCES = -9, YXXH = 0 WHERE ZYDH = '02' AND TDDW = '001';"
                                 "UPDATE T_JHK SET YXXH = 1 WHERE ZYDH = '03' AND TDDW = '001';"));
    ASSERT_TRUE(t.open());
    TYTZYListModel model(t.lists, 0);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.Movable());
    EXPECT_EQ(model.Message(),
        QStringLiteral("下面将要进行以下投档单位的专业投档操作，请设置有关专业的预投数和优先顺序:\r\n  001 单位001"));
    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.data(model.index(r, c)).toString();
        return out;
    };
    EXPECT_EQ(column(TYTZYListModel::ColZydh), QStringList({ "02", "03", "01" }));
    EXPECT_EQ(column(TYTZYListModel::ColKqs), QStringList({ "2", "1", "2" }));
    EXPECT_EQ(column(TYTZYListModel::ColYts), QStringList({ "0", "1", "4" }));
    EXPECT_TRUE(model.data(model.index(0, 0), TYTZYListModel::ChangedRole).toBool());
    EXPECT_FALSE(model.data(model.index(1, 0), TYTZYListModel::ChangedRole).toBool());
    EXPECT_EQ(model.YtsPrompt(1), QStringLiteral("请输入 03 专业 (当前空缺数为 1) 的预投档数。"));
    EXPECT_EQ(model.SetYtsText(1, QStringLiteral("-1")), QStringLiteral("预投数输入错误。"));
    EXPECT_EQ(model.SetYtsText(1, QStringLiteral("abc")), QStringLiteral("预投数输入错误。"));
    EXPECT_EQ(model.SetYtsText(1, QStringLiteral(" 3 ")), QString());
    EXPECT_TRUE(model.MoveUp(2));
    EXPECT_FALSE(model.MoveUp(0));
    EXPECT_EQ(column(TYTZYListModel::ColZydh), QStringList({ "02", "01", "03" }));
    EXPECT_EQ(column(TYTZYListModel::ColXh), QStringList({ "1", "2", "3" }));
    const std::vector<int> order = model.Confirm();
    EXPECT_EQ(order, std::vector<int>({ t.zyId("001", "02"), t.zyId("001", "01"), t.zyId("001", "03") }));
    EXPECT_EQ(t.lists.JhTable[size_t(t.zyId("001", "03"))]->YTs, 3);
    QStringList stored;
    Statement st(db, QStringLiteral("SELECT ZYDH, YTCES, YXXH FROM T_JHK WHERE TDDW = '001' ORDER BY ZYDH"));
    while (st.step())
        stored << st.text(0) + QLatin1Char(' ') + st.text(1) + QLatin1Char(' ') + st.text(2);
    EXPECT_EQ(stored, QStringList({ "01 2 1", "02 -9 0", "03 2 2" }));

    // Without automatic adjustment the plan order holds and nothing moves.
    t.unitTemplate(0).AutoZyTj = false;
    TYTZYListModel fixed(t.lists, 0);
    EXPECT_FALSE(fixed.Movable());
    EXPECT_FALSE(fixed.MoveDown(0));
    EXPECT_EQ(fixed.data(fixed.index(0, TYTZYListModel::ColZydh)).toString(), QStringLiteral("01"));
}

// The pre-delivery dialog's answers: skip a unit, stop the run.
TEST_F(Assign, PreDeliveryDialogSkipsOrStops)
{
    struct Dialog : PreDeliveryDialog {
        std::vector<PreDeliveryAnswer> answers;
        std::vector<int> units;
        PreDeliveryAnswer Execute(TYTZYListModel& model) override
        {
            units.push_back(model.Tddw());
            const PreDeliveryAnswer a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
    } dialog;
    t.majors(QStringLiteral("001"), { { "01", 5 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    t.add(person("A", 600, { "01" }));
    AssignPerson b = person("B", 600, { "01" });
    b.unit = QStringLiteral("002");
    t.add(b);
    ASSERT_TRUE(t.open());
    t.zyyt.setPreDeliveryDialog(&dialog);
    dialog.answers = { PreDeliveryAnswer::SkipUnit, PreDeliveryAnswer::Confirm };
    EXPECT_EQ(t.zyyt.Execute(t.allUnits()).Status, ZyytStatus::Done);
    EXPECT_EQ(t.result("A").left(1), QStringLiteral("0"));
    EXPECT_EQ(t.result("B"), QStringLiteral("1 01   "));
    dialog.answers = { PreDeliveryAnswer::StopRun };
    dialog.units.clear();
    EXPECT_EQ(t.zyyt.Execute(t.allUnits()).Status, ZyytStatus::Stopped);
    EXPECT_EQ(dialog.units, std::vector<int>({ 0 }));
}

// The write-back killed at successive writes: the database is whole and holds either none or
// all of the pass's results.
TEST_F(Assign, WriteBackKilledMidwayLeavesTheDatabaseBeforeOrComplete)
{
    t.majors(QStringLiteral("001"), { { "01", 3 }, { "02", 3 } });
    t.majors(QStringLiteral("002"), { { "01", 5 } });
    for (int i = 0; i < 8; ++i)
        t.add(person(qPrintable(QStringLiteral("K%1").arg(i)), 600 - i, { i % 2 ? "01" : "02", "01" }));
    ASSERT_TRUE(t.open());
    const QString dbPath = t.university.paths.univDb;
    auto undecided = [&](Database& db) {
        return db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE KSZT = '0'")).toInt();
    };
    bool sawBefore = false, sawComplete = false;
    for (int k = 1; k <= 12; ++k) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            qputenv("ZELMAR_TEST_KILL_AFTER_WRITES", QByteArray::number(k));
            t.zyyt.Execute({ true, false });
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "k=" << k;
        Database db(dbPath);
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        const int open = undecided(db);
        EXPECT_TRUE(open == 8 || open == 0) << "k=" << k << " undecided=" << open;
        if (open == 8) {
            sawBefore = true;
        } else {
            sawComplete = true;
            // Complete: reset for the next round.
            db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '0', LQZY = ' ?', YTZY = ' ?', DQTDDW = TDDW"));
        }
    }
    EXPECT_TRUE(sawBefore);
    EXPECT_TRUE(sawComplete);
}

} // namespace
