/*
 * Tests the parameter templates as the evaluation reads them. TTDDWCSMB's CalcDxCj subtracts
 * preference and major differences from a score. TMBDataModule reads delivery-unit and major
 * templates from the database, defaults unknown kinds, builds condition expressions and collects
 * warnings for skipped parts. The last tests check that a code condition evaluates as a substring
 * test and that a track's templates load and can be found by code.
 */
#include "rules/score_evaluation.h"
#include "session/parameter_templates.h"
#include "session_fixture.h"

using namespace zelmar;
using namespace zelmar::testing;

TEST(CalcDxCj, SubtractsTheDifferencesBeforeThePosition)
{
    TTDDWCSMB t;
    // Kind 3 applies a 5-point difference between neighbouring preferences.
    t.SetZhiYuanJbZt(3);
    for (int slot = 1; slot <= TTDDWCSMB::kPreferenceSlots; ++slot)
        t.SetZhiYuanJc(slot, 5);
    EXPECT_EQ(t.CalcDxCj(1, 1, 600), 600);
    // Position 3 subtracts the two differences before it: 600 − 2·5 = 590.
    EXPECT_EQ(t.CalcDxCj(3, 1, 600), 590);
    // Position 0 subtracts 175 (35 differences) and gives 425, while 40 subtracts 170 (34) and
    // gives 430.
    EXPECT_EQ(t.CalcDxCj(0, 1, 600), 425);
    EXPECT_EQ(t.CalcDxCj(40, 1, 600), 430);
    // A score of -1e20 comes back untouched.
    EXPECT_EQ(t.CalcDxCj(3, 1, -1e20), -1e20);
    t.SetZyJbZt(3);
    for (int slot = 1; slot <= TTDDWCSMB::kMajorSlots; ++slot)
        t.SetZyJc(slot, slot);
    // Major 3 subtracts slots 1 and 2: 600 − 3 = 597. Major 7 and major 0 both subtract 1 + 2 + …
    // + 6 = 21 and give 579.
    EXPECT_EQ(t.CalcDxCj(1, 3, 600), 597);
    EXPECT_EQ(t.CalcDxCj(1, 7, 600), 579);
    EXPECT_EQ(t.CalcDxCj(1, 0, 600), 579);
    t.SetZhiYuanJbZt(2); // score first: preference differences no longer apply
    EXPECT_EQ(t.CalcDxCj(3, 1, 600), 600);
}

namespace {

class Templates : public ::testing::Test {
protected:
    void open(bool rank)
    {
        m_univ = std::make_unique<University>(rank);
        m_dm = std::make_unique<TMainDM>(m_univ->paths);
        ASSERT_FALSE(m_dm->ReadDMTable());
        m_mb = std::make_unique<TMBDataModule>(*m_dm);
        ASSERT_FALSE(m_mb->SetTJDMRec());
    }
    void exec(const char* sql) { m_dm->UnivConn().execScript(QString::fromUtf8(sql)); }

    std::unique_ptr<University> m_univ;
    std::unique_ptr<TMainDM> m_dm;
    std::unique_ptr<TMBDataModule> m_mb;
};

} // namespace

TEST_F(Templates, DeliveryUnitTemplate)
{
    open(false);
    // JCLX 1 rows are preference differences and JCLX 2 rows are major differences; XH names the
    // slot.
    exec("INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, rank_score_order, "
         "rank_code) VALUES ('M1', 'm', 'TDCJ', '3', '3', '1', '0', 2, 'A1');"
         "INSERT INTO T_TDDWCSMBZYJCB VALUES ('M1', '1', '1', 4), ('M1', '1', '0', 9), ('M1', '1', 'Z', 11),"
         "('M1', '2', '2', 3), ('M1', '2', '9', 8), ('M1', '2', 'x', 6);");
    // The code is trimmed before lookup.
    const auto t = m_mb->ReadTddwCSMB(QStringLiteral(" M1 "));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ZhiYuanJbZt(), 3);
    EXPECT_EQ(t->ZhiYuanJc(1), 4);
    EXPECT_EQ(t->ZhiYuanJc(35), 11); // "0" and "Z" share slot 35; the later row wins
    EXPECT_EQ(t->ZyJc(2), 3);
    EXPECT_EQ(t->ZyJc(6), 6); // no number: slot 6; 9 is out of range
    EXPECT_TRUE(t->AutoZyTj);
    EXPECT_EQ(t->RankScoreOrder(), 1); // rank columns are ignored without rank scores
    EXPECT_FALSE(m_mb->ReadTddwCSMB(QStringLiteral("NONE")));
    // A code with quotes is looked up as a literal value and matches nothing.
    EXPECT_FALSE(m_mb->ReadTddwCSMB(QStringLiteral("M1' OR '1'='1")));
}

TEST_F(Templates, RankModeIgnoresThePreferenceRule)
{
    open(true);
    exec("INSERT INTO T_TDDWCSMB (MBH, ZYJBZT, rank_score_order, rank_code) VALUES ('M1', '3', 9, 'A1');");
    const auto t = m_mb->ReadTddwCSMB(QStringLiteral("M1"));
    ASSERT_TRUE(t);
    // Kind 3 is read as 2 and order 9 as 1; the rank code is kept.
    EXPECT_EQ(t->ZhiYuanJbZt(), 2);
    EXPECT_EQ(t->RankScoreOrder(), 1);
    EXPECT_EQ(t->RankScoreCode, QStringLiteral("A1"));
}

TEST_F(Templates, MajorTemplateConditions)
{
    open(false);
    // A has a kind-3 comparison on code 01 and a free condition. B uses kind 3 on code 20, C has
    // kind 9, and D's free condition names an unknown field followed by a comment.
    exec("INSERT INTO T_ZYCSMB (MBH, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS) VALUES "
         "('A', '3', '01', '1', '1', 'TDCJ > 500'), ('B', '3', '20', '', '0', ''), ('C', '9', '', '', '1', 'TDCJ > 1'),"
         "('D', '2', '', 'TDCJ+1', '1', 'NOSUCH > 1; --');"
         "INSERT INTO T_ZYCSMBXZTJB VALUES ('A', '01', '1;2'), ('A', '20', ''), ('A', '99', 'x'), ('A', '11', '1; 3');"
         "INSERT INTO T_ZYCSMBZDCJB VALUES ('A', 'GKCJX01', 90), ('A', 'TDCJ', 500.125), ('A', 'XM', 1);");
    const auto a = m_mb->ReadZYCSMB(QStringLiteral("A"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FJBJZT(), 3);
    EXPECT_EQ(a->FJBJBDS, QStringLiteral("(XBDM<>\"\" and instr(1,\"1\",XBDM,0)>0)"));
    // The code-01 condition comes first. Then come the minimums, with 90 written as 90.00 and
    // 500.125 kept whole, then code 11 split into one ZYTZ test per value of "1; 3", and last the
    // free condition. Code 20 with no values adds nothing.
    EXPECT_EQ(a->XZTJBDS.toStdString(),
        "(XBDM<>\"\" and instr(1,\"1;2\",XBDM,0)>0) and ((GKCJX01>=90.00) and (TDCJ>=500.125)) and "
        "((instr(1,ZYTZ,\"1\",0)>0) or (instr(1,ZYTZ,\"3\",0)>0)) AND (TDCJ > 500)");
    EXPECT_TRUE(a->Problem.isEmpty()) << a->Problem.toStdString();
    // What was left out is told: XM is no numeric field, 99 is no condition code.
    EXPECT_EQ(m_mb->TakeWarnings(),
        QStringList({ QStringLiteral("专业参数模板 A 的最低分限制字段 XM 不是数值字段，已忽略。"),
            QStringLiteral("专业参数模板 A 的录取条件代码 99 不在条件代码表中，已忽略。") }));
    EXPECT_TRUE(m_mb->Warnings.isEmpty());
    EXPECT_EQ(m_mb->ReadZYCSMB(QStringLiteral("B"))->FJBJZT(), 0); // kind 3 on a minimum-score condition
    EXPECT_EQ(m_mb->TakeWarnings(),
        QStringList(QStringLiteral("专业参数模板 B 的附加比较条件 (条件代码 20，特征值 ) 不能使用，已忽略。")));
    // Kind 9 reads as 0, and the free condition alone is wrapped in parentheses.
    const auto c = m_mb->ReadZYCSMB(QStringLiteral("C"));
    EXPECT_EQ(c->FJBJZT(), 0);
    EXPECT_EQ(c->XZTJBDS, QStringLiteral("(TDCJ > 1)"));
    // A refused free condition makes the template unusable: evaluation fails, never passes all.
    const auto d = m_mb->ReadZYCSMB(QStringLiteral("D"));
    EXPECT_FALSE(d->Problem.isEmpty());
    TScoreEvaluator e(m_dm->UnivConn(), false);
    EXPECT_THROW(e.CalcXZ(d->XZTJBDS, RowSelector::all()), EvaluationError);
}

TEST_F(Templates, CodeConditionIsASubstringTest)
{
    open(false);
    // Traced against "1;2": a, b and e contain their value as a substring, so they pass. c's "3"
    // does not. d is excluded by XBDM <> "", and f is NULL. This gives 110010.
    exec("INSERT INTO T_TDD (KSH, XBDM) VALUES ('a', '1'), ('b', '2'), ('c', '3'), ('d', ''), ('e', ';'), ('f', NULL)");
    TScoreEvaluator e(m_dm->UnivConn(), false);
    e.CalcXZ(m_mb->BuildTJCondition(m_mb->GetTJId(QStringLiteral("01")), QStringLiteral("1;2")), RowSelector::all());
    EXPECT_EQ(m_dm->UnivConn()
                  .scalar(QStringLiteral("SELECT group_concat(ZYHG, '') FROM (SELECT * FROM T_TDD ORDER BY KSH)"))
                  .toString(),
        QStringLiteral("110010"));
    EXPECT_EQ(TMBDataModule::GetTJDescAndName(m_mb->ZYCSMB_TJDMRec()[0]), QStringLiteral("性别 (XBDM)"));
    EXPECT_EQ(minimumScoreNumber(90), QStringLiteral("90.00"));
    // Minimums print with two decimals unless more are needed, in which case all digits that
    // round-trip are printed.
    EXPECT_EQ(minimumScoreNumber(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
}

TEST_F(Templates, TrackTemplatesAreLoadedAndFound)
{
    open(false);
    // Track 1/1/1 has units on 00000 and on "gone", which has no template row. The unit on track 2
    // is outside the current track.
    exec("INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, CSMBH) VALUES ('1','1','1','001','00000'), "
         "('1','1','1','002','gone'), ('2','1','1','001','X');"
         "INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, CSMBH) VALUES ('1','1','1','001','01','00000');");
    m_dm->CurrentPCDM = m_dm->CurrentKLDM = m_dm->CurrentJHXZ = QStringLiteral("1");
    m_mb->InitTddwCSMB();
    m_mb->InitZYCSMB();
    ASSERT_TRUE(m_mb->GetTddwCSMB(QStringLiteral("00000")));
    EXPECT_EQ(m_mb->GetTddwCSMB(QStringLiteral("00000"))->JzCjBds, QStringLiteral("TDCJ"));
    // A unit's template code with no template row gives no template.
    EXPECT_FALSE(m_mb->GetTddwCSMB(QStringLiteral("gone")));
    EXPECT_TRUE(m_mb->GetZYCSMB(QStringLiteral("00000")));
}
