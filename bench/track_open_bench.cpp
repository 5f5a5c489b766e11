// Opening a track of 100,000 examinees over 300 majors in 10 delivery units (load, repair,
// rank), re-sorting the current list by a column, and the grid's cell texts over a screenful.
// The "rss_mb" counter is the resident size of the process after the opening.
#include "common/database.h"
#include "common/workspace.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"
#include "support/generated_track.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>
#include <string>

using namespace zelmar;
using bench::residentMegabytes;

namespace {

// Builds one generated track once, in a static Fixture, and times three operations on it: OpenTDD,
// sorting the current list by a named column and back, and producing the cell text of every column
// for 40 rows. The sort and cell benchmarks open the track themselves if it is not yet open, so
// they also run alone under a filter. kExaminees is the number of examinees written into the
// generated track.
constexpr int kExaminees = 100000;

struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;

    // Order of set-up: the track is written before TMainDM opens the paths, and TrackLists is
    // built last, after ReadDMTable and after the current PCDM, KLDM and JHXZ are set.
    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("bench"));
        bench::writeGeneratedTrack(paths, kExaminees);
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        templates = std::make_unique<TMBDataModule>(*dm);
        lists = std::make_unique<TrackLists>(*dm, templates.get());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_OpenTrack(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // A failed opening marks a skip but the loop continues to the fixed iteration count.
        if (!f.lists->OpenTDD())
            state.SkipWithError("track did not open");
        benchmark::DoNotOptimize(f.lists->KsTable.data());
    }
    // The counters reflect the state left by the last opening.
    state.counters["examinees"] = double(f.lists->KsTable.size());
    state.counters["rss_mb"] = residentMegabytes();
    state.counters["grid_mb"] = double(f.lists->LQGridQuery.bytesUsed()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenTrack)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortCurrentList(benchmark::State& state, const char* field)
{
    Fixture& f = fixture();
    if (!f.lists->IsOpen())
        f.lists->OpenTDD();
    // Linear search by name; if two columns share a name the later one wins, and a missing name
    // skips the benchmark.
    int column = -1;
    for (size_t i = 0; i < f.lists->KVColumn.size(); ++i) {
        if (f.lists->KVColumn[i].Name == QLatin1String(field))
            column = int(i);
    }
    if (column < 0) {
        state.SkipWithError("no such column");
        return;
    }
    for (auto _ : state) {
        f.lists->SortKS(column);
        // Sorting back after each timed sort makes every iteration start from the same order, so
        // each iteration's time covers both sorts.
        f.lists->SortKS(f.lists->KVColumn.size() > 1 ? 1 : 0); // back to the examinee number
    }
    state.counters["rows"] = double(f.lists->CurrentKSList.size());
    state.SetLabel("two sorts per iteration");
}
BENCHMARK_CAPTURE(BM_SortCurrentList, baseline, "ZYYTJZCJ")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, code_name, "XBDM")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, admitted_major, "LQZY")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, name, "XM")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, second_major, "ZYDH2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, number_column, "GKCJX01")->Unit(benchmark::kMillisecond);

// One screenful: 40 rows × every column, from the middle of the list.
void BM_CellTextsOfAScreen(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.lists->IsOpen())
        f.lists->OpenTDD();
    TrackLists& l = *f.lists;
    // Rows from the midpoint on, e.g. 100,000 rows gives indices 50,000 to 50,039; the list needs
    // size - size / 2 of at least 40.
    const size_t first = l.CurrentKSList.size() / 2;
    int64_t cells = 0;
    for (auto _ : state) {
        for (size_t r = first; r < first + 40; ++r) {
            for (const TKVColumnRec& c : l.KVColumn) {
                benchmark::DoNotOptimize(l.GetTddFieldStr(*l.CurrentKSList[r], c));
                ++cells;
            }
        }
    }
    state.counters["columns"] = double(l.KVColumn.size());
    // Seconds per cell.
    state.counters["per_cell"]
        = benchmark::Counter(double(cells), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CellTextsOfAScreen)->Unit(benchmark::kMicrosecond);

} // namespace
