// Admission notices for the admitted examinees of a generated track from the one-page notice
// template beside the programs, written as ODT and as PDF (one page per notice) a copy at a
// time, each at 10,000 and at 100,000 examinees, beside the raw SQLite
// read of the same rows (the baseline). Counters: "notices_per_s" (ODT) or "pages_per_s"
// (PDF) by wall time, "us_per_notice" of CPU (the ratio at 100,000 over 10,000 shows whether
// the merge stays linear), "cpu_ms", and "rss_mb" the resident size after the run. The peak
// of one benchmark: /usr/bin/time -v build-rel/bench/notices_bench --benchmark_filter=BM_NoticesOdt/100000
//
// Run: build-rel/bench/notices_bench
#include "common/database.h"
#include "common/states.h"
#include "reports/admission_notices.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>
#include <memory>
#include <sqlite3.h>

using namespace zelmar;
using bench::residentMegabytes;

namespace {

constexpr int kExaminees = 100000;

// Every examinee of the generated track admitted, with an address.
struct Fixture {
    QTemporaryDir dir, out;
    SessionPaths paths;
    std::vector<QStringList> rows;
    QTextDocument marked;

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("noticebench"));
        bench::writeGeneratedTrack(paths, kExaminees);
        Database db(paths.univDb);
        db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = %1, LQZY = printf('%02d', 1 + rowid % 30), "
                               "SJR = '家长', JTDZ = '某省某市某区某路' || rowid || '号', YZBM = '100000'")
                    .arg(sql(ExamineeState::Admitted)));
        rows
            = admittedForNotices(db, NoticeKind::Notice, QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"));
        marked.setDefaultFont(noticeDefaultFont());
        loadNoticeTemplate(QStringLiteral(ZELMAR_NOTICE_TEMPLATE), marked);
        markNoticeBlocks(marked);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

template<typename Work> void timedRuns(benchmark::State& state, int count, const char* rateName, Work work)
{
    bench::Timed run;
    for (auto _ : state) {
        run = bench::timed(work);
        state.SetIterationTime(run.wallMs / 1000.0);
    }
    state.counters[rateName] = count / (run.wallMs / 1000.0);
    state.counters["us_per_notice"] = run.cpuMs * 1000.0 / count;
    state.counters["cpu_ms"] = run.cpuMs;
    state.counters["rss_mb"] = residentMegabytes();
}

std::vector<QStringList> firstRows(int count)
{
    const std::vector<QStringList>& all = fixture().rows;
    return { all.begin(), all.begin() + std::min<size_t>(size_t(count), all.size()) };
}

// The baseline: the same rows read with the plain SQLite API.
void BM_RawSqliteRead(benchmark::State& state)
{
    Fixture& f = fixture();
    const QByteArray path = f.paths.univDb.toUtf8();
    timedRuns(state, kExaminees, "notices_per_s", [&] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
            "SELECT d.XM, j.ZYMC, d.KSH FROM T_TDD d LEFT JOIN T_JHK j ON j.PCDM = d.PCDM AND j.KLDM = d.KLDM "
            "AND j.JHXZ = d.JHXZ AND j.TDDW = d.DQTDDW AND j.ZYDH = d.LQZY "
            "WHERE d.PCDM = '1' AND d.KLDM = '5' AND d.JHXZ = '1' ORDER BY d.KSH",
            -1, &st, nullptr);
        qint64 bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < 3; ++c)
                bytes += sqlite3_column_bytes16(st, c) + (sqlite3_column_text16(st, c) ? 1 : 0);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        benchmark::DoNotOptimize(bytes);
    });
}
BENCHMARK(BM_RawSqliteRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_NoticesOdt(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<QStringList> rows = firstRows(int(state.range(0)));
    const QString file = f.out.filePath(QStringLiteral("notices.odt"));
    timedRuns(state, int(rows.size()), "notices_per_s",
        [&] { writeMergedNoticesOdt(f.marked, NoticeKind::Notice, NoticePaging::NewPage, rows, file); });
    state.counters["file_mb"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_NoticesOdt)->Arg(10000)->Arg(kExaminees)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NoticesPdf(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<QStringList> rows = firstRows(int(state.range(0)));
    const QString file = f.out.filePath(QStringLiteral("notices.pdf"));
    timedRuns(state, int(rows.size()), "pages_per_s",
        [&] { writeMergedNoticesPdf(f.marked, NoticeKind::Notice, NoticePaging::NewPage, rows, file); });
    state.counters["file_mb"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_NoticesPdf)->Arg(10000)->Arg(kExaminees)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
