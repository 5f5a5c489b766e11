// Each statistic of a 100,000-examinee track beside the plainest grouped query over the same
// rows (the baseline score in bands of ten; the first preferences; the placements for the
// satisfaction figure), and the refill of the three report tables with eight score items.
// The plain queries read the table straight through as the statistics do: left to itself, the
// engine walks the index of placed examinees and fetches the rows in its order, and the
// baseline would time that walk instead of the query.
// Run with --benchmark_repetitions=3 for medians; the machine's load moves single runs.
#include "common/database.h"
#include "reports/statistics.h"
#include "session/session_state.h"
#include "support/generated_track.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>

using namespace zelmar;

namespace {

constexpr int kExaminees = 100000;

struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::vector<StatGroup> tree;

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("bench"));
        bench::writeGeneratedTrack(paths, kExaminees);
        {
            Database db(paths.univDb);
            Transaction t(db);
            db.execScript(
                QStringLiteral("ALTER TABLE T_TDD ADD COLUMN GKCJX07 DOUBLE;"
                               "ALTER TABLE T_TDD ADD COLUMN GKCJX08 DOUBLE;"
                               "UPDATE T_TDD SET GKCJX04 = abs(random()) % 150, GKCJX05 = abs(random()) % 150,"
                               " GKCJX06 = abs(random()) % 100, GKCJX07 = abs(random()) % 300,"
                               " GKCJX08 = abs(random()) % 150;"
                               "INSERT INTO TD_CJXDM VALUES ('01', '语文', '000'), ('02', '数学', '000'),"
                               " ('03', '外语', '000'), ('04', '物理', '000'), ('05', '化学', '000'),"
                               " ('06', '生物', '000'), ('07', '综合', '000'), ('08', '技术', '000');"));
            t.commit();
        }
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        tree = TrackStatistics::Tree(dm->Codes());
    }
    TrackStatistics statistics()
    {
        return TrackStatistics(dm->UnivConn(), dm->Codes(),
            StatScope { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), QString(), kAllUnitsText });
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Runs a hand-written grouped query over the track's rows once per iteration and sums its
// count column, as a report would read every group.
void runGroupedQuery(benchmark::State& state, const QString& sql, int countColumn)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        Statement st(f.dm->UnivConn(), sql);
        st.bindText(1, QStringLiteral("1"));
        st.bindText(2, QStringLiteral("5"));
        st.bindText(3, QStringLiteral("1"));
        qint64 rows = 0;
        while (st.step())
            rows += st.toInt64(countColumn);
        benchmark::DoNotOptimize(rows);
    }
}

void BM_HandWrittenGroupedQuery(benchmark::State& state)
{
    runGroupedQuery(state,
        QStringLiteral("SELECT CAST(ZYYTJZCJ / 10 AS INTEGER), count(*) FROM T_TDD NOT INDEXED "
                       "WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 GROUP BY 1"),
        1);
}
BENCHMARK(BM_HandWrittenGroupedQuery)->Unit(benchmark::kMillisecond);

// The plainest grouped query over the major figures' rows: examinees per first preference.
void BM_HandWrittenMajorQuery(benchmark::State& state)
{
    runGroupedQuery(state,
        QStringLiteral("SELECT TDDWDM1, ZYDH1, count(*) FROM T_TDD NOT INDEXED "
                       "WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 GROUP BY 1, 2"),
        2);
}
BENCHMARK(BM_HandWrittenMajorQuery)->Unit(benchmark::kMillisecond);

// The plainest grouped query over the satisfaction figure's rows: examinees per state and per
// first preference slot naming where they are placed.
void BM_HandWrittenSatisfactionQuery(benchmark::State& state)
{
    QString cases;
    for (int i = 1; i <= 6; ++i)
        cases += QStringLiteral(" WHEN TDDWDM%1 = DQTDDW AND ZYDH%1 = LQZY THEN %1").arg(i);
    runGroupedQuery(state,
        QStringLiteral("SELECT KSZT, CASE%1 ELSE 0 END, count(*) FROM T_TDD NOT INDEXED "
                       "WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 GROUP BY 1, 2")
            .arg(cases),
        2);
}
BENCHMARK(BM_HandWrittenSatisfactionQuery)->Unit(benchmark::kMillisecond);

void BM_Statistic(benchmark::State& state, int group, int item)
{
    Fixture& f = fixture();
    const StatNode node = f.tree[size_t(group)].items[size_t(item)];
    const TrackStatistics statistics = f.statistics();
    size_t rows = 0;
    for (auto _ : state) {
        const StatResult r = statistics.Compute(node, 5);
        rows = r.table.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK_CAPTURE(BM_Statistic, gender, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Statistic, baseline, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Statistic, score_item, 1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Statistic, first_preference, 2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Statistic, progress, 2, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Statistic, satisfaction, 2, 2)->Unit(benchmark::kMillisecond);

void BM_FillReportTables(benchmark::State& state)
{
    Fixture& f = fixture();
    const TrackStatistics statistics = f.statistics();
    for (auto _ : state)
        statistics.FillReportTables();
}
BENCHMARK(BM_FillReportTables)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
