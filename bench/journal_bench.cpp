// The cost of the change journal, side by side with the journal off in the same iteration
// (its triggers dropped, then put back): the automatic assignment of 100,000 undetermined
// examinees (300 majors in 10 units, distinct scores, no pause), whose write-back writes every
// one of them, and a manual change of 5,000 of them (to a major, then returned).
//
// Counters (milliseconds): write_off_ms / write_on_ms, the assignment's write-back (the
// database's part, one transaction per unit), write_ratio = on / off; write_cpu_* the same in
// processor time (the run's, less preparing and allocating), which other work on the machine
// does not stretch; run_off_ms / run_on_ms the whole run; admit_* and return_* the manual
// changes, wall and processor time ratios. Beside them the dry run against the real run
// (dry_ratio) and the explanation of single examinees on the 100,000 (explain_ms).
#include "common/database.h"
#include "common/workspace.h"
#include "rules/assignment_dry_run.h"
#include "rules/assignment_reasons.h"
#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "store/change_journal.h"
#include "store/examinee_tables.h"
#include "support/assignment_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

using namespace zelmar;

namespace {

constexpr int kExaminees = bench::kAssignExaminees;
constexpr int kChanged = 5000;
using bench::kUnits;
using Fixture = bench::AssignmentFixture;

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The journal's triggers on T_TDD dropped (off) or put back (on).
void setJournal(Database& db, bool on)
{
    if (on) {
        ensureChangeJournal(db);
        return;
    }
    for (const QString& name : changeJournalTriggerNames()) {
        if (name.startsWith(QLatin1String("TR_T_TDD_")))
            db.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name));
    }
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Run {
    double write = 0, total = 0;
    double writeCpu = 0; // the run's processor time less preparing and allocating
    int assigned = 0;
};

Run assign(Fixture& f, bool journal)
{
    Database& db = f.dm->UnivConn();
    setJournal(db, false); // the reset is no change of anybody's
    f.reset();
    setJournal(db, journal);
    TZYYTDM zyyt(*f.dm, *f.lists, f.templates.get());
    zyyt.Options.CJTDYY = QStringLiteral("01");
    zyyt.Options.QTTDYY = QStringLiteral("04");
    zyyt.Options.ZYTJTDYY = QStringLiteral("02");
    db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = threadCpuMs();
    const ZyytRunResult r = zyyt.Execute(std::vector<bool>(size_t(kUnits), true));
    Run out;
    out.total = double(clock.nsecsElapsed()) / 1e6;
    out.writeCpu = threadCpuMs() - cpu0 - double(r.Timings.PrepareCpuNs + r.Timings.AllocateCpuNs) / 1e6;
    if (r.Status != ZyytStatus::Done)
        throw std::runtime_error("the run did not finish without a pause");
    out.write = double(r.Timings.WriteNs) / 1e6;
    out.assigned = r.Assigned;
    return out;
}

void BM_JournalOnAssignment(benchmark::State& state)
{
    Fixture& f = fixture();
    double writeOff = 0, writeOn = 0, runOff = 0, runOn = 0, cpuOff = 0, cpuOn = 0;
    int assigned = 0;
    for (auto _ : state) {
        try {
            const Run off = assign(f, false);
            const Run on = assign(f, true);
            writeOff += off.write;
            writeOn += on.write;
            runOff += off.total;
            runOn += on.total;
            cpuOff += off.writeCpu;
            cpuOn += on.writeCpu;
            assigned = on.assigned;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["assigned"] = assigned;
    state.counters["write_off_ms"] = writeOff / n;
    state.counters["write_on_ms"] = writeOn / n;
    state.counters["write_ratio"] = writeOff > 0 ? writeOn / writeOff : 0;
    state.counters["write_cpu_off_ms"] = cpuOff / n;
    state.counters["write_cpu_on_ms"] = cpuOn / n;
    state.counters["write_cpu_ratio"] = cpuOff > 0 ? cpuOn / cpuOff : 0;
    state.counters["run_off_ms"] = runOff / n;
    state.counters["run_on_ms"] = runOn / n;
    state.counters["run_ratio"] = runOff > 0 ? runOn / runOff : 0;
}
BENCHMARK(BM_JournalOnAssignment)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JournalOnManualChange(benchmark::State& state)
{
    Fixture& f = fixture();
    Database& db = f.dm->UnivConn();
    double admit[2] = {}, returned[2] = {}, admitCpu[2] = {}, returnCpu[2] = {};
    for (auto _ : state) {
        for (const bool journal : { false, true }) {
            setJournal(db, false);
            f.reset();
            setJournal(db, journal);
            std::vector<TKSItem*> chosen;
            for (TKSItem& ks : f.lists->KsTable) {
                if (int(chosen.size()) < kChanged)
                    chosen.push_back(&ks);
            }
            TAdminMainDM admin(*f.dm, *f.lists, f.templates.get());
            db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            QElapsedTimer clock;
            clock.start();
            double cpu0 = threadCpuMs();
            if (admin.ChangeZY(chosen, 1, QStringLiteral("  "), QString(), QStringLiteral("bench"))
                != AdminResult::Done) {
                state.SkipWithError("the major change did not finish");
                return;
            }
            admit[journal] += double(clock.nsecsElapsed()) / 1e6;
            admitCpu[journal] += threadCpuMs() - cpu0;
            db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            clock.restart();
            cpu0 = threadCpuMs();
            if (admin.ChangeZY(chosen, f.lists->JhRecCount, QStringLiteral("04"), QString(), QStringLiteral("bench"))
                != AdminResult::Done) {
                state.SkipWithError("the return did not finish");
                return;
            }
            returned[journal] += double(clock.nsecsElapsed()) / 1e6;
            returnCpu[journal] += threadCpuMs() - cpu0;
        }
    }
    const double n = double(state.iterations());
    state.counters["admit_off_ms"] = admit[0] / n;
    state.counters["admit_on_ms"] = admit[1] / n;
    state.counters["admit_ratio"] = admit[0] > 0 ? admit[1] / admit[0] : 0;
    state.counters["return_off_ms"] = returned[0] / n;
    state.counters["return_on_ms"] = returned[1] / n;
    state.counters["return_ratio"] = returned[0] > 0 ? returned[1] / returned[0] : 0;
    state.counters["admit_cpu_ratio"] = admitCpu[0] > 0 ? admitCpu[1] / admitCpu[0] : 0;
    state.counters["return_cpu_ratio"] = returnCpu[0] > 0 ? returnCpu[1] / returnCpu[0] : 0;
}
BENCHMARK(BM_JournalOnManualChange)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the index of the placed examinees per major (which the explanation counts through) costs
// the assignment's write-back: the same run with the index dropped and put back, side by side.
void BM_MajorIndexOnAssignment(benchmark::State& state)
{
    Fixture& f = fixture();
    Database& db = f.dm->UnivConn();
    const QString create
        = examineeIndexStatements(ExamineeTableKind::Current).filter(QStringLiteral("_MAJOR ")).value(0);
    double cpu[2] = {}, wall[2] = {};
    for (auto _ : state) {
        for (const bool indexed : { false, true }) {
            db.exec(indexed ? create : QStringLiteral("DROP INDEX IF EXISTS IX_T_TDD_MAJOR"));
            try {
                const Run run = assign(f, true);
                cpu[indexed] += run.writeCpu;
                wall[indexed] += run.write;
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                return;
            }
        }
    }
    const double n = double(state.iterations());
    state.counters["write_cpu_without_ms"] = cpu[0] / n;
    state.counters["write_cpu_with_ms"] = cpu[1] / n;
    state.counters["write_cpu_ratio"] = cpu[0] > 0 ? cpu[1] / cpu[0] : 0;
    state.counters["write_ratio"] = wall[0] > 0 ? wall[1] / wall[0] : 0;
}
BENCHMARK(BM_MajorIndexOnAssignment)->Unit(benchmark::kMillisecond)->Iterations(3);

// The dry run of the same assignment against the real run, side by side: dry_ms is the run with
// its writes held and rolled back and the difference told; real_ms the run as it commits.
void BM_DryRun(benchmark::State& state)
{
    Fixture& f = fixture();
    Database& db = f.dm->UnivConn();
    double dry = 0, real = 0;
    size_t changes = 0;
    for (auto _ : state) {
        setJournal(db, false);
        f.reset();
        setJournal(db, true);
        {
            TZYYTDM zyyt(*f.dm, *f.lists, f.templates.get());
            zyyt.Options.CJTDYY = QStringLiteral("01");
            db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            QElapsedTimer clock;
            clock.start();
            AssignmentDryRun run(*f.dm, *f.lists);
            if (zyyt.Execute(std::vector<bool>(size_t(kUnits), true)).Status != ZyytStatus::Done) {
                state.SkipWithError("the dry run did not finish without a pause");
                return;
            }
            changes = run.Difference().Changes.size();
            run.Finish(false);
            dry += double(clock.nsecsElapsed()) / 1e6;
        }
        try {
            real += assign(f, true).total;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["changes"] = double(changes);
    state.counters["dry_ms"] = dry / n;
    state.counters["real_ms"] = real / n;
    state.counters["dry_ratio"] = real > 0 ? dry / real : 0;
}
BENCHMARK(BM_DryRun)->Unit(benchmark::kMillisecond)->Iterations(2);

// ExamineeExplanation of examinees spread over the 100,000 after a run: explain_ms the mean,
// explain_max_ms the slowest.
void BM_Explain(benchmark::State& state)
{
    Fixture& f = fixture();
    try {
        assign(f, true);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    TMBDataModule templates(*f.dm);
    double total = 0, totalCpu = 0, slowest = 0;
    int count = 0;
    for (auto _ : state) {
        for (int i = 0; i < kExaminees; i += 997) {
            QElapsedTimer clock;
            clock.start();
            const double cpu0 = threadCpuMs();
            const ExamineeExplanation x = ExplainExaminee(f.dm->UnivConn(), &templates, QStringLiteral("1"),
                QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("24%1").arg(i, 12, 10, QLatin1Char('0')));
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            totalCpu += threadCpuMs() - cpu0;
            if (!x.Found) {
                state.SkipWithError("an examinee was not found");
                return;
            }
            total += ms;
            slowest = std::max(slowest, ms);
            ++count;
        }
    }
    state.counters["explained"] = count;
    state.counters["explain_ms"] = count ? total / count : 0;
    state.counters["explain_max_ms"] = slowest;
    state.counters["explain_cpu_ms"] = count ? totalCpu / count : 0;
}
BENCHMARK(BM_Explain)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
