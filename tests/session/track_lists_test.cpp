#include "track_fixture.h"

#include <QLocale>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

Examinee person(
    const char* ksh, double score, const char* tddw = "001", const char* lqzy = " ?", const char* kszt = "0")
{
    Examinee e;
    e.ksh = QString::fromLatin1(ksh);
    e.xm = QStringLiteral("考生") + e.ksh;
    e.tddw = e.dqtddw = QString::fromLatin1(tddw);
    e.lqzy = QString::fromLatin1(lqzy);
    e.kszt = QString::fromLatin1(kszt);
    e.score = score;
    return e;
}

} // namespace

TEST(TrackLists, OpenLoadsUnitsPlanPseudoItemsAndStatus)
{
    TrackFixture t;
    t.add(person("A1", 610, "001", "01", "1"));
    t.add(person("A2", 590));
    ASSERT_TRUE(t.open()) << t.sessionView.messages.join(QLatin1Char('\n')).toStdString();
    TrackLists& l = t.lists;
    ASSERT_EQ(l.CurrentTDDWTable.size(), 2u);
    EXPECT_EQ(l.GetCurrentTDDWId(u"002"), 1);
    EXPECT_EQ(l.GetCurrentTDDWId(u"02"), -1);
    ASSERT_EQ(l.JhRecCount, 3);
    ASSERT_EQ(l.JhTable.size(), 5u);
    EXPECT_EQ(l.JhTable[3]->ZYDH, QStringLiteral("  "));
    EXPECT_EQ(l.JhTable[4]->Zymc, QStringLiteral("未定"));
    EXPECT_EQ(l.JhTable[0]->TjSxDmList, QStringList({ QStringLiteral("A"), QStringLiteral("B") }));
    EXPECT_EQ(l.JhTable[1]->ZyLbDm, -1);
    EXPECT_EQ(l.JhTable[1]->Jhs(), 0); // negative planned numbers count as 0
    EXPECT_EQ(l.JhTable[2]->GetTDDW_ZYDH(), QStringLiteral("002-01"));
    EXPECT_EQ(l.JhTable[3]->GetTDDW_ZYDH(), QStringLiteral(" -  "));
    // Lookups: "  " is the returned item, " ?" and unknown codes the undecided one.
    EXPECT_EQ(l.GetZyId(0, u"01"), 0);
    EXPECT_EQ(l.GetZyId(1, u"01"), 2);
    EXPECT_EQ(l.GetZyId(-1, u"  "), 3);
    EXPECT_EQ(l.GetZyId(0, u" ?"), 4);
    EXPECT_EQ(l.GetZyId(0, u"99"), 4);
    EXPECT_EQ(l.GetZyId(-1, u"01"), 4);
    EXPECT_EQ(l.GetKsId(QStringLiteral("a2")), 1); // examinee numbers ignore case
    EXPECT_EQ(l.GetKsId(QStringLiteral("A3")), -1);

    EXPECT_EQ(t.view.panels[1], QStringLiteral("考生数2"));
    EXPECT_EQ(t.view.panels[3], QStringLiteral("计划数3"));
    EXPECT_EQ(t.view.panels[4], QStringLiteral("专业数3"));
    EXPECT_EQ(t.view.panels[5], QStringLiteral("已录数1"));
    ASSERT_EQ(t.view.unitMenu.size(), 4u);
    EXPECT_EQ(t.view.unitMenu[0].caption, QStringLiteral("所有的投档单位"));
    EXPECT_TRUE(t.view.unitMenu[1].separator);
    EXPECT_EQ(t.view.unitMenu[3].caption, QStringLiteral("002 分校"));
    EXPECT_EQ(t.view.rowCount, 2);
    EXPECT_EQ(t.view.focused, 0);
    EXPECT_EQ(t.view.majorButton, QStringLiteral("所有的专业"));

    // A unit without majors of its own lists only the pseudo items.
    t.dm.UnivConn().exec(QStringLiteral(
        "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC) VALUES ('1', '5', '1', '003', '空单位')"));
    ASSERT_TRUE(t.lists.OpenTDD());
    l.UnitMenuChosen(2);
    ASSERT_EQ(l.CurrentJhList.size(), 2u);
    EXPECT_EQ(l.CurrentJhList[0]->JhId, l.JhRecCount);
    QStringList captions;
    for (const TrackMenuItem& i : t.view.majorMenu)
        captions << (i.separator ? QStringLiteral("-") : i.caption);
    EXPECT_EQ(captions,
        QStringList({ QStringLiteral("空单位的所有专业"), "-", "-", QStringLiteral("预退档考生"),
            QStringLiteral("未确定专业考生") }));
    EXPECT_EQ(t.view.unitButton, QStringLiteral("003 空单位"));
    EXPECT_EQ(t.view.rowCount, 0);
    l.CloseTDD();
    EXPECT_TRUE(l.KsTable.empty());
    EXPECT_EQ(t.view.panels[1], QString());
}

TEST(TrackLists, TrackWithoutPlanPutsEveryExamineeIntoAPseudoItem)
{
    TrackFixture t;
    t.dm.UnivConn().exec(QStringLiteral("DELETE FROM T_JHK"));
    t.add(person("A1", 600, "001", "01", "1"));
    t.add(person("A2", 600, "001", "  ", "2"));
    ASSERT_TRUE(t.open());
    EXPECT_EQ(t.lists.JhRecCount, 0);
    EXPECT_EQ(t.kshs(t.lists.JhTable[0]->KsList), QStringList({ "A2" }));
    EXPECT_EQ(t.kshs(t.lists.JhTable[1]->KsList), QStringList({ "A1" }));
}

// Inconsistent states are repaired on loading, in memory, in the grid copy and in T_TDD.
TEST(TrackLists, RepairOnLoadIsBoundAndWrittenBack)
{
    TrackFixture t;
    t.add(person("GONE", 600, "001", "77", "1")); // pre-admitted to a major the plan lost
    t.add(person("MOVED", 600, "001", "01", "2")); // returned, but still in a major
    t.add(person("O'Q\"1", 600, "001", "02", "0")); // undecided in a major; quotes in the number
    t.add(person("FINE", 600, "001", "01", "1"));
    Examinee away = person("AWAY", 600, "001", "01", "1");
    away.dqtddw = QStringLiteral("002"); // pre-admitted in another unit's major: allowed
    t.add(away);
    ASSERT_TRUE(t.open()) << t.sessionView.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(t.lists.RepairedCount, 3);
    const int returned = t.lists.JhRecCount, undecided = returned + 1;
    EXPECT_EQ(t.ks("GONE").LqZyId, undecided);
    EXPECT_EQ(t.ks("GONE").KsZt, 0);
    EXPECT_EQ(t.ks("MOVED").LqZyId, returned);
    EXPECT_EQ(t.ks("O'Q\"1").LqZyId, undecided);
    EXPECT_EQ(t.ks("FINE").LqZyId, 0);
    EXPECT_EQ(t.ks("AWAY").LqZyId, 2);
    EXPECT_EQ(t.ks("AWAY").DqTddw, 1);

    Statement st(t.dm.UnivConn(), QStringLiteral("SELECT KSH, LQZY, KSZT, TDYYDM, BZ FROM T_TDD ORDER BY KSH"));
    QStringList rows;
    while (st.step())
        rows << QStringList({ st.text(0), st.text(1), st.text(2), st.text(3), st.text(4) }).join(QLatin1Char('|'));
    EXPECT_EQ(rows,
        QStringList(
            { QStringLiteral("AWAY|01|1|01|备注"), QStringLiteral("FINE|01|1|01|备注"), QStringLiteral("GONE| ?|0|  |"),
                QStringLiteral("MOVED|  |2|01|备注"), QStringLiteral("O'Q\"1| ?|0|  |") }));
    // The detached copy follows.
    EXPECT_EQ(t.cell("GONE", "TDYYDM"), QStringLiteral("无")); // the blank reason, decoded
    EXPECT_EQ(t.cell("MOVED", "LQZY"), QStringLiteral("退档"));
    // A second opening finds nothing left to repair.
    ASSERT_TRUE(t.lists.OpenTDD());
    EXPECT_EQ(t.lists.RepairedCount, 0);
}

// Ranking inside a major: native before moved in, qualified first, then the unit template's
// order, the extra comparison value and the examinee number.
TEST(TrackLists, RankingInsideAMajor)
{
    TrackFixture t;
    auto add = [&](const char* ksh, double score, auto&& change) {
        Examinee e = person(ksh, score, "001", "01", "1");
        change(e);
        t.add(e);
    };
    auto same = [](Examinee&) {};
    add("K05", 600, same);
    add("K04", 600, same); // equal to K05: examinee number decides
    add("K03", 650, [](Examinee& e) { e.zyhg = QStringLiteral("0"); }); // unqualified: after all qualified
    add("K02", 580, same);
    add("K01", 600, [](Examinee& e) { e.fjcj = 90.0; }); // extra comparison value breaks the tie
    add("K06", 700, [](Examinee& e) { e.tddw = QStringLiteral("002"); }); // moved in from unit 002: last
    add("K07", 600, [](Examinee& e) { e.zydh1 = QStringLiteral("02"); }); // adjusted: after those of a preference
    ASSERT_TRUE(t.open());
    EXPECT_EQ(t.kshs(t.lists.JhTable[0]->KsList), QStringList({ "K01", "K04", "K05", "K07", "K02", "K03", "K06" }));
    EXPECT_EQ(t.ks("K07").ZyXh, 0);
    EXPECT_EQ(t.ks("K04").ZyXh, 1);
    // Maximum, minimum and mean of the major.
    EXPECT_DOUBLE_EQ(t.lists.JhTable[0]->MaxScore, 700);
    EXPECT_DOUBLE_EQ(t.lists.JhTable[0]->MinScore, 580);

    // AddKs inserts at the ranking position; DeleteKs reports membership.
    TJHItem& jh = *t.lists.JhTable[0];
    TKSItem* k04 = &t.ks("K04");
    EXPECT_TRUE(jh.DeleteKs(k04));
    EXPECT_FALSE(jh.DeleteKs(k04));
    jh.AddKs(k04);
    EXPECT_EQ(t.kshs(jh.KsList).indexOf(QStringLiteral("K04")), 1);
}

TEST(TrackLists, UnitTemplateWithPreferenceStepsRanksByPreferenceFirst)
{
    TrackFixture t;
    Examinee a = person("P1", 700, "002", "01", "1");
    a.tdzy = QStringLiteral("2");
    Examinee b = person("P2", 600, "002", "01", "1");
    Examinee c = person("P3", 650, "002", "01", "1");
    c.tdzy = QStringLiteral("0"); // no preference number: last
    for (const Examinee& e : { a, b, c })
        t.add(e);
    ASSERT_TRUE(t.open());
    EXPECT_EQ(t.kshs(t.lists.JhTable[2]->KsList), QStringList({ "P2", "P1", "P3" }));
}

TEST(TrackLists, SortingTheCurrentListByColumns)
{
    TrackFixture t;
    Examinee e1 = person("b3", 600);
    e1.xbdm = QStringLiteral("2");
    e1.tdzy = QStringLiteral("0");
    Examinee e2 = person("B1", 650);
    e2.tdzy = QStringLiteral("A");
    Examinee e3 = person("a2", 600, "002");
    e3.xbdm = QStringLiteral("2");
    Examinee e4 = person("C0", 0);
    e4.score = QVariant(); // no baseline
    for (const Examinee& e : { e1, e2, e3, e4 })
        t.add(e);
    ASSERT_TRUE(t.open());
    TrackLists& l = t.lists;
    // The examinee-number column is the first sort column.
    EXPECT_EQ(l.KVColumn[size_t(l.SortColIndex)].Name, QStringLiteral("KSH"));
    EXPECT_EQ(t.kshs(l.CurrentKSList), QStringList({ "a2", "B1", "b3", "C0" }));
    const struct {
        const char* column;
        QStringList order;
    } cases[] = {
        { "ZYYTJZCJ", { "B1", "b3", "C0", "a2" } }, // unit, baseline descending, number
        { "XBDM", { "a2", "b3", "B1", "C0" } }, // name of the code (女 before 男 by code point), then number
        { "TDZY", { "a2", "C0", "B1", "b3" } }, // preference number, none last
        { "XM", { "B1", "C0", "a2", "b3" } }, // names compare exactly
    };
    for (const auto& c : cases) {
        const int col = t.column(c.column);
        ASSERT_GE(col, 0) << c.column;
        l.SortKS(col);
        EXPECT_EQ(t.kshs(l.CurrentKSList), c.order) << c.column;
        for (size_t i = 0; i < l.CurrentKSList.size(); ++i)
            EXPECT_EQ(l.CurrentKSList[i]->KsIndex, int(i));
    }
    // A column without an order keeps the list as it is.
    const QStringList before = t.kshs(l.CurrentKSList);
    l.SortKS(t.column("ZYYTDXJZCJ"));
    EXPECT_EQ(t.kshs(l.CurrentKSList), before);
}

TEST(TrackLists, MakeVisibleChoosesTheUnitAndMajorOfTheExaminee)
{
    TrackFixture t;
    t.add(person("A1", 600, "001", "01", "1"));
    t.add(person("B1", 600, "002", "01", "1"));
    ASSERT_TRUE(t.open());
    TrackLists& l = t.lists;
    l.UnitMenuChosen(0);
    l.MajorMenuChosen(0);
    ASSERT_EQ(t.kshs(l.CurrentKSList), QStringList({ "A1" }));
    l.MakeKSVisible(QStringLiteral("nobody"));
    EXPECT_EQ(t.kshs(l.CurrentKSList), QStringList({ "A1" }));
    l.MakeKSVisible(QStringLiteral(" b1 "));
    EXPECT_EQ(l.CurrentTDDWIndex, 1);
    EXPECT_EQ(l.CurrentJhIndex, 2);
    EXPECT_EQ(t.kshs(l.CurrentKSList), QStringList({ "B1" }));
    EXPECT_EQ(t.view.selected, std::vector<int>({ 0 }));
    EXPECT_EQ(l.FocusedKsItem, &t.ks("B1"));
    l.CopyKshToClipboard();
    EXPECT_EQ(t.view.clipboard, QStringLiteral("B1"));
    EXPECT_EQ(t.view.majorButton, QStringLiteral("01 英语"));
}

// Plan numbers from the database are bounded before anything is sized by them.
TEST(TrackLists, HugePlanNumbersReserveAtMostTheExamineeCount)
{
    TrackFixture t;
    t.dm.UnivConn().exec(QStringLiteral("UPDATE T_JHK SET JHZXS = 2000000000000 WHERE ZYDH = '01'"));
    t.add(person("A1", 600, "001", "01", "1"));
    ASSERT_TRUE(t.open());
    EXPECT_LE(t.lists.JhTable[0]->KsList.capacity(), 8u);
    EXPECT_EQ(t.lists.JhTable[0]->Jhs(), INT_MAX);
    EXPECT_EQ(t.lists.TotalPlan, qint64(INT_MAX) * 2);
}

TEST(TrackLists, SortColumnOfAnotherTrackIsReset)
{
    TrackFixture t;
    t.add(person("A1", 600));
    ASSERT_TRUE(t.open());
    t.lists.SortKS(t.column("ZYYTJZCJ"));
    // The next track shows no examinee-number column and not the previous sort field.
    t.dm.UnivConn().exec(QStringLiteral("DELETE FROM T_TDDZDXHKD WHERE ZDDH IN ('KSH', 'ZYYTJZCJ')"));
    ASSERT_TRUE(t.lists.OpenTDD());
    EXPECT_EQ(t.lists.SortColIndex, -1);
    EXPECT_EQ(t.kshs(t.lists.CurrentKSList), QStringList({ "A1" }));
}
