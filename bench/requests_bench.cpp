// The two request figures at their real size, each beside a raw baseline in the same run:
//
//   pending_page   the plan change's pending page made from a plan of 2,000 majors and read
//                  (PlanChangePendingPage, T_JHXG emptied before each round) against the raw
//                  SQLite statements that do the same: one INSERT … SELECT and one SELECT
//                  stepped into plain strings
//   office_check   the stand-in office checking 1,000 special-delivery rows against a province
//                  of 100,000 examinees per track (checkSpecialDeliveryRows: the examinee's
//                  number, name, state and earlier requests) against raw prepared lookups of the
//                  same rows by examinee number
//
// Counters: "<op>_ms" and "raw_<op>_ms" are medians of the rounds (wall time), "<op>_cpu_ms" the
// process's processor time per round, "<op>_ratio" the median of the rounds' ratios.
// ZELMAR_BENCH_EXAMINEES=n makes the province smaller (generating 100,000 per track takes about
// half a minute).
#include "common/database.h"
#include "province/examinee_generator.h"
#include "province/generated_province.h"
#include "province/province_requests.h"
#include "province/province_season.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"
#include "sync/plan_change_request.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace zelmar;
using namespace zelmar::bench;

namespace {

// Rounds per benchmark iteration. With Iterations(1), each figure gets seven samples, from which
// the medians are taken.
constexpr int kRounds = 7;

// Wall time of one call of f in milliseconds, from nanoseconds divided by 1e6.
template<typename F> double timedMs(F&& f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The ratio is taken round by round, pairing ours[i] with raw[i], so raw must hold at least as
// many entries as ours. A raw time under 1e-6 ms is raised to that value. Example: 12 ms against 4
// ms gives 3. The median of the ratios can differ from the ratio of the medians.
void report(benchmark::State& state, const char* op, const std::vector<double>& ours, const std::vector<double>& raw,
    const std::vector<double>& cpu)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / std::max(raw[i], 1e-6));
    state.counters[std::string(op) + "_ms"] = median(ours);
    state.counters[std::string("raw_") + op + "_ms"] = median(raw);
    state.counters[std::string(op) + "_cpu_ms"] = median(cpu);
    state.counters[std::string(op) + "_ratio"] = median(ratios);
}

void PendingPlanPage(benchmark::State& state)
{
    QTemporaryDir dir;
    const SessionPaths paths = copyTemplateDatabases(dir, QStringLiteral("requestsbench"));
    Database db(paths.univDb);
    {
        // 2,000 majors: 20 units of 100 majors over two tracks.
        Transaction t(db);
        Statement unit(
            db, QStringLiteral("INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC) VALUES (?, ?, '1', ?, ?)"));
        Statement major(db,
            QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, JHZXS, SFSF) "
                           "VALUES (?, ?, '1', ?, ?, ?, '4', ?, '0')"));
        for (int u = 0; u < 20; ++u) {
            // Units 0 to 9 go to PCDM 1 and units 10 to 19 to PCDM 2. Odd units go to KLDM 5 and
            // even ones to KLDM 1, so five units fall in each of the four PCDM/KLDM pairs.
            const QString pcdm = u < 10 ? QStringLiteral("1") : QStringLiteral("2");
            const QString kldm = u % 2 ? QStringLiteral("5") : QStringLiteral("1");
            // Three-digit unit codes: u = 0 gives 001, u = 19 gives 020.
            const QString tddw = QStringLiteral("%1").arg(u + 1, 3, 10, QLatin1Char('0'));
            unit.bind(1, pcdm);
            unit.bind(2, kldm);
            unit.bind(3, tddw);
            unit.bind(4, QStringLiteral("单位%1").arg(u));
            unit.exec();
            for (int m = 0; m < 100; ++m) {
                major.bind(1, pcdm);
                major.bind(2, kldm);
                major.bind(3, tddw);
                // Two base-36 digits, upper-cased: m = 10 gives 0A, m = 36 gives 10, m = 99 gives
                // 2R. Codes repeat across units but not within one.
                major.bind(4, QStringLiteral("%1").arg(m, 2, 36, QLatin1Char('0')).toUpper());
                major.bind(5, QStringLiteral("专业名称%1").arg(m));
                // Planned counts cycle from 10 to 49.
                major.bind(6, 10 + m % 40);
                major.exec();
            }
        }
        // One transaction covers all 2,020 inserts; the statements and the transaction end with
        // the block.
        t.commit();
    }
    sqlite3* raw = nullptr;
    // A second connection to the same file, opened after the setup is committed, carries the
    // baseline's raw statements.
    sqlite3_open(paths.univDb.toUtf8().constData(), &raw);
    std::vector<double> ours, baseline, cpu;
    size_t rows = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Each side starts from an empty T_JHXG, and the deletes stay outside the timed
            // lambdas.
            db.exec(QStringLiteral("DELETE FROM T_JHXG"));
            // Processor time is taken only around our side.
            const double cpu0 = processCpuMs();
            // The page's size is kept for the majors counter.
            ours.push_back(timedMs([&] { rows = PlanChangePendingPage(db).size(); }));
            cpu.push_back(processCpuMs() - cpu0);
            db.exec(QStringLiteral("DELETE FROM T_JHXG"));
            baseline.push_back(timedMs([&] {
                // One transaction copies every T_JHK row into T_JHXG with XGNUM -1, YZXS taken
                // from JHZXS and XGZXS set to 0. The select then reads the rows with a negative
                // XGNUM in key order.
                sqlite3_exec(raw,
                    "BEGIN; INSERT INTO T_JHXG (XGNUM, PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, YZXS, XGZXS, SFSF) "
                    "SELECT -1, PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, JHZXS, 0, SFSF FROM T_JHK; COMMIT;",
                    nullptr, nullptr, nullptr);
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(raw,
                    "SELECT XGNUM, PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, YZXS, XGZXS, SFSF, TJSJ FROM T_JHXG "
                    "WHERE XGNUM < 0 ORDER BY PCDM, KLDM, JHXZ, TDDW, ZYDH",
                    -1, &st, nullptr);
                std::vector<std::string> texts;
                while (sqlite3_step(st) == SQLITE_ROW) {
                    // All twelve selected columns become strings; a NULL column gives an empty
                    // string.
                    for (int c = 0; c < 12; ++c) {
                        const unsigned char* t = sqlite3_column_text(st, c);
                        texts.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
                    }
                }
                sqlite3_finalize(st);
                // Keeps the compiler from dropping the strings as unused.
                benchmark::DoNotOptimize(texts);
            }));
        }
    }
    sqlite3_close(raw);
    state.counters["majors"] = double(rows);
    report(state, "pending_page", ours, baseline, cpu);
}
// One iteration holds all seven rounds, and UseRealTime reports wall time for it.
BENCHMARK(PendingPlanPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void OfficeSpecialDeliveryCheck(benchmark::State& state)
{
    // An unset or non-numeric ZELMAR_BENCH_EXAMINEES reads as 0, which like any non-positive value
    // falls back to 100,000.
    const int perTrack = [] {
        const int n = qEnvironmentVariableIntValue("ZELMAR_BENCH_EXAMINEES");
        return n > 0 ? n : 100000;
    }();
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("province"));
    office::GenerateOptions options;
    // A fixed seed for the generator. The names checked below come from generateExamineeName on
    // the same model.
    options.seed = 7;
    options.examineesPerTrack = perTrack;
    options.universities = 3;
    office::generateProvince(folder, options);
    const office::GeneratedProvince province(folder);
    const office::ProvinceModel& model = province.model();
    // 1,000 rows of track 1/5/1: most right, some with a wrong name, some unknown.
    std::vector<office::SpecialDeliveryAsk> rows;
    for (int i = 0; i < 1000; ++i) {
        // Serials step by 97: i = 0 gives 1, i = 1 gives 98, i = 2 gives 195. With 100,000 per
        // track the largest product, 96,903, stays below the modulus, so the thousand serials are
        // distinct. A smaller province wraps them and may repeat serials.
        const int serial = 1 + (i * 97) % perTrack;
        office::SpecialDeliveryAsk a;
        a.ksh = office::examineeNumber(model, 1, serial);
        // Every tenth row, starting at i = 3, gets a wrong name: 100 rows.
        a.xm = i % 10 == 3 ? QStringLiteral("错名") : office::generateExamineeName(model, 1, serial);
        // Forty rows (i = 7, 32, 57, …) keep the first six characters and end in 9 plus the
        // seven-digit i; for example, i = 7 ends in 90000007. No i is both 3 mod 10 and 7 mod 25,
        // so these rows never also carry the wrong name.
        if (i % 25 == 7)
            a.ksh = a.ksh.left(6) + QStringLiteral("9%1").arg(i, 7, 10, QLatin1Char('0'));
        // Track codes come from model.tracks[1], the same index the numbers and names were made
        // for. Every row asks for unit 001.
        a.pcdm = model.tracks[1].pcdm;
        a.kldm = model.tracks[1].kldm;
        a.jhxz = model.tracks[1].jhxz;
        a.tddw = QStringLiteral("001");
        rows.push_back(a);
    }
    Database db(office::provinceDatabasePath(folder), Database::Mode::Shared);
    // The request tables are ensured once, before any round.
    office::ensureRequestSchema(db);
    sqlite3* raw = nullptr;
    sqlite3_open(office::provinceDatabasePath(folder).toUtf8().constData(), &raw);
    std::vector<double> ours, baseline, cpu;
    size_t faulty = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double cpu0 = processCpuMs();
            ours.push_back(timedMs([&] {
                // faulty counts the non-empty messages of the last round.
                const std::vector<QString> errors = office::checkSpecialDeliveryRows(model, db, rows);
                faulty = size_t(
                    std::count_if(errors.begin(), errors.end(), [](const QString& e) { return !e.isEmpty(); }));
            }));
            cpu.push_back(processCpuMs() - cpu0);
            baseline.push_back(timedMs([&] {
                sqlite3_stmt* st = nullptr;
                // Prepared inside the timed lambda, so each round pays for it. Rows are looked up
                // by examinee number only.
                sqlite3_prepare_v2(raw, "SELECT track, bh FROM examinees WHERE ksh = ?", -1, &st, nullptr);
                int found = 0;
                for (const office::SpecialDeliveryAsk& a : rows) {
                    const QByteArray ksh = a.ksh.toUtf8();
                    // SQLITE_TRANSIENT makes SQLite copy the bytes, since ksh is destroyed at the
                    // end of each pass. The reset lets the statement be bound again.
                    sqlite3_bind_text(st, 1, ksh.constData(), int(ksh.size()), SQLITE_TRANSIENT);
                    found += sqlite3_step(st) == SQLITE_ROW;
                    sqlite3_reset(st);
                }
                sqlite3_finalize(st);
                benchmark::DoNotOptimize(found);
            }));
        }
    }
    sqlite3_close(raw);
    state.counters["rows"] = double(rows.size());
    state.counters["faulty"] = double(faulty);
    state.counters["examinees_per_track"] = perTrack;
    report(state, "office_check", ours, baseline, cpu);
}
BENCHMARK(OfficeSpecialDeliveryCheck)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
