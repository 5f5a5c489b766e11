/*
 * Tests how compileJetExpression turns dialect text into SQLite SQL, along with two text helpers
 * used by score rules. The Expressions fixture builds an in-memory T_TDD with one row (TDCJ 500,
 * GKCJX01 80, ZGF NULL), registers the expression functions on the connection, and reads the
 * table's columns. value() compiles a text, places the produced SQL in a SELECT, binds the literal
 * values separately and returns the single result. AddIfNullToExpr and RankPermCode2QueryExpr are
 * checked as pure string transforms.
 */
#include "common/expression_compiler.h"
#include "rules/score_evaluation.h"

#include <gtest/gtest.h>
#include <memory>

using namespace zelmar;

namespace {

class Expressions : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = std::make_unique<Database>(QStringLiteral(":memory:"));
        // KSH and XM use NOCASE, which is why XM = "LI" and like "l%" both match 'Li'.
        m_db->execScript(QStringLiteral(
            "CREATE TABLE T_TDD (KSH TEXT(14) COLLATE NOCASE, XM TEXT(64) COLLATE NOCASE, XBDM BINARY TEXT(2), "
            "TDCJ DOUBLE, GKCJX01 DOUBLE, ZGF DOUBLE);"
            "INSERT INTO T_TDD VALUES ('1', 'Li', '1', 500, 80, NULL);"));
        registerExpressionFunctions(*m_db);
        m_columns = ExpressionColumns::fromTable(*m_db, QStringLiteral("T_TDD"));
    }

    // use defaults to Text. The refusal tests use Condition and Value, and Value refuses a text
    // column such as XM.
    QVariant value(const QString& text, ExpressionUse use = ExpressionUse::Text)
    {
        const CompiledExpression c = compileJetExpression(text, m_columns, use);
        Statement st(*m_db, QStringLiteral("SELECT ") + c.sql.sql + QStringLiteral(" FROM T_TDD"));
        // Literals travel in c.sql.values and are bound rather than written into the SQL text.
        bindFragmentValues(st, c.sql.values);
        EXPECT_TRUE(st.step());
        return st.value(0);
    }

    std::unique_ptr<Database> m_db;
    ExpressionColumns m_columns;
};

} // namespace

// The dialect's meaning survives the translation.
TEST_F(Expressions, DialectMeaningIsKept)
{
    const struct {
        const char* text;
        QVariant expected;
    } cases[] = {
        { "\"C\" + \"01\"", QStringLiteral("C01") },
        { "XBDM + \"/\"", QStringLiteral("1/") },
        { "1/2", 0.5 },
        { "TDCJ / 200", 2.5 },
        { "(TDCJ > 1) * 3", -3 },
        { "-(GKCJX01 = 80)", 1 },
        { "cstr(TDCJ) + \"/\"", QStringLiteral("500/") },
        { "instr(1, \"abc\", \"B\", 0)", 0 },
        { "instr(1, \"abc\", \"B\")", 2 },
        { "instr(\"a;b;\", \"b\")", 3 },
        { "int(-0.5)", -1 },
        { "7 \\ 2", 3 },
        { "7 mod 3", 1 },
        { "\"a\" & 1 & NULL", QStringLiteral("a1") },
        { "left(\"abcdef\", 3)", QStringLiteral("abc") },
        { "mid(\"abcdef\", 2, 2)", QStringLiteral("bc") },
        { "strcomp(\"a\", \"A\", 0)", 1 },
        { "strcomp(\"a\", \"A\")", 0 },
        { "iif(ZGF is null, 0, ZGF) + TDCJ", 500 },
        { "iif(TDCJ between 400 and 600, \"in\", \"out\")", QStringLiteral("in") },
        { "iif(XM like \"l%\", 1, 0)", 1 },
        { "iif(XBDM in (\"2\", \"1\"), 1, 0)", 1 },
        { "iif(XM = \"LI\" and not (TDCJ < 100), 1, 0)", 1 },
        { "[TDCJ] + t_tdd.[GKCJX01] + T_TDD.gkcjx01", 660 },
        { "'single' + \"\"\"\"", QStringLiteral("single\"") },
    };
    for (const auto& c : cases) {
        const QVariant v = value(QString::fromUtf8(c.text));
        if (c.expected.typeId() == QMetaType::QString)
            EXPECT_EQ(v.toString(), c.expected.toString()) << c.text;
        else
            EXPECT_DOUBLE_EQ(v.toDouble(), c.expected.toDouble()) << c.text;
    }
    // One NULL operand makes the whole + chain NULL.
    EXPECT_TRUE(value(QStringLiteral("TDCJ + ZGF")).isNull()); // NULL propagates, as in the dialect
    // Long operator chains stay flat in SQL; deep nesting is refused before SQLite's parser overflows.
    QStringList terms;
    // 300 terms of 80 add up to 24000 and must compile despite the nesting limit.
    for (int i = 0; i < 300; ++i)
        terms << QStringLiteral("GKCJX01");
    EXPECT_EQ(value(terms.join(QLatin1Char('+'))).toDouble(), 24000);
    EXPECT_EQ(value(QStringLiteral("\"a\" + \"b\" + XBDM + \"c\"")).toString(), QStringLiteral("ab1c"));
    // 45 nested calls are already refused.
    EXPECT_THROW(value(QStringLiteral("abs(").repeated(45) + QStringLiteral("TDCJ") + QStringLiteral(")").repeated(45)),
        ExpressionError);
}

TEST_F(Expressions, AnythingButOneScalarExpressionIsRefused)
{
    const struct {
        const char* text;
        const char* messagePart;
    } cases[] = {
        { "", "为空" },
        { "TDCJ; DROP TABLE T_TDD", "分号" },
        { "TDCJ -- x", "注释" },
        { "TDCJ /* x */", "注释" },
        { "(SELECT max(TDCJ) FROM T_TDD)", "子查询" },
        { "TDCJ + (select 1)", "子查询" },
        { "load_extension(\"x\")", "函数 load_extension" },
        { "NOSUCH * 2", "字段 NOSUCH 不存在" },
        { "T_JHK.ZYDH", "只能使用考生表" },
        { "TDCJ / 0", "除数为零" },
        { "TDCJ mod 0.0", "除数为零" },
        { "\"open", "引号" },
        { "TDCJ TDCJ", "语法错误" },
        { "TDCJ +", "不完整" },
        { "iif(TDCJ > 1, 2)", "参数个数" },
        { "strcomp(XM, \"a\", TDCJ)", "比较方式" },
        { "TDCJ = 1 union select KSH", "语法错误" },
        { "1e999", "超出范围" },
        { "12abc", "数字写法" },
        { "TDCJ @ 2", "不允许出现" },
        { "[T DCJ]", "字段名" },
    };
    // Each text is compiled as a Condition and must fail with a message containing the given part.
    // A literal zero divisor is caught at compile time.
    for (const auto& c : cases) {
        try {
            compileJetExpression(QString::fromUtf8(c.text), m_columns, ExpressionUse::Condition);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ExpressionError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.messagePart)))
                << c.text << " -> " << e.message().toStdString();
        }
    }
    // 200 nested parentheses are refused even though they only wrap one column.
    QString deep = QStringLiteral("TDCJ");
    for (int i = 0; i < 200; ++i)
        deep = QLatin1Char('(') + deep + QLatin1Char(')');
    EXPECT_THROW(compileJetExpression(deep, m_columns, ExpressionUse::Value), ExpressionError);
    // A text is no score.
    EXPECT_THROW(compileJetExpression(QStringLiteral("XM"), m_columns, ExpressionUse::Value), ExpressionError);
}

TEST_F(Expressions, LiteralsAreBoundNeverSpliced)
{
    // The text mixes both quote kinds, so any splicing into the SQL would show up as OR in the
    // statement text.
    const QString hostile = QStringLiteral("x' OR 1=1 OR 'a\" OR \"b");
    const CompiledExpression c
        = compileJetExpression(QStringLiteral("XM = ") + jetQuote(hostile), m_columns, ExpressionUse::Condition);
    // The literal does not appear in the SQL. It is carried as the single bound value and compares
    // unequal to 'Li', giving 0.
    EXPECT_FALSE(c.sql.sql.contains(QLatin1String("OR")));
    ASSERT_EQ(c.sql.values.size(), 1);
    EXPECT_EQ(c.sql.values[0].toString(), hostile);
    EXPECT_EQ(value(QStringLiteral("iif(XM = ") + jetQuote(hostile) + QStringLiteral(", 1, 0)")).toInt(), 0);
}

TEST(AddIfNullToExpr, WrapsScoreWordsOutsideIifAndLiterals)
{
    // Only recognised score words are wrapped: ZF is uppercased but left bare. iif becomes IIF and
    // its arguments are copied unchanged. Quoted text is also left alone, even when it holds ')'
    // or score words.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "TDCJ", "iif(TDCJ is null, 0, TDCJ)" },
        { "zf+10", "ZF+10" },
        { "gkcjx01*2+tdcj", "iif(GKCJX01 is null, 0, GKCJX01)*2+iif(TDCJ is null, 0, TDCJ)" },
        { "iif(GKCJX01>0,GKCJX01,0)+GKCJX02", "IIF(GKCJX01>0,GKCJX01,0)+iif(GKCJX02 is null, 0, GKCJX02)" },
        { "tdcj+zgf*0.5", "iif(TDCJ is null, 0, TDCJ)+iif(ZGF is null, 0, ZGF)*0.5" },
        { "iif(XM=\"a)\",TDCJ,0)+cj", "IIF(XM=\"a)\",TDCJ,0)+iif(CJ is null, 0, CJ)" },
        { "TDCJ+\"cj zgf\"", "iif(TDCJ is null, 0, TDCJ)+\"cj zgf\"" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddIfNullToExpr(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST(RankPermCode2QueryExpr, BuildsTheCombinationText)
{
    // Plain grade items become t_tdd.DJJH<n>, and C02 becomes GKCJX02 through cstr with NULL as
    // empty. The parts are joined with "/" plus a trailing "/", and the result is cut to 64
    // characters.
    EXPECT_EQ(RankPermCode2QueryExpr(QStringLiteral("1/C02/3")).toStdString(),
        "left(t_tdd.DJJH1+\"/\"+iif(t_tdd.GKCJX02 is null,\"\",cstr(t_tdd.GKCJX02))+\"/\"+t_tdd.DJJH3+\"/\",64)");
    // An empty code yields the empty string literal rather than an empty result.
    EXPECT_EQ(RankPermCode2QueryExpr(QString()), QStringLiteral("\"\""));
    EXPECT_THROW(RankPermCode2QueryExpr(QStringLiteral("A1+XM")), EvaluationError);
}
