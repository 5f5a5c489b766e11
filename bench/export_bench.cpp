// The full export of a 100,000-examinee track (T_TDD with its side tables, the plan and the code
// tables) as dBase tables and as an .xlsx workbook, each beside the plainest loop of the same
// library writing the same rows of the same tables in the same run; and the grid's texts of the
// 100,000 rows. Counters: "examinees_per_s" examinee rows per second of wall time, "cpu_ms" the
// process's CPU time of the last run (the machine is shared: CPU tells work from waiting),
// "rss_mb" the resident size after the run.
//
// Run: build-rel/bench/export_bench
#include "common/column_types.h"
#include "common/database.h"
#include "common/progress_reporter.h"
#include "reports/examinee_export.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>
#include <shapefil.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

using namespace zelmar;
using bench::processCpuMs;
using bench::residentMegabytes;

namespace {

constexpr int kExaminees = 100000;
const ExportTrack kTrack { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") };

// The generated track with two résumé lines and five school-leaving-exam scores per examinee.
struct Fixture {
    QTemporaryDir dir, out;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("exportbench"));
        bench::writeGeneratedTrack(paths, kExaminees);
        {
            Database db(paths.univDb);
            Transaction t(db);
            db.execScript(QStringLiteral(
                "CREATE TABLE T_KSJL (KSH TEXT(14) COLLATE NOCASE NOT NULL, QSRQ DATETIME REAL, "
                "ZZRQ DATETIME REAL, JL TEXT(100) COLLATE NOCASE, ZMR TEXT(20) COLLATE NOCASE);"
                "INSERT INTO T_KSJL SELECT KSH, 40057, 41000, '某市第一中学高中部学习', '王老师' FROM T_TDD;"
                "INSERT INTO T_KSJL SELECT KSH, 38000, 40000, '某市实验初级中学', '李老师' FROM T_TDD;"
                "CREATE TABLE T_KSHKCJ (KSH TEXT(14) COLLATE NOCASE NOT NULL, KMDM TEXT(4) COLLATE NOCASE, "
                "KMMC TEXT(20) COLLATE NOCASE, CJ DOUBLE, DJ TEXT(4) COLLATE NOCASE);"
                "WITH k(n) AS (VALUES (1), (2), (3), (4), (5)) "
                "INSERT INTO T_KSHKCJ SELECT KSH, '0' || n, '科目' || n, 60 + abs(random()) % 40, 'A' "
                "FROM T_TDD, k;"));
            t.commit();
        }
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The tables the export writes, with the rows it writes: the plainest loops read the same.
struct PlainTable {
    QString name, sql;
};
std::vector<PlainTable> plainTables(Database& db)
{
    const QString track = QStringLiteral("PCDM = '1' AND KLDM = '5' AND JHXZ = '1'");
    const QString details = QStringLiteral("KSH IN (SELECT KSH FROM T_TDD WHERE %1)").arg(track);
    std::vector<PlainTable> t { { "t_jhk", "SELECT * FROM T_JHK WHERE " + track },
        { "t_tddw", "SELECT * FROM T_TDDW WHERE " + track }, { "T_TDD", "SELECT * FROM T_TDD WHERE " + track },
        { "T_KSJL", "SELECT * FROM T_KSJL WHERE " + details },
        { "T_KSHKCJ", "SELECT * FROM T_KSHKCJ WHERE " + details }, { "T_QBJHK", "SELECT * FROM T_JHK" } };
    for (const TDmDBFRec& code : CodeTableCatalogue) {
        if (db.hasTable(QLatin1String(code.TableName)))
            t.push_back({ QLatin1String(code.TableName), QStringLiteral("SELECT * FROM ") + code.TableName });
    }
    return t;
}

void report(benchmark::State& state, double wallMs, double cpuMs)
{
    state.counters["examinees_per_s"] = kExaminees / (wallMs / 1000.0);
    state.counters["cpu_ms"] = cpuMs;
    state.counters["rss_mb"] = residentMegabytes();
}

// Runs `work` once per iteration, timed by the wall clock (manual time) and by CPU, and reports
// the last iteration's figures.
template<typename Work> void timedRuns(benchmark::State& state, Work work)
{
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = processCpuMs();
        work();
        wall = double(clock.nsecsElapsed()) / 1e6;
        cpu = processCpuMs() - cpuStart;
        state.SetIterationTime(wall / 1000.0);
    }
    report(state, wall, cpu);
}

void BM_ExportDbf(benchmark::State& state)
{
    Fixture& f = fixture();
    timedRuns(state, [&] {
        const ExportOutcome o
            = ExportTrackFiles(f.dm->UnivConn(), { kTrack }, f.out.filePath("tdd.dbf"), silentProgress());
        benchmark::DoNotOptimize(o.examinees);
    });
}
BENCHMARK(BM_ExportDbf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The plainest shapelib loop: one field per column (text 254 wide, numbers N(20,9), the rest
// text), every value written through shapelib's own typed calls.
void BM_PlainShapelibLoop(benchmark::State& state)
{
    Fixture& f = fixture();
    Database& db = f.dm->UnivConn();
    timedRuns(state, [&] {
        for (const PlainTable& t : plainTables(db)) {
            Statement s(db, t.sql);
            const int n = s.columnCount();
            DBFHandle h = DBFCreate(QFile::encodeName(f.out.filePath("plain_" + t.name + ".dbf")).constData());
            std::vector<bool> number(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const QString declared = QString::fromUtf8(sqlite3_column_decltype(s.handle(), i));
                const ColumnKind kind = parseDeclaredType(declared).kind;
                number[size_t(i)] = kind == ColumnKind::Real || kind == ColumnKind::Integer;
                DBFAddField(h, QStringLiteral("F%1").arg(i).toLatin1().constData(),
                    number[size_t(i)] ? FTDouble : FTString, number[size_t(i)] ? 20 : 254, number[size_t(i)] ? 9 : 0);
            }
            int row = 0;
            while (s.step()) {
                for (int i = 0; i < n; ++i) {
                    if (s.isNull(i))
                        DBFWriteNULLAttribute(h, row, i);
                    else if (number[size_t(i)])
                        DBFWriteDoubleAttribute(h, row, i, sqlite3_column_double(s.handle(), i));
                    else
                        DBFWriteStringAttribute(
                            h, row, i, reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), i)));
                }
                ++row;
            }
            DBFClose(h);
        }
    });
}
BENCHMARK(BM_PlainShapelibLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportXlsx(benchmark::State& state)
{
    Fixture& f = fixture();
    timedRuns(state, [&] {
        const ExportOutcome o
            = ExportTrackFiles(f.dm->UnivConn(), { kTrack }, f.out.filePath("tdd.xlsx"), silentProgress());
        benchmark::DoNotOptimize(o.examinees);
    });
}
BENCHMARK(BM_ExportXlsx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The plainest libxlsxwriter loop in constant-memory mode: a worksheet per table, the names in
// row 1, numbers as numbers and everything else as strings.
void BM_PlainXlsxwriterLoop(benchmark::State& state)
{
    Fixture& f = fixture();
    Database& db = f.dm->UnivConn();
    timedRuns(state, [&] {
        lxw_workbook_options options {};
        options.constant_memory = LXW_TRUE;
        lxw_workbook* wb = workbook_new_opt(QFile::encodeName(f.out.filePath("plain.xlsx")).constData(), &options);
        for (const PlainTable& t : plainTables(db)) {
            Statement s(db, t.sql);
            const int n = s.columnCount();
            lxw_worksheet* ws = workbook_add_worksheet(wb, t.name.toUtf8().constData());
            for (int i = 0; i < n; ++i)
                worksheet_write_string(ws, 0, lxw_col_t(i), sqlite3_column_name(s.handle(), i), nullptr);
            lxw_row_t row = 1;
            while (s.step()) {
                for (int i = 0; i < n; ++i) {
                    const int type = sqlite3_column_type(s.handle(), i);
                    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
                        worksheet_write_number(ws, row, lxw_col_t(i), sqlite3_column_double(s.handle(), i), nullptr);
                    else if (type == SQLITE_TEXT)
                        worksheet_write_string(ws, row, lxw_col_t(i),
                            reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), i)), nullptr);
                }
                ++row;
            }
        }
        workbook_close(wb);
    });
}
BENCHMARK(BM_PlainXlsxwriterLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The grid's texts of the 100,000 rows (every catalogue column) into a dBase table.
void BM_GridTexts(benchmark::State& state)
{
    Fixture& f = fixture();
    TMBDataModule templates(*f.dm);
    TrackLists lists(*f.dm, &templates);
    lists.setLayoutChoice(TrackLists::LayoutChoice::Track);
    f.dm->CurrentPCDM = QStringLiteral("1");
    f.dm->CurrentKLDM = QStringLiteral("5");
    f.dm->CurrentJHXZ = QStringLiteral("1");
    if (!lists.OpenTDD()) {
        state.SkipWithError("track did not open");
        return;
    }
    timedRuns(state, [&] {
        const ExportOutcome o
            = ExportGridTexts(f.dm->UnivConn(), lists, f.out.filePath("t_tddxx.dbf"), silentProgress());
        benchmark::DoNotOptimize(o.examinees);
    });
    state.counters["columns"] = double(lists.KVColumn.size());
}
BENCHMARK(BM_GridTexts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
