/*
 * Tests the editor of per-rank scores kept in t_rank_2_score, on the fixture university opened in
 * rank-score mode. SetUp gives a1 and a2 grade code 1 and b1 grade code 2 in DJJHA1, and stores
 * scores for two rank combinations. The first test lists codes and chooses one. The second edits,
 * scales, sorts, restores, clears and saves, and the third adds new permutations. Saved
 * permutations persist in t_common_params and in the in-memory code tables.
 */
#include "common/progress_reporter.h"
#include "major_template_fixture.h"
#include "rules/rank_score_values.h"
#include "session/code_tables.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class RankScores : public MajorTemplateFixture {
protected:
    void SetUp() override
    {
        // Rank-score mode must be on for the rank tables and codes used below to exist.
        open(true);
        // Only the A1 row '9/' concerns the code chosen below. No examinee has that combination,
        // so the tests can see a stored rank that belongs to nobody.
        exec("UPDATE T_TDD SET DJJHA1 = '1' WHERE KSH IN ('a1', 'a2');"
             "UPDATE T_TDD SET DJJHA1 = '2' WHERE KSH = 'b1';"
             "INSERT INTO t_rank_2_score (rank_code, rank, score) VALUES ('A1', '9/', 5), ('B2', '1/', 3);");
    }
    // Each row prints as rank=score, with an empty score printing nothing; for example a rank "2/"
    // without a score gives "2/=".
    QStringList ranks(const RankScoreValues& v)
    {
        QStringList list;
        for (const RankScoreRow& r : v.Rows())
            list << r.rank + QLatin1Char('=') + rankScoreText(r.score);
        return list;
    }
};

} // namespace

TEST_F(RankScores, ChoosingACodeListsTheCombinationsTheExamineesHave)
{
    RankScoreValues v(*m_dm);
    // The expected list is the code list exactly as returned, B2 appearing twice.
    EXPECT_EQ(v.Codes(),
        QStringList({ QStringLiteral("A1/C03"), QStringLiteral("B2"), QStringLiteral("B2/A1"), QStringLiteral("A1"),
            QStringLiteral("B2"), QStringLiteral("C03") }));
    // IndexOf finds "A1" from the lower-case examinee-style text "a1" as well, as the CurrentCode
    // check shows.
    v.Select(v.IndexOf(QStringLiteral("a1")));
    EXPECT_EQ(v.CurrentCode(), QStringLiteral("A1"));
    // The stored rank 9/ comes with its score 5; 2/ and 1/ come from the examinees' grades and
    // have no score yet.
    EXPECT_EQ(ranks(v), QStringList({ QStringLiteral("9/=5"), QStringLiteral("2/="), QStringLiteral("1/=") }));
    EXPECT_EQ(v.Rows()[1].caption, QStringLiteral("B"));
    // Choosing it again adds nothing twice.
    v.Select(v.IndexOf(QStringLiteral("A1")));
    EXPECT_EQ(v.Rows().size(), 3u);
}

TEST_F(RankScores, EditingSavingAndClearing)
{
    RankScoreValues v(*m_dm);
    v.Select(v.IndexOf(QStringLiteral("A1")));
    struct Typed {
        const char* text;
        bool valid;
        const char* shown;
    };
    // Negative, fractional and exponent forms are refused and leave the shown score unchanged.
    // Surrounding blanks are trimmed and an empty text clears the score. Leading zeros are
    // dropped, so "007" shows as 7.
    const Typed typed[] = { { "-5", false, "" }, { "2.5", false, "" }, { "1e3", false, "" }, { " 10 ", true, "10" },
        { "", true, "" }, { "007", true, "7" } };
    for (const Typed& t : typed) {
        EXPECT_EQ(v.SetScore(1, QString::fromUtf8(t.text)), t.valid) << t.text;
        EXPECT_EQ(rankScoreText(v.Rows()[1].score), QString::fromUtf8(t.shown)) << t.text;
    }
    v.SetScore(1, QStringLiteral("10"));
    // Multiplying scales every set score and leaves empty ones empty: 5 becomes 15 and 10 becomes
    // 30.
    v.Multiply(3);
    EXPECT_EQ(ranks(v), QStringList({ QStringLiteral("9/=15"), QStringLiteral("2/=30"), QStringLiteral("1/=") }));
    // Sorting puts the higher score first and rows without a score last.
    v.SortByScore();
    EXPECT_EQ(ranks(v), QStringList({ QStringLiteral("2/=30"), QStringLiteral("9/=15"), QStringLiteral("1/=") }));
    v.Restore();
    EXPECT_FALSE(v.HasUnsavedEdits());
    v.Clear();
    v.SetScore(0, QStringLiteral("30"));
    EXPECT_TRUE(v.HasUnsavedEdits());
    EXPECT_EQ(v.Save(), 2); // 2/ stored, 9/ deleted
    EXPECT_FALSE(v.HasUnsavedEdits());
    EXPECT_TRUE(v.ReloadTddNeeded);
    // The score column reads back as 30.0. Rank 1/ is stored with a NULL score, which coalesce
    // prints as nothing.
    EXPECT_EQ(column("SELECT rank || '=' || coalesce(score, '') AS v FROM t_rank_2_score WHERE rank_code = 'A1' "
                     "ORDER BY rank"),
        QStringLiteral("1/=,2/=30.0"));
    // Re-selecting reloads from the table, so the deleted 9/ does not come back.
    v.Select(v.IndexOf(QStringLiteral("A1")));
    EXPECT_EQ(ranks(v), QStringList({ QStringLiteral("2/=30"), QStringLiteral("1/=") })); // 9/ is nobody's
    EXPECT_GE(v.RecomputeBaselines(silentProgress()), 0);
}

TEST_F(RankScores, NewPermutations)
{
    RankScoreValues v(*m_dm);
    struct Refused {
        QString text;
        const char* message;
    };
    // The texts cover too many parts (33 slashes), an unknown code after a known one, an unknown
    // code alone, and a blank between slashes.
    const Refused refused[] = {
        { QString(33, QLatin1Char('/')), "等级排列中涉及的等级组合或成绩项过多。" },
        { QStringLiteral("A1/ZZ"), "等级或成绩项代码不存在。" },
        { QStringLiteral("C09"), "等级或成绩项代码不存在。" },
        { QStringLiteral(" / "), "等级或成绩项代码不存在。" },
    };
    for (const Refused& r : refused) {
        try {
            v.AddPermutation(r.text);
            ADD_FAILURE() << r.text.toStdString();
        } catch (const RankScoreError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(r.message));
        }
    }
    // Already listed: chosen, not added twice.
    EXPECT_EQ(v.AddPermutation(QStringLiteral("B2/A1/")), 2);
    // A blank works as a separator, so "A1 C03" matches "A1/C03" at index 0.
    EXPECT_EQ(v.AddPermutation(QStringLiteral("A1 C03")), 0);
    const int at = v.AddPermutation(QStringLiteral("C03/B2/"));
    EXPECT_EQ(v.CurrentCode(), QStringLiteral("C03/B2"));
    EXPECT_EQ(at, v.IndexOf(QStringLiteral("C03/B2")));
    // Only user-added permutations are written here, joined with commas in the order they were
    // added.
    EXPECT_EQ(column("SELECT user_rank_perm_code_list AS v FROM t_common_params"), QStringLiteral("B2/A1,C03/B2"));
    EXPECT_TRUE(m_dm->Codes().RankPermCodeList.contains(QStringLiteral("C03/B2")));
}
