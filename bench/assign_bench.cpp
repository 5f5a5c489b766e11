// The automatic major assignment over 100,000 undetermined examinees, 300 majors in 10 delivery
// units; unit templates with major differences and automatic adjustment, a third of the majors
// with an admission condition, half with an extra comparison; distinct scores, so no pause.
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
    static Fixture f;
    return f;
}

// The rows the run wrote, with their values, for the raw statement.
struct Written {
    QString kszt, dqtddw, zy, tdyy, bz, ksh, tddw;
    QVariant fjcj;
};

std::vector<Written> written(Database& db, bool byUnit)
{
    std::vector<Written> out;
    Statement st(db,
        QStringLiteral("SELECT KSZT, DQTDDW, LQZY, TDYYDM, BZ, ZYYTFJCJ, KSH, TDDW FROM T_TDD WHERE KSZT <> '0' ")
            + (byUnit ? QStringLiteral("ORDER BY TDDW, rowid") : QStringLiteral("ORDER BY rowid")));
    while (st.step())
        out.push_back(
            { st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(6), st.text(7), st.value(5) });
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
                               "ZYYTFJCJ = ?4, TDYYDM = ?5, BZ = ?6 WHERE KSH = ?7 AND PCDM = ?8 AND KLDM = ?9 AND "
                               "JHXZ = ?10"));
            const QString p = QStringLiteral("1"), k = QStringLiteral("5"), j = QStringLiteral("1");
            QString unit;
            for (const Written& w : rows) {
                if (!t || (perUnit && w.tddw != unit)) {
                    if (t)
                        t->commit();
                    t.reset();
                    t.emplace(db);
                    unit = w.tddw;
                }
                st.bindText(1, w.kszt);
                st.bindText(2, w.dqtddw);
                st.bindText(3, w.zy);
                st.bind(4, w.fjcj);
                st.bindText(5, w.tdyy);
                st.bindText(6, w.bz);
                st.bindText(7, w.ksh);
                st.bindText(8, p);
                st.bindText(9, k);
                st.bindText(10, j);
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
