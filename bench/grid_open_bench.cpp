// From an initialised admission database to a painted examinee grid of a 100,000-examinee
// track: the session model reads the code tables, the track's units, plan and examinees are
// loaded and ranked, the main window shows them and the grid is painted. Afterwards the grid
// is re-sorted and scrolled with the database connection closed, which shows that neither
// touches the database. Counters: "fastest_open_ms" the fastest opening (wall clock),
// "open_cpu_ms" the process's CPU time of the last one, "rss_mb" the resident size of the
// process once the grid is painted, "sort_all_selected_ms" a resort with every row selected
// (selection restored, grid painted) and "scroll_step_ms" one scroll step through the list
// with its rows painted.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/grid_open_bench
#include "common/database.h"
#include "common/workspace.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"
#include "ui/examinee_grid.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

using namespace zelmar;
using bench::processCpuMs;
using bench::residentMegabytes;

namespace {

constexpr int kExaminees = 100000;

constexpr int kScrollSteps = 50;

// An initialised university: the template databases and a track 1/5/1 of 100,000 examinees
// over 300 majors in 10 delivery units, written once.
struct University {
    QTemporaryDir dir;
    SessionPaths paths;

    University()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("gridbench"));
        bench::writeGeneratedTrack(paths, kExaminees);
    }
};

University& university()
{
    static University u;
    return u;
}

// One whole opening per iteration, in a fresh session and window.
void BM_InitialisedDatabaseToPaintedGrid(benchmark::State& state)
{
    University& u = university();
    double rss = 0, sortMs = 0, scrollMs = 0, openMs = 0, fastestOpenMs = 1e12, openCpuMs = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = processCpuMs();
        auto dm = std::make_unique<TMainDM>(u.paths);
        auto templates = std::make_unique<TMBDataModule>(*dm);
        auto lists = std::make_unique<TrackLists>(*dm, templates.get());
        auto form = std::make_unique<TKVMainForm>();
        form->resize(1280, 800);
        form->AttachSession(*dm, *lists);
        dm->setTrackLoader(lists.get());
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        if (!lists->OpenTDD()) {
            state.SkipWithError("track did not open");
            return;
        }
        form->show();
        form->grab(); // paints the whole window, grid included
        openMs = double(clock.nsecsElapsed()) / 1e6;
        fastestOpenMs = std::min(fastestOpenMs, openMs);
        openCpuMs = processCpuMs() - cpuStart;
        state.SetIterationTime(openMs / 1000.0);
        rss = residentMegabytes();
        rows = form->grid()->model()->rowCount();

        state.PauseTiming();
        // Resorting and scrolling with the database closed: any access would fail.
        dm->UnivConn().close();
        int score = -1;
        for (size_t i = 0; i < lists->KVColumn.size(); ++i) {
            if (lists->KVColumn[i].Name == QLatin1String("ZYYTJZCJ"))
                score = int(i);
        }
        form->grid()->selectAll();
        clock.restart();
        form->SortByColumn(score);
        form->grid()->grab();
        sortMs = double(clock.nsecsElapsed()) / 1e6;
        QScrollBar* bar = form->grid()->verticalScrollBar();
        clock.restart();
        for (int page = 0; page < kScrollSteps; ++page) {
            bar->setValue(bar->value() + bar->maximum() / kScrollSteps);
            form->grid()->viewport()->grab(); // paints the rows now shown
        }
        scrollMs = double(clock.nsecsElapsed()) / 1e6 / kScrollSteps;
        if (int(lists->CurrentKSList.size()) != rows)
            state.SkipWithError("the list changed while sorting");
        form.reset();
        lists.reset();
        templates.reset();
        dm.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["fastest_open_ms"] = fastestOpenMs;
    state.counters["open_cpu_ms"] = openCpuMs;
    state.counters["rss_mb"] = rss;
    state.counters["sort_all_selected_ms"] = sortMs;
    state.counters["scroll_step_ms"] = scrollMs;
}
BENCHMARK(BM_InitialisedDatabaseToPaintedGrid)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
