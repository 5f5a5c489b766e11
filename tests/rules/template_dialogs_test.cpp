// What the condition and expression dialogs offer and check, without windows.

#include "common/expression_compiler.h"
#include "rules/template_dialogs.h"
#include "session/parameter_templates.h"
#include "session_fixture.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// The flag given to open decides whether the university has rank scores, and each test opens its
// own.
class TemplateDialogsCore : public ::testing::Test {
protected:
    void open(bool rank)
    {
        m_univ = std::make_unique<University>(rank);
        m_dm = std::make_unique<TMainDM>(m_univ->paths);
        ASSERT_FALSE(m_dm->ReadDMTable());
        m_mb = std::make_unique<TMBDataModule>(*m_dm);
        ASSERT_FALSE(m_mb->SetTJDMRec());
    }
    std::unique_ptr<University> m_univ;
    std::unique_ptr<TMainDM> m_dm;
    std::unique_ptr<TMBDataModule> m_mb;
};

// The places the user overwrites ("_") filled with a value, as he would.
QString filled(QString text)
{
    // Every underscore becomes "1", so "\"_;_\"" turns into "\"1;1\"".
    return text.replace(QStringLiteral("_"), QStringLiteral("1"));
}

} // namespace

TEST_F(TemplateDialogsCore, InsertedTextsPassTheCompiler)
{
    open(true);
    Database& db = m_dm->UnivConn();
    // The checks return an optional reason, and an empty one means the text was accepted; every
    // button text must be accepted as it stands.
    const auto score = ScoreExprButtons(db);
    ASSERT_FALSE(score.empty());
    EXPECT_EQ(score.front().caption, QStringLiteral("CJ       - 总分"));
    for (const ExprButton& b : score)
        EXPECT_FALSE(CheckScoreExpression(db, b.text)) << b.text.toStdString();

    // The first three buttons are operators and the conditions start at index 3.
    const auto cond = CondExprButtons(db, m_mb->ZYCSMB_TJDMRec());
    ASSERT_GE(cond.size(), 5u);
    EXPECT_EQ(cond[0].text, QStringLiteral(" NOT "));
    EXPECT_TRUE(cond[2].narrow);
    EXPECT_TRUE(cond[3].newRow); // the conditions start below the operators
    EXPECT_EQ(cond[3].text, QStringLiteral("(XBDM <> \"\" AND INSTR(1, \"_;_\", XBDM, 0) > 0)"));
    int numericStarts = 0;
    // Every condition button, after filling its placeholders, must pass. Exactly one condition
    // after the first starts a new row.
    for (size_t i = 3; i < cond.size(); ++i) {
        numericStarts += cond[i].newRow && i > 3;
        EXPECT_FALSE(CheckConditionExpression(db, filled(cond[i].text))) << cond[i].text.toStdString();
    }
    EXPECT_EQ(numericStarts, 1);
    // Operators between two conditions, as a user clicks them.
    EXPECT_FALSE(CheckConditionExpression(db, filled(cond[3].text + cond[1].text + cond[0].text + cond[4].text)));

    const auto rank = RankPermButtons(m_dm->Codes());
    QStringList texts;
    for (const ExprButton& b : rank)
        texts << b.text;
    // Each grade code ends in a slash, so clicking buttons in a row builds a permutation such as
    // "A1/B2/".
    EXPECT_EQ(texts, QStringList({ "A1/", "B2/", "C03/" }));
    EXPECT_EQ(rank[0].caption, QStringLiteral("A1  - 选考"));
    EXPECT_TRUE(rank[2].newRow);
}

TEST_F(TemplateDialogsCore, NewRankPermutation)
{
    open(true);
    struct Case {
        const char* typed;
        const char* code; // nullptr: refused
        const char* message;
    };
    // Case and blanks are normalised before lookup. Ten "A1/" plus "A1" make exactly 32
    // characters, which is accepted, while one more slash makes 33 and is refused. "C031" is
    // refused even though it begins with a valid-looking code.
    const Case cases[] = {
        { "A1/C03/", "A1/C03", "" }, { " b2 / A1 \n", "B2/A1", "" }, // codes found ignoring case, stored as listed
        { "A1/ZZ", nullptr, "等级或成绩项代码不存在。" }, { "C99", nullptr, "等级或成绩项代码不存在。" },
        { "C031", nullptr, "等级或成绩项代码不存在。" }, { "C01", "C01", "" },
        { "/", nullptr, "等级或成绩项代码不存在。" },
        { "A1/A1/A1/A1/A1/A1/A1/A1/A1/A1/A1", "A1/A1/A1/A1/A1/A1/A1/A1/A1/A1/A1", "" }, // 32 characters
        { "A1/A1/A1/A1/A1/A1/A1/A1/A1/A1/A1/", nullptr, "等级排列中涉及的等级组合或成绩项过多。" }, // 33
    };
    for (const Case& c : cases) {
        // An empty code means refused, and message says why.
        const RankPermCheck check = CheckNewRankPerm(QString::fromUtf8(c.typed), m_dm->Codes());
        if (c.code) {
            ASSERT_TRUE(check.code) << c.typed;
            EXPECT_EQ(*check.code, QString::fromUtf8(c.code));
        } else {
            EXPECT_FALSE(check.code) << c.typed;
            EXPECT_EQ(check.message, QString::fromUtf8(c.message)) << c.typed;
        }
    }
}

TEST_F(TemplateDialogsCore, RefusedExpressionsSayWhyAndWhere)
{
    open(false);
    Database& db = m_dm->UnivConn();
    // The refused texts cover a second statement, comments, a list, a subquery, an unknown field,
    // an unknown function, a dangling operator and a text field.
    const char* const refused[] = {
        "TDCJ; DELETE FROM T_TDD", "TDCJ -- comment", "TDCJ /* x */ + 1", "TDCJ, GKCJX01",
        "(SELECT max(TDCJ) FROM T_TDD)", "NOSUCHFIELD + 1", "shell(\"rm\")", "TDCJ +",
        "KSH", // a text is no score
    };
    for (const char* text : refused) {
        const auto reason = CheckScoreExpression(db, QString::fromUtf8(text));
        ASSERT_TRUE(reason) << text;
        EXPECT_FALSE(reason->isEmpty());
    }
    // Character positions count from 1, so the ';' in "TDCJ; 1" is character 5.
    EXPECT_TRUE(CheckScoreExpression(db, QStringLiteral("TDCJ; 1"))->contains(QStringLiteral("第 5 个字符")));
    // Field names are matched regardless of case.
    EXPECT_FALSE(CheckScoreExpression(db, QStringLiteral("tdcj*0.5 + gkcjx01")));
    EXPECT_FALSE(CheckConditionExpression(db, QStringLiteral("XBDM = \"1\" AND TDCJ > 500")));
    // Condition expressions refuse a trailing statement just as score expressions do.
    EXPECT_TRUE(CheckConditionExpression(db, QStringLiteral("XBDM = \"1\"; DROP TABLE T_TDD")));
}

TEST_F(TemplateDialogsCore, MinimaAndSelections)
{
    open(true);
    const TCodeTables& codes = m_dm->Codes();
    // Two plain items, then the three subjects; subject 03 carries grade A1.
    const QStringList names { "投档成绩", "总分", "语文", "数学", "技术" };
    // The first two names are plain score items and the rest are subjects. Only 技术 (index 4) has a
    // grade table.
    const auto rows = MinimumRows(codes, names, 2);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3].rankId, -1);
    ASSERT_GE(rows[4].rankId, 0);
    // Without a minimum a plain row shows nothing. 500.5 keeps its decimals and 90.0 drops them.
    EXPECT_EQ(MinimumText(codes, rows[0], kNoMinimum), QString());
    EXPECT_EQ(MinimumText(codes, rows[0], 500.5), QStringLiteral("500.5"));
    EXPECT_EQ(MinimumText(codes, rows[0], 90.0), QStringLiteral("90"));
    // A graded row shows the grade of the whole part, so 2.7 gives grade 2, which is "B". A value
    // with no grade (9) and no minimum both show the no-limit text.
    EXPECT_EQ(MinimumText(codes, rows[4], 2.7), QStringLiteral("B")); // the whole part's grade
    EXPECT_EQ(MinimumText(codes, rows[4], 9), kNoLimitText);
    EXPECT_EQ(MinimumText(codes, rows[4], kNoMinimum), kNoLimitText);
    // Blanks are trimmed. Letters, an empty text, a comma decimal and an overflowing 1e400 all
    // read as no minimum.
    for (const auto& [typed, value] : std::vector<std::pair<const char*, double>> { { "abc", kNoMinimum },
             { "", kNoMinimum }, { " 90.25 ", 90.25 }, { "1,5", kNoMinimum }, { "1e400", kNoMinimum } })
        EXPECT_EQ(ParseMinimum(QString::fromUtf8(typed)), value) << typed;
    // No-limit comes first, then the grades with their values, B = 2 before A = 1.
    const auto grades = GradeChoices(codes, rows[4].rankId);
    ASSERT_EQ(grades.size(), 3u);
    EXPECT_EQ(grades[0].first, kNoLimitText);
    EXPECT_EQ(grades[1], std::make_pair(QStringLiteral("B"), 2.0));
    EXPECT_EQ(grades[2], std::make_pair(QStringLiteral("A"), 1.0));

    const TZYCSMB_TJDMRec& sex = m_mb->ZYCSMB_TJDMRec()[size_t(m_mb->GetTJId(QStringLiteral("01")))];
    const auto values = ConditionValues(codes, sex);
    ASSERT_EQ(values.size(), 2u);
    // Each character flags the condition value at that position, so "01" picks only the second
    // value and "1" only the first.
    EXPECT_EQ(DisplayXZStr(codes, sex, QStringLiteral("01")), QStringLiteral("2女 "));
    EXPECT_EQ(DisplayXZStr(codes, sex, QStringLiteral("1")), QStringLiteral("1男 ")); // shorter than the table
    // Only the first 3 flags of "10111" are kept, giving "101".
    EXPECT_EQ(SelectionString(SelectionChecks(QStringLiteral("10111"), 3)), QStringLiteral("101"));
}
