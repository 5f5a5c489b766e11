// The automatic major assignment over 100,000 undetermined examinees, 300 majors in 10 delivery
// units; unit templates with major differences and automatic adjustment, a third of the majors
// with an admission condition, half with an extra comparison; distinct scores, so no pause.
// ZELMAR_BENCH_EXAMINEES=n makes the track smaller (to profile the run under a slow tool).
//
// Counters (milliseconds):
// - compute_ms: preparing the units (queue, condition and comparison tables: prepare_ms) and
//   allocating in memory (allocate_ms), the pre-delivery confirmation left out; compute_cpu_ms is
//   the same in processor time, which a busy machine does not stretch;
// - write_ms: the write-back's database part (one transaction per unit);
// - raw_unit_ms: a raw prepared UPDATE of the same rows with the same values, one transaction per
//   unit as the run writes them; raw_ms: the same in one transaction for all; both run in the
//   same iteration, each from the rows as the run found them; unit_ratio = write_ms / raw_unit_ms, write_ratio =
//   write_ms / raw_ms. The units' examinees are interleaved in the table, so each unit's
//   transaction rewrites most pages: a transaction per unit costs more than one for all;
// - apply_ms: the lists in memory after the commits; total_ms: the whole run.
#include "common/database.h"
#include "common/workspace.h"
#include "rules/major_assignment.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"
#include "support/assignment_fixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

using namespace zelmar;

namespace {

using bench::kUnits;
using Fixture = bench::AssignmentFixture;

Fixture& fixture()
{
    static Fixture f([] {
        const int n = qEnvironmentVariableIntValue("ZELMAR_BENCH_EXAMINEES");
        return n > 0 ? n : bench::kAssignExaminees;
    }());
    return f;
}

// The rows the run wrote, with their values, for the raw statement: its text parameters in
// order (KSZT, DQTDDW, the major, TDYYDM, BZ, KSH), the extra comparison and the unit.
struct Written {
    std::array<QString, 6> texts;
    QVariant fjcj;
    QString tddw;
};

std::vector<Written> written(Database& db, bool byUnit)
{
    std::vector<Written> out;
    Statement st(db,
        QStringLiteral("SELECT KSZT, DQTDDW, LQZY, TDYYDM, BZ, KSH, ZYYTFJCJ, TDDW FROM T_TDD WHERE KSZT <> '0' ")
            + (byUnit ? QStringLiteral("ORDER BY TDDW, rowid") : QStringLiteral("ORDER BY rowid")));
    while (st.step()) {
        Written& w = out.emplace_back();
        for (int c = 0; c < int(w.texts.size()); ++c)
            w.texts[size_t(c)] = st.text(c);
        w.fjcj = st.value(6);
        w.tddw = st.text(7);
    }
    return out;
}

void BM_Assign(benchmark::State& state)
{
    Fixture& f = fixture();
    double rawUnits = 0, cpu = 0, prepare = 0, allocate = 0, compute = 0, write = 0, raw = 0, apply = 0, total = 0;
    int assigned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        TZYYTDM zyyt(*f.dm, *f.lists, f.templates.get());
        zyyt.Options.CJTDYY = QStringLiteral("01");
        zyyt.Options.QTTDYY = QStringLiteral("04");
        zyyt.Options.ZYTJTDYY = QStringLiteral("02");
        // Every run starts from a checkpointed log, as the raw statements below do.
        f.dm->UnivConn().execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const ZyytRunResult r = zyyt.Execute(std::vector<bool>(size_t(kUnits), true));
        total += double(clock.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        if (r.Status != ZyytStatus::Done) {
            state.SkipWithError("the run did not finish without a pause");
            return;
        }
        assigned = r.Assigned;
        compute += double(r.Timings.PrepareNs + r.Timings.AllocateNs) / 1e6;
        prepare += double(r.Timings.PrepareNs) / 1e6;
        cpu += double(r.Timings.PrepareCpuNs + r.Timings.AllocateCpuNs) / 1e6;
        allocate += double(r.Timings.AllocateNs) / 1e6;
        write += double(r.Timings.WriteNs) / 1e6;
        apply += double(r.Timings.ApplyNs) / 1e6;
        // The same rows and values through one raw prepared statement: one transaction per unit
        // as the run writes them, then all in a single transaction.
        Database& db = f.dm->UnivConn();
        const std::vector<Written> unitRows = written(db, true), allRows = written(db, false);
        auto rawUpdate = [&](bool perUnit) {
            const std::vector<Written>& rows = perUnit ? unitRows : allRows;
            // From the state the run started from.
            f.resetRows();
            db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            QElapsedTimer raw;
            raw.start();
            std::optional<Transaction> t;
            Statement st(db,
                QStringLiteral("UPDATE T_TDD SET KSZT = ?1, DQTDDW = ?2, YTZY = ?3, LQZY = ?3, ZYHG = '1', TJHG = '1', "
                               "ZYYTFJCJ = ?7, TDYYDM = ?4, BZ = ?5 WHERE KSH = ?6 AND PCDM = ?8 AND KLDM = ?9 AND "
                               "JHXZ = ?10"));
            // The track's key stays bound from row to row.
            st.bindText(8, QStringLiteral("1"));
            st.bindText(9, QStringLiteral("5"));
            st.bindText(10, QStringLiteral("1"));
            QString unit;
            for (const Written& w : rows) {
                if (!t || (perUnit && w.tddw != unit)) {
                    if (t)
                        t->commit();
                    t.reset();
                    t.emplace(db);
                    unit = w.tddw;
                }
                for (int c = 0; c < int(w.texts.size()); ++c)
                    st.bindText(c + 1, w.texts[size_t(c)]);
                st.bind(7, w.fjcj);
                st.exec();
            }
            st = Statement();
            if (t)
                t->commit();
            return double(raw.nsecsElapsed()) / 1e6;
        };
        rawUnits += rawUpdate(true);
        raw += rawUpdate(false);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["assigned"] = assigned;
    state.counters["compute_ms"] = compute / n;
    state.counters["compute_cpu_ms"] = cpu / n;
    state.counters["prepare_ms"] = prepare / n;
    state.counters["allocate_ms"] = allocate / n;
    state.counters["write_ms"] = write / n;
    state.counters["raw_unit_ms"] = rawUnits / n;
    state.counters["raw_ms"] = raw / n;
    state.counters["unit_ratio"] = rawUnits > 0 ? write / rawUnits : 0;
    state.counters["write_ratio"] = raw > 0 ? write / raw : 0;
    state.counters["apply_ms"] = apply / n;
    state.counters["total_ms"] = total / n;
}
BENCHMARK(BM_Assign)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
