// The statistics of the track 1/5/1 of the session fixtures: the rows and texts of each kind,
// the chart each describes, and the report tables refilled all or nothing.
#include "../support/query_plan_watch.h"
#include "../support/query_rows.h"
#include "reports/score_bands.h"
#include "reports/statistics.h"
#include "track_fixture.h"

#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <vector>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Test harness around a TrackFixture. add() only queues examinees in pending, and write() inserts
// them, so tests set fields on the returned reference before write(). That reference is an element
// of a vector, so it stays valid only until the next add() may reallocate it.
struct Stats {
    TrackFixture f;
    explicit Stats(bool rankScores = false)
        : f(rankScores)
    {
    }

    Examinee& add(const char* ksh)
    {
        // Only ksh and xm are set here; every other field keeps the Examinee defaults, which the
        // fixture turns into its default codes, unit and preferences.
        pending.push_back(Examinee {});
        pending.back().ksh = QString::fromLatin1(ksh);
        pending.back().xm = pending.back().ksh;
        return pending.back();
    }
    // Writes one column of an examinee's stored row directly, after write(). It is used for scores
    // and also for LQZY, ZYDH and TDDWDM slots. Placeholders cannot name a column, so the column
    // name is spliced into the SQL text and must be a literal column name. An empty QVariant binds
    // NULL.
    void setScore(const char* ksh, const char* column, const QVariant& value)
    {
        f.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET %1 = ?1 WHERE KSH = ?2").arg(QLatin1String(column)),
            { value, QString::fromLatin1(ksh) });
    }
    // pending is cleared so that a second write() inserts only the new examinees. ReadDMTable then
    // reloads the data module so the statistics read the new rows.
    void write()
    {
        for (const Examinee& e : pending)
            f.add(e);
        pending.clear();
        f.dm.ReadDMTable();
    }
    // The scope is fixed to track 1/5/1. An empty tddw covers every unit, and unitText is the
    // wording that the chart titles start with.
    TrackStatistics statistics(const QString& tddw = QString(), const QString& unitText = kAllUnitsText)
    {
        return TrackStatistics(f.dm.UnivConn(), f.dm.Codes(),
            StatScope { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), tddw, unitText });
    }
    // Finds the node by its caption across all groups of the tree, and band is the band width. For
    // a unit such as "001", the unit text becomes "001 本部", which gives titles like "001 本部类考生…".
    // A caption that matches nothing throws, so a mistyped caption fails the test instead of being
    // skipped.
    StatResult compute(const char* caption, int band = 5, const QString& tddw = QString())
    {
        for (const StatGroup& g : TrackStatistics::Tree(f.dm.Codes())) {
            for (const StatNode& n : g.items) {
                if (n.caption == QString::fromUtf8(caption))
                    return statistics(tddw, tddw.isEmpty() ? kAllUnitsText : tddw + QStringLiteral(" 本部"))
                        .Compute(n, band);
            }
        }
        throw std::runtime_error("no such statistic");
    }
    std::vector<Examinee> pending;
};

std::vector<QStringList> rowsOf(const StatResult& r)
{
    return r.table.rows;
}

// Joins each point as "label=value" so that one comparison checks both the labels and the values,
// in their order.
QStringList labels(const ChartSeries& s)
{
    QStringList out;
    for (const ChartPoint& p : s.points)
        out << p.label + QLatin1Char('=') + QString::number(p.value);
    return out;
}

} // namespace

// Each group caption is followed by its items indented by two spaces. The score items come from
// the fixture's subjects in table order, and every other item is fixed.
TEST(Statistics, TreeListsAttributesScoreItemsInTableOrderAndMajorFigures)
{
    Stats s;
    s.write();
    QStringList captions;
    for (const StatGroup& g : TrackStatistics::Tree(s.f.dm.Codes())) {
        captions << g.caption;
        for (const StatNode& n : g.items)
            captions << QStringLiteral("  ") + n.caption;
    }
    EXPECT_EQ(captions.join(QLatin1Char('|')).toStdString(),
        "报名信息|  性别|  民族|  考生类别|  毕业类别|  政治面貌|成绩信息|  预投基准分|  01 语文|  02 数学|  03 技术|"
        "专业信息|  专业1报考取向|  各专业录取进展|  报考专业满足率");
}

// Scores 0, 7 and 23 are counted. D carries the missing-score marker and E has no score, so the
// count is 3 and each occupied band holds 33.33%. The table runs highest band first and keeps the
// empty bands in between, while the chart runs lowest first.
TEST(Statistics, ScoreBandsListGapsHighestFirstAndLeaveMissingScoresOut)
{
    Stats s;
    for (const char* k : { "A", "B", "C", "D", "E" })
        s.add(k);
    s.write();
    s.setScore("A", "GKCJX01", 0.0);
    s.setScore("B", "GKCJX01", 7.0);
    s.setScore("C", "GKCJX01", 23.0);
    s.setScore("D", "GKCJX01", -1e20); // the missing-score marker
    const StatResult r = s.compute("01 语文");
    // Worked through with width 5: 23 / 5 = 4.6 floors to band 4, giving "20 - 24". 7 floors to
    // band 1, giving "5 - 9", and 0 gives "0 - 4". The mean is (0 + 7 + 23) / 3 = 10.00.
    const std::vector<QStringList> expected = {
        { "20 - 24", "1", " 33.33" },
        { "15 - 19", "0", "  0.00" },
        { "10 - 14", "0", "  0.00" },
        { "5 - 9", "1", " 33.33" },
        { "0 - 4", "1", " 33.33" },
    };
    EXPECT_EQ(rowsOf(r), expected);
    EXPECT_EQ(r.table.captions, QStringList({ "分数段", "人数", "所占比例(%)" }));
    EXPECT_EQ(r.status[0], QStringLiteral("共有考生：3"));
    EXPECT_EQ(r.status[1], QStringLiteral("最高分：23; 最低分：0"));
    EXPECT_EQ(r.status[2], QStringLiteral("平均分： 10.00"));
    EXPECT_EQ(r.chart.kind, ChartKind::Bars);
    EXPECT_EQ(r.chart.title, QStringLiteral("所有投档单位类考生01 语文分数分布直方图"));
    EXPECT_EQ(labels(r.chart.series[0]), QStringList({ "0-=1", "5-=1", "10-=0", "15-=0", "20-=1" }));
    EXPECT_EQ(r.chart.series[0].points[0].colour, 0xC0FFC0u);

    // Ten-point bands; the baseline is always ten wide, and floors negative values downwards.
    EXPECT_EQ(s.compute("01 语文", 10).table.rows.front(), QStringList({ "20 - 29", "1", " 33.33" }));
    // The baseline ignores the width of 5 that is passed and uses ten. E's -3 / 10 = -0.3 floors
    // to -1, giving "-10 - -1". The four others stay in 600 - 609, which is 4 of 5, or 80.00%.
    s.setScore("E", "ZYYTJZCJ", -3.0);
    const StatResult baseline = s.compute("预投基准分", 5);
    EXPECT_EQ(baseline.table.rows.back(), QStringList({ "-10 - -1", "1", " 20.00" }));
    EXPECT_EQ(baseline.table.rows.front(), QStringList({ "600 - 609", "4", " 80.00" }));
}

// Only occupied bands are listed. 9e7 / 5 is band 18000000, which prints as "90000000 - 90000004".
// If the empty bands in between were listed, there would be millions of rows.
TEST(Statistics, StrayScoreListsOnlyOccupiedBands)
{
    Stats s;
    s.add("A");
    s.add("B");
    s.write();
    s.setScore("A", "GKCJX02", 0.0);
    s.setScore("B", "GKCJX02", 9e7);
    const StatResult r = s.compute("02 数学");
    ASSERT_EQ(r.table.rows.size(), 2u);
    EXPECT_EQ(r.table.rows[0][0], QStringLiteral("90000000 - 90000004"));
    EXPECT_EQ(r.table.rows[1][0], QStringLiteral("0 - 4"));
}

// With no examinees, a score item and the satisfaction figure throw StatEmpty carrying a message
// for the user. Attributes still return an empty table, and the major figures still return their
// total row.
TEST(Statistics, NothingToShowIsAWarningNotAnError)
{
    Stats s;
    s.write();
    // Returns the StatEmpty message, or "<no warning>" when nothing is thrown, so a missing
    // warning shows up in the failure text.
    const auto message = [&](const char* caption) {
        try {
            s.compute(caption);
        } catch (const StatEmpty& e) {
            return e.message();
        }
        return QStringLiteral("<no warning>");
    };
    EXPECT_EQ(message("01 语文"), QStringLiteral("此投档单位中不包含此科目。"));
    EXPECT_EQ(message("报考专业满足率"), QStringLiteral("目前还没有考生。"));
    // Attributes and majors show their (empty) tables.
    EXPECT_TRUE(s.compute("性别").table.rows.empty());
    EXPECT_EQ(s.compute("各专业录取进展").table.rows.back()[0], QStringLiteral("总  计"));
}

// E keeps the fixture's default sex code, which the expected rows count as 男, so 男 has 3 of 5.
// Code 9 has no name and is shown as the raw code. Each slice takes its colour from kChartPalette
// by its position.
TEST(Statistics, AttributeCountsShowNamesAndUnknownCodesWithPaletteSlices)
{
    Stats s;
    s.add("A").xbdm = QStringLiteral("1");
    s.add("B").xbdm = QStringLiteral("1");
    s.add("C").xbdm = QStringLiteral("2");
    s.add("D").xbdm = QStringLiteral("9");
    s.add("E").tddw = QStringLiteral("002");
    s.write();
    const StatResult r = s.compute("性别");
    const std::vector<QStringList> expected = {
        { "男", "3", " 60.00" },
        { "女", "1", " 20.00" },
        { "9", "1", " 20.00" },
    };
    EXPECT_EQ(rowsOf(r), expected);
    EXPECT_EQ(r.table.widths, std::vector<int>({ 100, 100, 150 }));
    EXPECT_EQ(r.status[0], QStringLiteral("共有考生：5"));
    EXPECT_EQ(r.chart.kind, ChartKind::Pie);
    EXPECT_EQ(r.chart.title, QStringLiteral("所有投档单位类考生性别比例统计图"));
    ASSERT_EQ(r.chart.series[0].points.size(), 3u);
    EXPECT_EQ(r.chart.series[0].points[2].colour, kChartPalette[2]);
    // One unit: its examinees only, its text in the title.
    const StatResult unit = s.compute("性别", 5, QStringLiteral("001"));
    EXPECT_EQ(unit.status[0], QStringLiteral("共有考生：4"));
    EXPECT_EQ(unit.chart.title, QStringLiteral("001 本部类考生性别比例统计图"));
}

// A and B keep the default first preference 001/01. C names 02 in unit 001, and D is in unit 002.
// The plan figures come from the fixture (2, -5 and 1). The total is 2 - 5 + 1 = -2 planned and 4
// applications. The ratio stays blank where the plan is not positive.
TEST(Statistics, MajorFiguresCountPerMajorWithRunningTotalsInTheChart)
{
    Stats s;
    s.add("A"); // first preference 001/01
    s.add("B");
    Examinee& c = s.add("C");
    c.zydh1 = QStringLiteral("02");
    c.kszt = QStringLiteral("1");
    c.lqzy = QStringLiteral("02");
    Examinee& d = s.add("D");
    d.tddw = d.dqtddw = QStringLiteral("002");
    s.write();
    const StatResult r = s.compute("专业1报考取向");
    const std::vector<QStringList> expected = {
        { "001-01 计算机科学与技术", "2", "2", "1 : 1.00" },
        { "001-02 数学与应用数学", "-5", "1", "" },
        { "002-01 英语", "1", "1", "1 : 1.00" },
        { "总  计", "-2", "4", "" },
    };
    EXPECT_EQ(rowsOf(r), expected);
    EXPECT_EQ(r.table.captions, QStringList({ "专业名称", "招生计划数", "专业1报考数", "计划数:报考数" }));
    EXPECT_EQ(r.status[0], QStringLiteral("共有专业：4"));
    EXPECT_EQ(r.chart.kind, ChartKind::HorizontalBars);
    // Series 0 is the running plan total: 2, then 2 - 5 = -3, then -3 + 1 = -2. Series 1 is the
    // running application total: 2, 3, 4. Captions are cut short in the chart.
    EXPECT_EQ(labels(r.chart.series[0]),
        QStringList({ "001-01 计算机科学与=2", "001-02 数学与应用数=-3", "002-01 英语=-2" }));
    EXPECT_EQ(
        labels(r.chart.series[1]), QStringList({ "001-01 计算机科学与=2", "001-02 数学与应用数=3", "002-01 英语=4" }));
    EXPECT_EQ(r.chart.series[1].name, QStringLiteral("专业1报考数"));

    // Restricted to unit 001, the captions drop the unit prefix. Only C is placed (state 1 in
    // major 02), so the total is 2 - 5 = -3 planned and 1 placed.
    const StatResult progress = s.compute("各专业录取进展", 5, QStringLiteral("001"));
    const std::vector<QStringList> placed = {
        { "01 计算机科学与技术", "2", "0" },
        { "02 数学与应用数学", "-5", "1" },
        { "总  计", "-3", "1" },
    };
    EXPECT_EQ(rowsOf(progress), placed);
    EXPECT_EQ(progress.chart.series[1].name, QStringLiteral("预录取数"));
}

// A is placed in 02, which its second slot names, so it counts under 第2. B has state 5 and is
// placed in 01, which its first slot names. C is placed where no slot names, so it counts as 调剂. D
// has state 3 and E has the default state. Each is 1 of 5, or 20.00%, with no leading space,
// unlike the band tables.
TEST(Statistics, SatisfactionCountsTheFirstPreferenceThatMatchesThePlacement)
{
    Stats s;
    Examinee& second = s.add("A"); // placed in 001/02, its second preference; the first names 001/01
    second.zydh2 = QStringLiteral("02");
    second.lqzy = QStringLiteral("02");
    second.kszt = QStringLiteral("1");
    Examinee& first = s.add("B");
    first.lqzy = QStringLiteral("01");
    first.kszt = QStringLiteral("5");
    Examinee& adjusted = s.add("C"); // in a major it did not name
    adjusted.lqzy = QStringLiteral("02");
    adjusted.kszt = QStringLiteral("4");
    s.add("D").kszt = QStringLiteral("3");
    s.add("E"); // undecided
    s.write();
    const StatResult r = s.compute("报考专业满足率");
    const std::vector<QStringList> expected = {
        { "第1专业", "1", "20.00" },
        { "第2专业", "1", "20.00" },
        { "第3专业", "0", "0.00" },
        { "第4专业", "0", "0.00" },
        { "第5专业", "0", "0.00" },
        { "第6专业", "0", "0.00" },
        { "调剂", "1", "20.00" },
        { "退档", "1", "20.00" },
        { "未定", "1", "20.00" },
    };
    EXPECT_EQ(rowsOf(r), expected);
    EXPECT_EQ(r.chart.title, QStringLiteral("所有投档单位类考生报考专业满足情况统计图"));
    // The six slot rows take palette entries 1 to 6, 调剂 takes 7, and the last two wrap round to 0
    // and 1.
    const std::vector<uint32_t> colours = { kChartPalette[1], kChartPalette[2], kChartPalette[3], kChartPalette[4],
        kChartPalette[5], kChartPalette[6], kChartPalette[7], kChartPalette[0], kChartPalette[1] };
    for (size_t i = 0; i < colours.size(); ++i)
        EXPECT_EQ(r.chart.series[0].points[i].colour, colours[i]) << i;
}

// Each examinee falls in one row only: the first slot naming both the unit and the major he is
// placed in, 调剂 when placed and no slot names it, the returned and the undecided by state.
TEST(Statistics, SatisfactionPutsEachExamineeInTheRowOfHisFirstMatchingSlot)
{
    // filled holds the column and value pairs written after the insert, on top of the fixture's
    // default slots. row is the satisfaction row the examinee must land in.
    struct Case {
        const char* ksh;
        const char* kszt;
        const char* dqtddw;
        const char* lqzy;
        std::vector<std::pair<const char*, const char*>> filled; // past slots 1, 2 (001/01, 001/"  "); nullptr: NULL
        const char* row;
    };
    const std::vector<Case> cases = {
        // Slot 1 names the major in another unit; slot 3 names both.
        { "A", "1", "002", "01", { { "TDDWDM3", "002" }, { "ZYDH3", "01" } }, "第3专业" },
        { "B", "4", "001", "02", { { "TDDWDM6", "001" }, { "ZYDH6", "02" } }, "第6专业" },
        // Slots 4 and 5 name the placement: the earlier one counts.
        { "C", "5", "001", "02", { { "TDDWDM4", "001" }, { "ZYDH4", "02" }, { "TDDWDM5", "001" }, { "ZYDH5", "02" } },
            "第4专业" },
        { "D", "5", "001", "01", {}, "第1专业" },
        { "E", "1", "001", "02", {}, "调剂" },
        // A NULL slot and a NULL major never match each other.
        { "F", "1", "001", nullptr, { { "ZYDH1", nullptr } }, "调剂" },
        // Returned or undecided, whatever the slots say.
        { "G", "2", "001", "01", {}, "退档" },
        { "H", "3", "001", "01", {}, "退档" },
        { "I", "0", "001", "01", {}, "未定" },
    };
    Stats s;
    for (const Case& c : cases) {
        Examinee& e = s.add(c.ksh);
        e.kszt = QString::fromLatin1(c.kszt);
        e.dqtddw = QString::fromLatin1(c.dqtddw);
        // An absent lqzy is inserted empty here and then written as NULL directly in the loop
        // below.
        e.lqzy = c.lqzy ? QString::fromLatin1(c.lqzy) : QString();
    }
    s.write();
    // The slot columns are written after write() so the stored row holds exactly these values,
    // whatever the insert path filled in.
    for (const Case& c : cases) {
        if (!c.lqzy)
            s.setScore(c.ksh, "LQZY", QVariant());
        for (const auto& [column, value] : c.filled)
            s.setScore(c.ksh, column, value ? QVariant(QString::fromLatin1(value)) : QVariant());
    }
    // expected counts the cases per row name. A row name that no case uses reads 0 through
    // operator[] when it is compared below.
    std::map<QString, int> expected;
    for (const Case& c : cases)
        ++expected[QString::fromUtf8(c.row)];
    const StatResult r = s.compute("报考专业满足率");
    // All nine rows are present even when some of them are zero.
    ASSERT_EQ(r.table.rows.size(), 9u);
    int listed = 0;
    for (const QStringList& row : r.table.rows) {
        EXPECT_EQ(row[1], QString::number(expected[row[0]])) << row[0].toStdString();
        listed += row[1].toInt();
    }
    // The counts add up to the number of cases, so no examinee is counted twice or left out.
    EXPECT_EQ(listed, int(cases.size()));
}

// The track is most of the examinee table whenever the figures are large. Walking an index
// that holds the track's rows in another order and fetching each row from the table costs
// three times one pass through the table, so every statement reads the table straight
// through or takes all it needs from an index.
TEST(Statistics, EveryStatementReadsTheTrackInTableOrderOrFromACoveringIndex)
{
    // Rank mode runs a different set of statements, for example grade items instead of score
    // bands, so both modes are checked. Every statistic is computed for all units and for unit
    // 001, and StatEmpty is ignored because only the statements matter here.
    for (const bool rankScores : { false, true }) {
        Stats s(rankScores);
        s.add("A").kszt = QStringLiteral("1");
        s.write();
        s.setScore("A", "GKCJX01", 7.0);
        Database& db = s.f.dm.UnivConn();
        QueryPlanWatch watch(db);
        for (const QString& unit : { QString(), QStringLiteral("001") }) {
            for (const StatGroup& g : TrackStatistics::Tree(s.f.dm.Codes())) {
                for (const StatNode& n : g.items) {
                    try {
                        s.statistics(unit).Compute(n, 5);
                    } catch (const StatEmpty&) {
                    }
                }
            }
        }
        s.statistics().FillReportTables();
        const QStringList reads = watch.statementsContaining(QStringLiteral("T_TDD"));
        // The lower bound shows that the watch actually recorded the statistics' reads of T_TDD.
        EXPECT_GE(reads.size(), 10) << rankScores;
        QStringList walks;
        for (const QString& sql : reads) {
            for (const QString& line : watch.planOf(sql)) {
                // In SQLite's plan text, a covering index appears as "USING COVERING INDEX", so
                // this substring matches only index walks that fetch each row from the table.
                if (line.contains(QLatin1String("T_TDD USING INDEX")))
                    walks << sql + QStringLiteral("\n  ") + line;
            }
        }
        EXPECT_TRUE(walks.isEmpty()) << rankScores << "\n" << walks.join(QLatin1Char('\n')).toStdString();
    }
}

// In rank mode, item 03 counts grade values rather than score bands. A has 1 and B and C have 2,
// and D has no grade and is left out. The grades are shown by their text, highest first: 2 of 3 is
// 66.67% and 1 of 3 is 33.33%.
TEST(Statistics, GradeItemsInRankModeCountGradesHighestFirst)
{
    Stats s(true);
    for (const char* k : { "A", "B", "C", "D" })
        s.add(k);
    s.write();
    s.setScore("A", "GKCJX03", 1);
    s.setScore("B", "GKCJX03", 2);
    s.setScore("C", "GKCJX03", 2);
    const StatResult r = s.compute("03 技术");
    const std::vector<QStringList> expected = {
        { "B", "2", " 66.67" },
        { "A", "1", " 33.33" },
    };
    EXPECT_EQ(rowsOf(r), expected);
    EXPECT_EQ(r.table.captions[0], QStringLiteral("等级"));
    EXPECT_EQ(r.chart.title, QStringLiteral("所有投档单位类考生03 技术等级分布直方图"));
}

// Each report table holds one block per statistic: a row naming the statistic in the first column,
// a row of column captions, then the data rows. In cjxx, each block ends with a status row. A has
// sex code 2 and B the default, so bmxx lists 男 1 and 女 1.
TEST(Statistics, ReportTablesAreRefilledWholeOrNotAtAll)
{
    Stats s;
    s.add("A").xbdm = QStringLiteral("2");
    Examinee& b = s.add("B");
    b.kszt = QStringLiteral("1");
    b.lqzy = QStringLiteral("01");
    s.write();
    s.setScore("A", "GKCJX01", 7.0);
    Database& db = s.f.dm.UnivConn();
    s.statistics().FillReportTables();
    const auto rows = [&](const char* sql) { return queryRows(db, QString::fromUtf8(sql), QString()); };
    EXPECT_EQ(rows("SELECT xm, xmmc, rs, szbl FROM bmxx ORDER BY rowid LIMIT 4"),
        QStringList({ "性别|||", "|性别|人数|所占比例(%)", "|男|1| 50.00", "|女|1| 50.00" }));
    EXPECT_EQ(rows("SELECT xm, fsd, rs, szbl FROM cjxx ORDER BY rowid"),
        QStringList({ "预投基准分|分数段|人数|所占比例(%)", "|600 - 609|2|100.00",
            "共有考生：2|最高分：600|最低分：600|平均分：600.00", "01 语文|分数段|人数|所占比例(%)", "|5 - 9|1|100.00",
            "共有考生：1|最高分：7|最低分：7|平均分：  7.00" }));
    const QStringList zyxx = rows("SELECT xm, zymc, jhrs, bk_lqrs, bl FROM zyxx ORDER BY rowid");
    // zyxx holds the three major blocks in order: application choice, admission progress from row
    // 7, and satisfaction from row 12.
    ASSERT_EQ(zyxx.size(), 23);
    EXPECT_EQ(zyxx[0], QStringLiteral("专业1报考取向||||"));
    EXPECT_EQ(zyxx[1], QStringLiteral("|专业名称|招生计划数|专业1报考数|计划数:报考数"));
    EXPECT_EQ(zyxx[2], QStringLiteral("|001-01 计算机科学与技术|2|2|1 : 1.00"));
    EXPECT_EQ(zyxx[7], QStringLiteral("|专业名称|招生计划数|预录取数|"));
    EXPECT_EQ(zyxx[12], QStringLiteral("报考专业满足率||||"));
    EXPECT_EQ(zyxx.back(), QStringLiteral("|未定|1|50.00|"));

    // A failure on the last table leaves all three as they were.
    const QStringList before = rows("SELECT * FROM bmxx ORDER BY rowid");
    // The trigger makes every insert into zyxx abort. Adding C with sex 1 makes a successful
    // refill differ from before, so an unchanged bmxx and zyxx show that the whole refill was
    // rolled back.
    db.execScript(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON zyxx BEGIN SELECT RAISE(ABORT, 'full'); END;"));
    s.add("C").xbdm = QStringLiteral("1");
    s.write();
    EXPECT_THROW(s.statistics().FillReportTables(), std::exception);
    EXPECT_EQ(rows("SELECT * FROM bmxx ORDER BY rowid"), before);
    EXPECT_EQ(rows("SELECT count(*) FROM zyxx"), QStringList({ "23" }));
}

// The band of one score: the floor of a floating division, saturated like the engine's cast.
TEST(ScoreBands, EachScoreFallsInTheFloorOfItsDivision)
{
    struct Case {
        QVariant score;
        int width;
        qint64 band;
    };
    const qint64 top = std::numeric_limits<qint64>::max();
    const std::vector<Case> cases = {
        { 0.0, 5, 0 }, { 4.999, 5, 0 }, { 5.0, 5, 1 }, { 599.5, 10, 59 }, { -0.5, 5, -1 }, { -5.0, 5, -1 },
        { -5.01, 5, -2 }, { -3.0, 10, -1 }, { 1e300, 5, top },
        { QStringLiteral("12abc"), 5, 2 }, // a stray text counts as the engine's arithmetic reads it
    };
    Database db(QStringLiteral(":memory:"));
    // The aggregate is registered per connection and must be registered before the query uses it.
    registerScoreBandAggregate(db);
    for (const Case& c : cases) {
        const auto bands = scoreBandsFromBlob(
            db.scalar(QStringLiteral("SELECT zelmar_score_bands(?1, ?2)"), { c.score, c.width }).toByteArray());
        ASSERT_EQ(bands.size(), 1u) << c.score.toString().toStdString();
        EXPECT_EQ(bands[0].band, c.band) << c.score.toString().toStdString();
        EXPECT_EQ(bands[0].count, 1) << c.score.toString().toStdString();
    }
}

// NULL scores are skipped and bands come out in ascending order. -1 and -4.5 both floor to band
// -1, with sum -5.5. 3 is band 0. 10, 12 and 14.5 are band 2, with sum 36.5 and min and max 10 and
// 14.5.
TEST(ScoreBands, BandsComeInOrderWithTheirCountHighestLowestAndSum)
{
    Database db(QStringLiteral(":memory:"));
    registerScoreBandAggregate(db);
    db.execScript(QStringLiteral("CREATE TABLE s (v DOUBLE); INSERT INTO s VALUES (12), (-1), (NULL), (10), (3), "
                                 "(14.5), (-4.5);"));
    const auto bands
        = scoreBandsFromBlob(db.scalar(QStringLiteral("SELECT zelmar_score_bands(v, 5) FROM s")).toByteArray());
    ASSERT_EQ(bands.size(), 3u);
    const auto row = [](const ScoreBand& b) {
        return QStringLiteral("%1:%2 %3..%4 %5").arg(b.band).arg(b.count).arg(b.min).arg(b.max).arg(b.sum);
    };
    EXPECT_EQ(row(bands[0]), QStringLiteral("-1:2 -4.5..-1 -5.5"));
    EXPECT_EQ(row(bands[1]), QStringLiteral("0:1 3..3 3"));
    EXPECT_EQ(row(bands[2]), QStringLiteral("2:3 10..14.5 36.5"));
    // No rows, or only NULL scores: no bands.
    EXPECT_TRUE(scoreBandsFromBlob(
        db.scalar(QStringLiteral("SELECT zelmar_score_bands(v, 5) FROM s WHERE v IS NULL")).toByteArray())
                    .empty());
    // A blob that is not a valid band encoding throws DatabaseError instead of yielding bands.
    EXPECT_THROW(scoreBandsFromBlob(QByteArray(7, 'x')), DatabaseError);
}
