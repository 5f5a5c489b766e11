// A manual change of 5,000 examinees on a generated track whose size is the benchmark's
// argument (6,000 and 100,000 examinees over 300 majors in 10 delivery units): the major
// change to one major ("ChangeZY" to a major) and the return of the same examinees (to the
// returned row), each against a raw prepared UPDATE of the same rows by examinee number in one
// transaction, measured in the same iteration.
//
// Counters (milliseconds): admit_ms and return_ms, the whole manual action (marking, conditions,
// extra comparison, write, lists in memory); raw_ms, the raw UPDATE of the 5,000 rows;
// admit_ratio and return_ratio against it; admit_cpu_ms, return_cpu_ms and raw_cpu_ms the same
// in processor time, which a machine shared with other work does not stretch.
//
// BM_DropOnMajor: the same 5,000 examinees selected in the grid and dropped on a major of the
// major state panel (DropOnMajor: the selection read from the grid, the change, the panel's
// items refreshed and read as a repaint reads them), alternately on two majors, beside the raw
// UPDATE; drop_ms and drop_cpu_ms per drop.
#include "common/database.h"
#include "rules/manual_admission.h"
#include "session/major_state_model.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "session/track_view.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <stdexcept>

using namespace zelmar;

namespace {

constexpr int kChanged = 5000;

struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;

    explicit Fixture(int examinees)
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("bench"));
        bench::writeGeneratedTrack(paths, examinees);
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        dm->TrackState = 1;
        templates = std::make_unique<TMBDataModule>(*dm);
        lists = std::make_unique<TrackLists>(*dm, templates.get());
        if (!lists->OpenTDD())
            throw std::runtime_error("track did not open");
    }

    // The first 5,000 examinees that are neither locked nor past pre-admission.
    std::vector<TKSItem*> chosen()
    {
        std::vector<TKSItem*> out;
        for (TKSItem& ks : lists->KsTable) {
            if (int(out.size()) == kChanged)
                break;
            if (!ks.SdBz && ks.KsZt <= 2)
                out.push_back(&ks);
        }
        return out;
    }
};

Fixture& fixture(int examinees)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[examinees];
    if (!f) {
        fixtures.clear(); // one track in memory at a time
        fixtures[examinees] = std::make_unique<Fixture>(examinees);
        return *fixtures[examinees];
    }
    return *f;
}

// Wall and processor milliseconds since construction.
struct Spent {
    QElapsedTimer clock;
    double cpu0 = bench::processCpuMs();
    Spent() { clock.start(); }
    double wall() const { return double(clock.nsecsElapsed()) / 1e6; }
    double cpu() const { return bench::processCpuMs() - cpu0; }
};

std::pair<double, double> rawUpdate(Database& db, const std::vector<TKSItem*>& rows, const QString& kszt)
{
    db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    const Spent spent;
    Transaction t(db);
    Statement st(db,
        QStringLiteral("UPDATE T_TDD SET KSZT = ?1, DQTDDW = TDDW, LQZY = '  ', TDYYDM = '04', BZ = '', KSLSCZBZ = '0' "
                       "WHERE KSH = ?2 AND PCDM = '1' AND KLDM = '5' AND JHXZ = '1'"));
    for (const TKSItem* ks : rows) {
        st.bindText(1, kszt);
        st.bindText(2, ks->Ksh);
        st.exec();
    }
    st = Statement();
    t.commit();
    return { spent.wall(), spent.cpu() };
}

// The raw write of a drop: the rows' state and major by examinee number in one transaction,
// to the values the last drop left (so memory and table stay equal).
std::pair<double, double> rawMajorUpdate(Database& db, const std::vector<TKSItem*>& rows, const QString& zydh)
{
    db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    const Spent spent;
    Transaction t(db);
    Statement st(db,
        QStringLiteral("UPDATE T_TDD SET KSZT = '1', LQZY = ?1, TDYYDM = '  ', KSLSCZBZ = '0' "
                       "WHERE KSH = ?2 AND PCDM = '1' AND KLDM = '5' AND JHXZ = '1'"));
    for (const TKSItem* ks : rows) {
        st.bindText(1, zydh);
        st.bindText(2, ks->Ksh);
        st.exec();
    }
    st = Statement();
    t.commit();
    return { spent.wall(), spent.cpu() };
}

void BM_ManualChange(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    const std::vector<TKSItem*> chosen = f.chosen();
    if (int(chosen.size()) < kChanged) {
        state.SkipWithError("too few examinees to change");
        return;
    }
    double admit = 0, returned = 0, raw = 0, admitCpu = 0, returnCpu = 0, rawCpu = 0;
    for (auto _ : state) {
        TAdminMainDM admin(*f.dm, *f.lists, f.templates.get());
        f.dm->UnivConn().execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        {
            const Spent spent;
            if (admin.ChangeZY(chosen, 1, QStringLiteral("  "), QString(), QStringLiteral("bench"))
                != AdminResult::Done) {
                state.SkipWithError("the major change did not finish");
                return;
            }
            admit += spent.wall();
            admitCpu += spent.cpu();
        }
        f.dm->UnivConn().execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        {
            const Spent spent;
            if (admin.ChangeZY(chosen, f.lists->JhRecCount, QStringLiteral("04"), QString(), QStringLiteral("bench"))
                != AdminResult::Done) {
                state.SkipWithError("the return did not finish");
                return;
            }
            returned += spent.wall();
            returnCpu += spent.cpu();
        }
        const auto [wall, cpu] = rawUpdate(f.dm->UnivConn(), chosen, QStringLiteral("2"));
        raw += wall;
        rawCpu += cpu;
    }
    const double n = double(state.iterations());
    state.counters["examinees"] = double(f.lists->KsTable.size());
    state.counters["changed"] = double(chosen.size());
    state.counters["admit_ms"] = admit / n;
    state.counters["return_ms"] = returned / n;
    state.counters["raw_ms"] = raw / n;
    state.counters["admit_cpu_ms"] = admitCpu / n;
    state.counters["return_cpu_ms"] = returnCpu / n;
    state.counters["raw_cpu_ms"] = rawCpu / n;
    state.counters["admit_ratio"] = raw > 0 ? admit / raw : 0;
    state.counters["return_ratio"] = raw > 0 ? returned / raw : 0;
}
BENCHMARK(BM_ManualChange)->Arg(6000)->Arg(100000)->ArgName("track")->Unit(benchmark::kMillisecond)->Iterations(3);

// The grid and the major state panel as the drop finds them: the chosen rows selected; the
// panel's items refreshed when the lists say so, and read as a repaint reads them.
class DropView : public TrackView {
public:
    DropView(TrackLists& lists, const std::vector<TKSItem*>& chosen)
    {
        m_model.setLists(&lists);
        m_model.UpdateAllItems();
        for (const TKSItem* ks : chosen)
            m_rows.push_back(ks->KsIndex);
    }
    std::vector<int> selectedRows() const override { return m_rows; }
    void rebuildMajorPanel() override
    {
        m_model.UpdateAllItems();
        for (int r = 0; r < m_model.rowCount(); ++r)
            paint(r);
    }
    void updateMajorPanelItem(int jhIndex) override
    {
        m_model.UpdateAZyItem(jhIndex);
        for (int r = 0; r < m_model.rowCount(); ++r) {
            const TJHItem* item = m_model.item(r);
            if (item && item == m_model.lists()->JhTable[size_t(jhIndex)].get())
                paint(r);
        }
    }

private:
    void paint(int row)
    {
        for (int c = 0; c < MajorStateModel::kColumns; ++c)
            benchmark::DoNotOptimize(m_model.index(row, c).data());
    }
    MajorStateModel m_model;
    std::vector<int> m_rows;
};

void BM_DropOnMajor(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    std::vector<TKSItem*> chosen = f.chosen();
    std::erase_if(chosen, [](const TKSItem* ks) { return ks->KsIndex < 0; });
    if (int(chosen.size()) < kChanged) {
        state.SkipWithError("too few examinees in the grid to drop");
        return;
    }
    DropView view(*f.lists, chosen);
    f.lists->setView(&view);
    double drop = 0, dropCpu = 0, raw = 0, rawCpu = 0;
    int drops = 0;
    for (auto _ : state) {
        TAdminMainDM admin(*f.dm, *f.lists, f.templates.get());
        for (const int major : { 1, 2 }) {
            f.dm->UnivConn().execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            const Spent spent;
            if (admin.DropOnMajor(major) != AdminResult::Done) {
                f.lists->setView(nullptr);
                state.SkipWithError("the drop did not finish");
                return;
            }
            drop += spent.wall();
            dropCpu += spent.cpu();
            ++drops;
        }
        const auto [wall, cpu] = rawMajorUpdate(f.dm->UnivConn(), chosen, f.lists->JhTable[2]->ZYDH);
        raw += wall;
        rawCpu += cpu;
    }
    f.lists->setView(nullptr);
    const double n = double(state.iterations());
    state.counters["examinees"] = double(f.lists->KsTable.size());
    state.counters["dropped"] = double(chosen.size());
    state.counters["drop_ms"] = drop / drops;
    state.counters["drop_cpu_ms"] = dropCpu / drops;
    state.counters["raw_ms"] = raw / n;
    state.counters["raw_cpu_ms"] = rawCpu / n;
    state.counters["drop_ratio"] = raw > 0 ? (drop / drops) / (raw / n) : 0;
}
BENCHMARK(BM_DropOnMajor)->Arg(100000)->ArgName("track")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
