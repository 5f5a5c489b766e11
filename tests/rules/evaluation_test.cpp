/*
 * Checks the score evaluator against a small university database built by the Evaluation fixture.
 * open seeds three unit templates, maps batch and unit rows to them, and adds five examinees; with
 * rank set it also adds grade columns and one rank score row. Each test then drives
 * TScoreEvaluator or the editor list helpers and reads the results back through SQL. scores prints
 * every examinee's ZYYTJZCJ in KSH order, so the expected strings are positional. Each case calls
 * open first, because evaluations write into T_TDD.
 */
#include "rules/score_evaluation.h"
#include "session_fixture.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class Evaluation : public ::testing::Test {
protected:
    // rank adds grade values and a rank score row; every test passes the same flag to
    // TScoreEvaluator as to open.
    void open(bool rank)
    {
        m_univ = std::make_unique<University>(rank);
        m_db = std::make_unique<Database>(m_univ->paths.univDb);
        // T1 and T2 hold the same expression in different letter case, so both give 660 for a
        // 500/80 examinee. T3 has rank order 1 and an empty rank code. Batch 2 maps unit 001 to
        // T3, not to T1.
        m_db->execScript(
            QStringLiteral("INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJBDS, rank_score_order, rank_code) VALUES "
                           "('T1', 'a', 'tdcj+gkcjx01*2', 2, 'A1/C03'), ('T2', 'b', 'TDCJ+GKCJX01*2', 2, 'A1/C03'),"
                           "('T3', 'c', 'gkcjx02', 1, '');"
                           "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, CSMBH) VALUES "
                           "('1', '1', '1', '001', 'T1'), ('1', '1', '1', '002', 'T2'), ('1', '1', '1', '003', 'T3'),"
                           "('2', '1', '1', '001', 'T3');"));
        // Each examinee starts with ZYYTJZCJ -1, so a row the evaluator skips still reads -1 in
        // scores(); a QVariant() argument stores NULL.
        auto add = [&](const char* ksh, const char* pcdm, const char* tddw, QVariant tdcj, QVariant g1, QVariant g2,
                       QVariant g3) {
            m_db->exec(
                QStringLiteral("INSERT INTO T_TDD (KSH, PCDM, KLDM, JHXZ, TDDW, TDCJ, GKCJX01, GKCJX02, GKCJX03, "
                               "ZYYTJZCJ, KSLSCZBZ) VALUES (?1, ?2, '1', '1', ?3, ?4, ?5, ?6, ?7, -1, '0')"),
                { QString::fromLatin1(ksh), QString::fromLatin1(pcdm), QString::fromLatin1(tddw), tdcj, g1, g2, g3 });
        };
        add("a", "1", "001", 500, 80, 1, 95);
        add("b", "1", "002", 400, QVariant(), 2, 90.5);
        add("c", "1", "003", 600, 70, 3, QVariant());
        add("d", "1", "009", 600, 70, 3, 1); // unit without a row in T_TDDW
        // e shares unit 001 with a but sits in batch 2, so T3 scores it.
        add("e", "2", "001", 300, 10, 4, 2);
        if (rank) {
            // Every examinee but c gets grade 01;02. The one listed combination is grade 01;02
            // followed by a C03 score of 95, worth 7.5.
            m_db->execScript(
                QStringLiteral("UPDATE T_TDD SET DJJHA1 = '01;02'; UPDATE T_TDD SET DJJHA1 = NULL WHERE KSH = 'c';"
                               "INSERT INTO t_rank_2_score VALUES ('A1/C03', '01;02/95/', 7.5);"));
        }
    }

    QString scores()
    {
        // group_concat over a KSH-ordered subquery yields text such as a=660 b=400, with cstr
        // deciding how each number is written.
        return m_db
            ->scalar(QStringLiteral("SELECT group_concat(KSH || '=' || cstr(ZYYTJZCJ), ' ') FROM "
                                    "(SELECT * FROM T_TDD ORDER BY KSH)"))
            .toString();
    }

    std::unique_ptr<University> m_univ;
    std::unique_ptr<Database> m_db;
};

} // namespace

TEST_F(Evaluation, BaselineScoresPerUnitTemplate)
{
    open(false);
    TScoreEvaluator e(*m_db, false);
    // Four rows are written. a gets 500+80*2=660. b gets 400+0 because its GKCJX01 is NULL. c and
    // e take GKCJX02 through T3. d's unit 009 has no T_TDDW row.
    EXPECT_EQ(e.UpdateBaselineScore(RowSelector::all()), 4);
    // Missing scores count 0; the unit without a template keeps its old score.
    EXPECT_EQ(scores(), QStringLiteral("a=660 b=400 c=3 d=-1 e=4"));
    m_db->exec(QStringLiteral("UPDATE T_TDD SET ZYYTJZCJ = -1"));
    EXPECT_EQ(
        e.UpdateBaselineScore(RowSelector::track(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"))), 3);
    EXPECT_EQ(scores(), QStringLiteral("a=660 b=400 c=3 d=-1 e=-1"));
    m_db->exec(QStringLiteral("UPDATE T_TDD SET ZYYTJZCJ = -1, KSLSCZBZ = iif(KSH = 'b', '1', '0')"));
    // Only b carries the mark '1', so one row changes.
    EXPECT_EQ(e.UpdateBaselineScore(RowSelector::marked()), 1);
    // TDCJ >= 600 matches c and d, but d has no template, so only c is scored.
    EXPECT_EQ(e.UpdateBaselineScore(RowSelector::condition(QStringLiteral("TDCJ >= 600"))), 1);
    EXPECT_EQ(scores(), QStringLiteral("a=-1 b=400 c=3 d=-1 e=-1"));
}

TEST_F(Evaluation, RankCombinationAndItsScore)
{
    open(true);
    TScoreEvaluator e(*m_db, true);
    // a gets 660 plus 7.5 for '01;02/95/'. b's combination '01;02/90.5/' has no row in
    // t_rank_2_score and adds 0.
    e.UpdateBaselineScore(RowSelector::all());
    // Order 2 adds the combination's score; an unlisted combination scores 0; a missing grade
    // makes the combination missing.
    EXPECT_EQ(scores(), QStringLiteral("a=667.5 b=400 c=3 d=-1 e=4"));
    // zyytdjlx holds the template's rank code, zyytdj the built combination and zyytdjpx its
    // score. T3 scores c and has an empty rank code, so both texts are empty strings rather than
    // NULL.
    EXPECT_EQ(
        m_db->scalar(QStringLiteral("SELECT group_concat(KSH || ':' || ifnull(zyytdjlx, '~') || ':' || "
                                    "ifnull(zyytdj, '~') || ':' || cstr(zyytdjpx), ' ') FROM T_TDD WHERE KSH < 'd'"))
            .toString(),
        QStringLiteral("a:A1/C03:01;02/95/:7.5 b:A1/C03:01;02/90.5/:0 c:::0"));
}

TEST_F(Evaluation, BadTemplatesChangeNothing)
{
    // Each case pairs a T3 expression and rank code with the prefix its EvaluationError message
    // must start with. The second case divides by zero for c, whose GKCJX01 is 70.
    const struct {
        const char* expression;
        const char* rank;
        const char* message;
    } cases[] = {
        { "TDCJ + NOSUCH", "", "(UpdateBaselineScore.1) (CalcBaselineScore) 表达式中的字段 NOSUCH 不存在" },
        { "TDCJ / (GKCJX01 - 70)", "", "(UpdateBaselineScore.1) (CalcBaselineScore) " },
        { "TDCJ); DELETE FROM T_TDD; --", "", "(UpdateBaselineScore.1) (CalcBaselineScore) 表达式" },
        { "", "", "(UpdateBaselineScore.1) (CalcBaselineScore) 基准成绩表达式为空" },
        { "TDCJ", "Q7/C03", "(UpdateBaselineScore.1) (CalcBaselineScore) (CalcRankPermValue) 等级成绩组合 Q7/C03" },
    };
    // Calling open per case rebuilds the database, so every case starts with all scores at -1.
    for (const auto& c : cases) {
        open(true);
        // T3 runs after the good groups of T1/T2, so a partial update would show.
        m_db->exec(QStringLiteral("UPDATE T_TDDWCSMB SET JZCJBDS = ?1, rank_code = ?2 WHERE MBH = 'T3'"),
            { QString::fromUtf8(c.expression), QString::fromUtf8(c.rank) });
        TScoreEvaluator e(*m_db, true);
        try {
            e.UpdateBaselineScore(RowSelector::all());
            ADD_FAILURE() << "no error for " << c.expression;
        } catch (const EvaluationError& x) {
            EXPECT_TRUE(x.message().startsWith(QString::fromUtf8(c.message))) << x.message().toStdString();
        }
        // All scores at -1 shows that the rows already computed for T1 and T2 were not kept.
        EXPECT_EQ(scores(), QStringLiteral("a=-1 b=-1 c=-1 d=-1 e=-1")) << c.expression;
        // Five rows remain, so the text after ')' in the third case never ran as SQL.
        EXPECT_EQ(m_db->scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toInt(), 5);
    }
}

TEST_F(Evaluation, ExtraComparisonAndConditions)
{
    open(false);
    TScoreEvaluator e(*m_db, false);
    auto values = [&](const char* column) {
        return m_db
            ->scalar(QStringLiteral("SELECT group_concat(ifnull(cstr(%1), '~'), ' ') FROM (SELECT * FROM T_TDD "
                                    "ORDER BY KSH)")
                         .arg(QString::fromLatin1(column)))
            .toString();
    };
    // Kind 2 stores a value: b's NULL GKCJX01 counts 0, giving 1. d is included even though its
    // unit has no template.
    e.CalcFJBJTJ(2, QStringLiteral("gkcjx01 + 1"), RowSelector::all());
    EXPECT_EQ(values("ZYYTFJCJ"), QStringLiteral("81 1 71 71 11"));
    // Kind 4 stores a condition as 1 or 0; a, c and d exceed 450.
    e.CalcFJBJTJ(4, QStringLiteral("TDCJ > 450"), RowSelector::all());
    EXPECT_EQ(values("ZYYTFJCJ"), QStringLiteral("1 0 1 1 0"));
    // Kind 0 sets the column to 0 whatever the expression.
    e.CalcFJBJTJ(0, QStringLiteral("TDCJ"), RowSelector::all());
    EXPECT_EQ(values("ZYYTFJCJ"), QStringLiteral("0 0 0 0 0"));
    // An empty condition marks every examinee as meeting it.
    e.CalcXZ(QString(), RowSelector::all());
    EXPECT_EQ(values("ZYHG"), QStringLiteral("1 1 1 1 1"));
    // Only a has GKCJX01 >= 75 and TDCJ >= 450. b's NULL GKCJX01 fails the test and stores 0.
    e.CalcXZ(QStringLiteral("(GKCJX01>=75.00) and (TDCJ>=450.00)"), RowSelector::all());
    EXPECT_EQ(values("ZYHG"), QStringLiteral("1 0 0 0 0"));
    EXPECT_THROW(e.CalcXZ(QStringLiteral("TDCJ > 1 ; DROP TABLE T_TDD"), RowSelector::all()), EvaluationError);
    try {
        e.CalcFJBJTJ(2, QStringLiteral("1 +"), RowSelector::all());
        FAIL();
    } catch (const EvaluationError& x) {
        EXPECT_TRUE(x.message().startsWith(QStringLiteral("(CalcFJBJTJ) ")));
    }
}

TEST_F(Evaluation, EditorLists)
{
    open(true);
    TMainDM dm(m_univ->paths);
    // A false return from ReadDMTable is the success case asserted here.
    ASSERT_FALSE(dm.ReadDMTable());
    QStringList codes, names;
    // Entries from the returned index on are GKCJX01 and GKCJX02; TDCJ appears among the entries
    // before it.
    const int plain = GetScoreCodeList(dm.UnivConn(), dm.Codes(), codes, names, true);
    EXPECT_EQ(codes.mid(plain), QStringList({ QStringLiteral("GKCJX01"), QStringLiteral("GKCJX02") }));
    EXPECT_TRUE(codes.contains(QStringLiteral("TDCJ")));
    EXPECT_EQ(names.at(codes.indexOf(QStringLiteral("GKCJX01"))), QStringLiteral("语文 (GKCJX01)"));
    // The list starts with an empty code named by the first name entry. B2 appears at both the
    // third and sixth positions, so entries are not deduplicated.
    GetFullRankPermList(dm.Codes(), codes, names, true);
    EXPECT_EQ(codes,
        QStringList({ QString(), QStringLiteral("A1/C03"), QStringLiteral("B2"), QStringLiteral("B2/A1"),
            QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("C03") }));
    EXPECT_EQ(names.first(), QStringLiteral("无"));
    EXPECT_EQ(names.last(), QStringLiteral("技术 (GKCJX03)"));
}
