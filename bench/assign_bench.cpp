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
#include "support/generated_track.h"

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

constexpr int kExaminees = 100000;
using bench::kMajorsPerUnit;
using bench::kUnits;
constexpr int kPlanPerMajor = 250; // 75,000 places: a quarter is adjusted or returned

struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;
    std::deque<TTDDWCSMB> unitTemplates;
    std::deque<TZYCSMB> majorTemplates;

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("bench"));
        {
            Database db(paths.univDb);
            ExamineeTableLayout layout;
            layout.scoreItemCodes = { "01", "02", "03" };
            db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
            for (const QString& s : examineeIndexStatements(ExamineeTableKind::Current))
                db.exec(s);
            db.execScript(
                QStringLiteral("INSERT INTO TD_XBDM VALUES ('1', '男'), ('2', '女');"
                               "INSERT INTO TD_ZYLBDM VALUES (1, '工学'), (2, '理学'), (3, '文学'), (4, '医学');"
                               "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT) VALUES ('1', '5', '1', '1');"
                               "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
                               "SELECT '1', '5', '1', ZDDH, WZSY1024, QSKD1024, WZSY1024, DYKD FROM T_TDDZDSX WHERE "
                               "rank_only <> '1';"));
            Transaction t(db);
            bench::insertUnitsAndMajors(db, kPlanPerMajor);
            std::mt19937 random(42);
            std::vector<int> scores(kExaminees);
            for (int i = 0; i < kExaminees; ++i)
                scores[size_t(i)] = i;
            std::shuffle(scores.begin(), scores.end(), random);
            Statement ks(db,
                QStringLiteral("INSERT INTO T_TDD (KSH, XM, XBDM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, "
                               "ZYYTJZCJ, TDZY, ZYHG, TJHG, ZYZYTJ, ZYTJFC, TJJLDM, BH, SDBZ, TDYYDM, "
                               "TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, TDDWDM3, ZYDH3, TDDWDM4, ZYDH4, TDDWDM5, ZYDH5, "
                               "TDDWDM6, ZYDH6, GKCJX01, GKCJX02, GKCJX03) "
                               "VALUES (?1, ?2, ?3, '1', '5', '1', ?4, ?4, ' ?', '0', ?5, ?6, '1', '1', ?7, "
                               "'1101', '1', 1, '0', '  ', ?4, ?8, ?4, ?9, ?4, ?10, ?4, ?11, ?4, ?12, ?4, ?13, "
                               "?14, ?15, ?16)"));
            for (int i = 0; i < kExaminees; ++i) {
                const QString unitCode = QStringLiteral("%1").arg(i % kUnits + 1, 3, 10, QLatin1Char('0'));
                ks.bindText(1, QStringLiteral("24%1").arg(i, 12, 10, QLatin1Char('0')));
                ks.bindText(2, QStringLiteral("考生%1").arg(i));
                ks.bindText(3, QString::number(i % 2 + 1));
                ks.bindText(4, unitCode);
                ks.bindDouble(5, 400 + scores[size_t(i)] / 400.0); // distinct scores
                ks.bindText(6, QString::number(int(random() % 6) + 1));
                ks.bindText(7, random() % 5 ? QStringLiteral("1") : QStringLiteral("0"));
                for (int s = 0; s < 6; ++s) {
                    // Popular majors first: the first third draws most first choices.
                    const int m = s == 0 ? int(random() % 10) : int(random() % kMajorsPerUnit);
                    ks.bindText(8 + s, QStringLiteral("%1").arg(m + 1, 2, 10, QLatin1Char('0')));
                }
                for (int s = 0; s < 3; ++s)
                    ks.bindDouble(14 + s, double(random() % 150));
                ks.exec();
            }
            t.commit();
        }
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        dm->TrackState = 1;
        templates = std::make_unique<TMBDataModule>(*dm);
        lists = std::make_unique<TrackLists>(*dm, templates.get());
    }

    // Back to every examinee undetermined, the track reopened with its templates.
    void resetRows()
    {
        dm->UnivConn().exec(QStringLiteral("UPDATE T_TDD SET KSZT = '0', LQZY = ' ?', YTZY = ' ?', DQTDDW = TDDW, "
                                           "TDYYDM = '  ', BZ = '', ZYYTFJCJ = NULL"));
    }
    void reset()
    {
        resetRows();
        if (!lists->OpenTDD())
            throw std::runtime_error("track did not open");
        unitTemplates.clear();
        majorTemplates.clear();
        for (size_t u = 0; u < lists->CurrentTDDWTable.size(); ++u) {
            TTDDWCSMB& t = unitTemplates.emplace_back();
            t.MBH = QStringLiteral("U%1").arg(u);
            t.SetZyJbZt(3);
            for (int s = 1; s <= 6; ++s)
                t.SetZyJc(s, 1);
            t.AutoZyTj = true;
            lists->CurrentTDDWTable[u].MB = &t;
        }
        for (int id = 0; id < lists->JhRecCount; ++id) {
            TZYCSMB& m = majorTemplates.emplace_back();
            m.MBH = QStringLiteral("M%1").arg(id);
            if (id % 3 == 0)
                m.XZTJBDS = QStringLiteral("XBDM = \"1\" OR GKCJX01 > 20");
            if (id % 2 == 0) {
                m.SetFJBJZT(1);
                m.FJBJBDS = QStringLiteral("GKCJX02 + GKCJX03");
            }
            lists->JhTable[size_t(id)]->MB = &m;
        }
    }
};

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
