// The automatic major assignment on a track with grade-combination scores: the order of the
// combination score against the baseline, and the majors' excluded elective subjects.

#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "session_fixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// One T_TDD row for RankTrack::add; the field order lets tests pass number, baseline, rank,
// majors, adjust flag and the two subjects positionally.
struct RankPerson {
    const char* ksh;
    double score = 600;
    std::optional<int> rank = 50; // ZYYTDJPX; none = undefined combination
    QStringList majors;
    bool adjust = false;
    // Left empty unless a test passes them, as the excluded-subject tests do.
    QVariant subject01 {}, subject03 {}; // GKCJX01, GKCJX03
};

// One unit "001" with the given majors on a track whose examinee table has combination scores.
class RankTrack {
public:
    // Members are initialized in declaration order, so university and sessionView exist before dm
    // takes their addresses, and dm before templates, lists and zyyt.
    RankTrack()
        : university(true)
        , dm(university.paths, &sessionView)
        , templates(dm)
        , lists(dm, &templates)
    {
        dm.setTrackLoader(&lists);
        // Sets up track '1', '5', '1' with reason codes 01 to 04 and a single unit "001"; the
        // Options below refer to these codes.
        dm.UnivConn().execScript(QStringLiteral(
            "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT, DQTDDBH, ZDTDZY) VALUES ('1', '5', '1', '1', 3, '6');"
            "INSERT INTO TD_TDYYDM VALUES ('01', '总分低'), ('02', '不服从调剂'), ('03', '体检不合格'), "
            "('04', '专业受限'), ('  ', '无');"
            "INSERT INTO TD_TJJLDM VALUES ('1', '合格'), ('3', '不合格');"
            "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
            "SELECT '1', '5', '1', ZDDH, WZSY1024, QSKD1024, WZSY1024, DYKD FROM T_TDDZDSX;"
            "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES ('1', '5', '1', '001', '单位', "
            "'00000');"));
        // Each option names one of the reason codes inserted above.
        zyyt.Options.CJTDYY = QStringLiteral("01");
        zyyt.Options.ZYTJTDYY = QStringLiteral("02");
        zyyt.Options.TJJLTDYY = QStringLiteral("03");
        zyyt.Options.QTTDYY = QStringLiteral("04");
        unitTemplate.MBH = QStringLiteral("T0");
        // Adjustment is on unless a test says otherwise.
        unitTemplate.AutoZyTj = true;
    }

    void major(const char* code, int jhs)
    {
        // ?1 fills ZYDH, ZYDM and ZYMC alike, ?2 is the plan count JHZXS; major("01", 1) gives 01
        // a single place.
        dm.UnivConn().exec(QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, "
                                          "JHZXS, CSMBH) VALUES ('1', '5', '1', '001', ?1, ?1, ?1, '1', '4', ?2, "
                                          "'00000')"),
            { QString::fromLatin1(code), jhs });
    }

    void add(const RankPerson& p)
    {
        const QString ksh = QString::fromLatin1(p.ksh);
        // Bound in placeholder order: ?1 number (also the name), ?2 baseline, ?3 adjust flag, ?4
        // rank or no value, ?5 and ?6 the subjects, ?7 to ?12 the six majors.
        QVariantList v { ksh, p.score, p.adjust ? "1" : "0", p.rank ? QVariant(*p.rank) : QVariant(), p.subject01,
            p.subject03 };
        // Unused slots get two spaces, so every examinee has six major columns, all in unit "001".
        for (int n = 0; n < 6; ++n)
            v << (n < p.majors.size() ? p.majors[n] : QStringLiteral("  "));
        dm.UnivConn().exec(
            QStringLiteral(
                "INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, ZYYTJZCJ, TDZY, ZYZYTJ, SDBZ, "
                "TJJLDM, ZYTJFC, XBDM, ZYYTDJPX, GKCJX01, GKCJX03, TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, TDDWDM3, ZYDH3, "
                "TDDWDM4, ZYDH4, TDDWDM5, ZYDH5, TDDWDM6, ZYDH6, ZYHG, TJHG, TDYYDM, BZ, BH) "
                "VALUES (?1, ?1, '1', '5', '1', '001', '001', ' ?', '0', ?2, '1', ?3, '0', '1', '1111', '1', ?4, ?5, "
                "?6, '001', ?7, '001', ?8, '001', ?9, '001', ?10, '001', ?11, '001', ?12, '1', '1', '  ', '', 1)"),
            v);
    }

    bool open()
    {
        dm.ReadDMTable();
        // The current track codes are set to the values the inserted rows carry.
        dm.CurrentPCDM = QStringLiteral("1");
        dm.CurrentKLDM = QStringLiteral("5");
        dm.CurrentJHXZ = QStringLiteral("1");
        dm.TrackState = 1;
        // RankScores runs after OpenTDD; either failing makes open() return false.
        if (!lists.OpenTDD() || !lists.RankScores())
            return false;
        // Every unit points at unitTemplate, so changes a test makes to it after open() still
        // reach the run; each plan item's own template is set to null.
        for (auto& u : lists.CurrentTDDWTable)
            u.MB = &unitTemplate;
        for (int id = 0; id < lists.JhRecCount; ++id)
            lists.JhTable[size_t(id)]->MB = nullptr;
        return true;
    }

    TJHItem& jh(const char* code)
    {
        // An id outside JhTable's range makes at() throw.
        return *lists.JhTable.at(
            size_t(lists.GetZyId(lists.GetCurrentTDDWId(QStringLiteral("001")), QString::fromLatin1(code))));
    }

    // Runs with the single unit selected.
    ZyytRunResult run() { return zyyt.Execute({ true }); }

    // "KSZT LQZY" of an examinee.
    QString result(const char* ksh)
    {
        // Also stores BZ in lastNote, so a test reads the note after calling result().
        Statement st(dm.UnivConn(), QStringLiteral("SELECT KSZT, LQZY, BZ FROM T_TDD WHERE KSH = ?1"));
        st.bindText(1, QString::fromLatin1(ksh));
        if (!st.step())
            return QStringLiteral("<none>");
        lastNote = st.text(2);
        return st.text(0) + QLatin1Char(' ') + st.text(1);
    }

    University university;
    RecordingView sessionView;
    TMainDM dm;
    TMBDataModule templates;
    TrackLists lists;
    TZYYTDM zyyt { dm, lists, &templates };
    TTDDWCSMB unitTemplate;
    QString lastNote;
};

// The extra comparison's text after a pass, from what the pass stored: a grade combination, a
// single rank code's grade, or the value itself.
TEST(AssignRank, ExtraComparisonTextFollowsWhatWasStored)
{
    TCodeTables codes;
    // As the cases show, code "001" takes its grades from the first list of RankDescArray and
    // "002" from the second.
    codes.RankCodeList = { { QStringLiteral("001"), 1 }, { QStringLiteral("002"), 1 } };
    codes.RankNameList = { QStringLiteral("口试"), QStringLiteral("体育") };
    codes.RankDescArray
        = { { { 1, QStringLiteral("A") }, { 2, QStringLiteral("B") } }, { { 1, QStringLiteral("合格") } } };
    struct Case {
        const char* name;
        bool rankMode;
        const char* code;
        const char* combination;
        double value;
        const char* text;
    };
    // In "combination" the combination "1" gives grade "A" although the value is 2; in "single
    // rank code rounds" 1.6 rounds to 2, grade "B" of 001; codes without a grade, unknown or
    // several fall back to the value.
    const Case cases[] = {
        { "outside rank mode", false, "001", "", 2, "2" },
        { "combination", true, "001", "1", 2, "A" },
        { "single rank code", true, "002", "", 1, "合格" },
        { "single rank code rounds", true, "001", "", 1.6, "B" },
        { "single rank code without a value", true, "001", "", kMissingScore, "" },
        { "no grade", true, "000", "", 3, "3" },
        { "unknown rank code", true, "009", "", 3, "3" },
        { "several codes", true, "001/002", "", 3, "3" },
        { "no code", true, "", "", 612.5, "612.5" },
        { "no code, no value", true, "", "", kMissingScore, "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtraComparisonText(
                      codes, c.rankMode, QString::fromLatin1(c.code), QString::fromLatin1(c.combination), c.value),
            QString::fromUtf8(c.text))
            << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Who of two takes the single place of major 01 (the other falls to 02) under each order of the
// combination score against the baseline.

struct OrderCase {
    const char* name;
    // Passed to SetRankScoreOrder, 1 to 3.
    int order;
    double scoreA;
    int rankA;
    double scoreB;
    int rankB;
    // "A" or "B"; the other one is expected in 02.
    const char* winner;
};

class AssignRankOrder : public ::testing::TestWithParam<OrderCase> { };

TEST_P(AssignRankOrder, DecidesTheLastPlace)
{
    const OrderCase& c = GetParam();
    RankTrack t;
    // 01 has one place and 02 five, so whoever loses 01 fits in 02.
    t.major("01", 1);
    t.major("02", 5);
    t.add({ "A", c.scoreA, c.rankA, { "01", "02" } });
    t.add({ "B", c.scoreB, c.rankB, { "01", "02" } });
    ASSERT_TRUE(t.open());
    // Set after open(), which takes effect because the unit points at unitTemplate.
    t.unitTemplate.SetRankScoreOrder(c.order);
    const ZyytRunResult r = t.run();
    ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    const char* loser = QLatin1String(c.winner) == QLatin1String("A") ? "B" : "A";
    EXPECT_EQ(t.result(c.winner), QStringLiteral("1 01")) << c.name;
    EXPECT_EQ(t.result(loser), QStringLiteral("1 02")) << c.name;
}

// In the tie-broken case of order 1 both have 600 and B's rank 90 beats A's 10; under order 3 B
// wins with 600 against 601 on rank 90, and with equal ranks of 50 B's 601 decides.
INSTANTIATE_TEST_SUITE_P(Orders, AssignRankOrder,
    ::testing::Values(
        // 1: baseline first, the combination breaks equal baselines.
        OrderCase { "baseline_then_rank_by_baseline", 1, 601, 10, 600, 90, "A" },
        OrderCase { "baseline_then_rank_tie_broken", 1, 600, 10, 600, 90, "B" },
        // 2: the combination is ignored.
        OrderCase { "baseline_only", 2, 601, 10, 600, 90, "A" },
        // 3: combination first, the baseline breaks equal combinations.
        OrderCase { "rank_then_baseline_by_rank", 3, 601, 10, 600, 90, "B" },
        OrderCase { "rank_then_baseline_tie_broken", 3, 600, 50, 601, 50, "B" }),
    [](const auto& info) { return std::string(info.param.name); });

// With order 2 the combination must not split equal baselines: the two tie and the user chooses.
TEST(AssignRank, BaselineOnlyLeavesEqualBaselinesToTheUser)
{
    RankTrack t;
    t.major("01", 1);
    t.major("02", 5);
    t.add({ "A", 600, 10, { "01", "02" } });
    t.add({ "B", 600, 90, { "01", "02" } });
    ASSERT_TRUE(t.open());
    t.unitTemplate.SetRankScoreOrder(2);
    // Equal baselines at order 2 leave one place for two, so the run pauses for a decision.
    EXPECT_EQ(t.run().Status, ZyytStatus::NeedsDecision);
}

// An examinee without a combination score: the run goes on and tells the user how many.
TEST(AssignRank, UndefinedCombinationIsReported)
{
    RankTrack t;
    t.major("01", 5);
    // A has no rank, so his ZYYTDJPX gets no value.
    t.add({ "A", 600, std::nullopt, { "01" } });
    t.add({ "B", 590, 40, { "01" } });
    ASSERT_TRUE(t.open());
    t.unitTemplate.SetRankScoreOrder(1);
    const ZyytRunResult r = t.run();
    ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    // The message counts the examinees without a combination score, here only A.
    EXPECT_TRUE(r.Messages.join('\n').contains(QStringLiteral("(1 个考生)"))) << r.Messages.join('\n').toStdString();
    // Five places for two, so both are admitted despite A's missing rank.
    EXPECT_EQ(t.result("A"), QStringLiteral("1 01"));
    EXPECT_EQ(t.result("B"), QStringLiteral("1 01"));
}

// ---------------------------------------------------------------------------------------------
// Excluded elective subjects: 01 excludes subject 03, 02 excludes subject 01, 03 has none.

TEST(AssignRank, ExcludedSubjectsRefuseTheMajor)
{
    RankTrack t;
    t.major("01", 5);
    t.major("02", 5);
    t.major("03", 5);
    t.add({ "S03", 650, 50, { "01", "02" }, false, {}, 80 }); // took 03: not 01, but 02
    t.add({ "S01", 640, 50, { "01", "02" }, false, 70, {} }); // took 01: 01 is fine
    t.add({ "SBOTH", 630, 50, { "01", "02", "03" }, false, 70, 80 }); // both: only 03
    t.add({ "SNONE", 620, 50, { "02" }, false, {}, {} });
    t.add({ "SLAST", 610, 50, { "01" }, false, {}, 80 }); // no other choice, no adjustment
    ASSERT_TRUE(t.open());
    t.unitTemplate.SetRankScoreOrder(1);
    // The results show examinees holding subject 03 are refused 01: S03 (80) lands in 02 and SBOTH
    // in 03.
    t.jh("01").NotAllowedCourseExpr = QStringLiteral("(GKCJX03 is null)");
    t.jh("02").NotAllowedCourseExpr = QStringLiteral("(GKCJX01 is null)");
    // Set before the run; the last check expects the reason in SLAST's note.
    t.zyyt.Options.TXTDYYBZ = true;
    const ZyytRunResult r = t.run();
    ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    EXPECT_EQ(t.result("S03"), QStringLiteral("1 02"));
    EXPECT_EQ(t.result("S01"), QStringLiteral("1 01"));
    EXPECT_EQ(t.result("SBOTH"), QStringLiteral("1 03"));
    EXPECT_EQ(t.result("SNONE"), QStringLiteral("1 02"));
    // Returned, with the reason in the note.
    EXPECT_EQ(t.result("SLAST"), QStringLiteral("2   "));
    EXPECT_EQ(t.lastNote, QStringLiteral("专业1选测科目不合要求 "));
}

// The adjustment walk checks the excluded subjects as well.
TEST(AssignRank, AdjustmentSkipsMajorsWithExcludedSubjects)
{
    RankTrack t;
    // TOP's 650 takes 01's single place, so ADJ, who allows adjustment, must be adjusted.
    t.major("01", 1);
    t.major("02", 5);
    t.major("03", 5);
    t.add({ "TOP", 650, 50, { "01" } });
    t.add({ "ADJ", 600, 50, { "01" }, true, {}, 80 });
    ASSERT_TRUE(t.open());
    t.unitTemplate.SetRankScoreOrder(1);
    // ADJ holds subject 03, so the adjustment passes over 02 and lands in 03.
    t.jh("02").NotAllowedCourseExpr = QStringLiteral("(GKCJX03 is null)");
    const ZyytRunResult r = t.run();
    ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    EXPECT_EQ(t.result("TOP"), QStringLiteral("1 01"));
    EXPECT_EQ(t.result("ADJ"), QStringLiteral("1 03"));
}

} // namespace
