// The delivery-unit template editor at the season's size.
//
// BM_SaveChangedBaseline: saving a template whose baseline expression changed, used by 20
// units of 100,000 examinees (the window's whole save step: the test of the expression, the
// template row, the recomputation of every examinee of its units), beside CalcBaselineScore
// alone over the same rows with the same expression in the same run. Counters: "save_ms" and
// "calc_ms" (wall clock per operation), "ratio" save / calc, and the same for the process's
// CPU time ("save_cpu_ms", "calc_cpu_ms", "cpu_ratio").
//
// BM_EditorOpens1000Units: the editor window opened (template read, 1,000 units listed with
// their code names, window shown and painted). Counters: "open_ms", "open_cpu_ms".
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/unit_template_bench
#include "common/database.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "rules/unit_template_edit.h"
#include "session/code_tables.h"
#include "session/parameter_templates.h"
#include "store/examinee_tables.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"
#include "ui/unit_template_editor.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>
#include <memory>

using namespace zelmar;

namespace {

constexpr int kExaminees = 100000;
constexpr int kTemplateUnits = 20;
constexpr int kListedUnits = 1000;

// A university with 100,000 examinees in 20 units of template T1, and 980 further units of
// other tracks on the default template.
struct University {
    QTemporaryDir dir;
    SessionPaths paths;
    University()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("unittemplatebench"));
        Database db(paths.univDb);
        ExamineeTableLayout layout;
        layout.scoreItemCodes = { "01", "02", "03" };
        db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
        for (const QString& s : examineeIndexStatements(ExamineeTableKind::Current))
            db.exec(s);
        Transaction t(db);
        db.execScript(QStringLiteral(
            "INSERT INTO TD_PCDM VALUES ('1', '本科一批', '', ''), ('2', '本科二批', '', '');"
            "INSERT INTO TD_KLDM VALUES ('1', '文史', ''), ('5', '理工', '');"
            "INSERT INTO TD_JHXZDM VALUES ('1', '非定向'), ('2', '定向');"
            "INSERT INTO TD_CJXDM VALUES ('01', '语文', '000'), ('02', '数学', '000'), ('03', '外语', '000');"
            "INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, "
            "rank_score_order, rank_code) VALUES ('T1', '测试', '2', 'TDCJ + GKCJX01*0.5', '2', '2', '0', '0', 1, "
            "'');"));
        Statement unit(db,
            QStringLiteral(
                "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES (?1, ?2, '1', ?3, ?4, ?5)"));
        for (int u = 0; u < kListedUnits; ++u) {
            unit.reset();
            const bool onTemplate = u < kTemplateUnits;
            unit.bindText(1, onTemplate ? QStringLiteral("1") : QStringLiteral("2"));
            unit.bindText(2, QStringLiteral("5"));
            unit.bindText(3, QStringLiteral("%1").arg(u, 3, 10, QLatin1Char('0')));
            unit.bindText(4, QStringLiteral("投档单位%1").arg(u));
            unit.bindText(5, onTemplate ? QStringLiteral("T1") : QStringLiteral("00000"));
            unit.exec();
        }
        Statement ins(db,
            QStringLiteral("INSERT INTO T_TDD (KSH, PCDM, KLDM, JHXZ, TDDW, TDCJ, GKCJX01, GKCJX02, ZGF) "
                           "VALUES (?1, '1', '5', '1', ?2, ?3, ?4, ?5, ?6)"));
        for (int i = 0; i < kExaminees; ++i) {
            ins.reset();
            ins.bindText(1, QStringLiteral("%1").arg(i, 14, 10, QLatin1Char('0')));
            ins.bindText(2, QStringLiteral("%1").arg(i % kTemplateUnits, 3, 10, QLatin1Char('0')));
            ins.bindDouble(3, 400 + i % 300);
            if (i % 11 == 0)
                ins.bindNull(4);
            else
                ins.bindDouble(4, 60 + i % 90);
            ins.bindDouble(5, 70 + i % 80);
            ins.bindDouble(6, i % 10);
            ins.exec();
        }
        t.commit();
    }
};

University& university()
{
    static University u;
    return u;
}

void BM_SaveChangedBaseline(benchmark::State& state)
{
    University& u = university();
    TMainDM dm(u.paths);
    if (dm.ReadDMTable()) {
        state.SkipWithError("code tables");
        return;
    }
    TDDWTemplateEditor editor(dm.UnivConn(), dm.Codes());
    TScoreEvaluator evaluator(dm.UnivConn(), false);
    QStringList keys;
    for (const TDDWUnitRow& row : editor.units(QStringLiteral("T1"))) {
        if (row.checked)
            keys << row.key();
    }
    RowSelector rows;
    rows.whereUnitKeyIn(keys);
    double save = 0, calc = 0, saveCpu = 0, calcCpu = 0;
    int round = 0;
    for (auto _ : state) {
        // A different expression each time, so that every save has a baseline to store.
        const QString expr = QStringLiteral("TDCJ + GKCJX01*0.%1 + ZGF").arg(1 + round++ % 9);
        const TDDWTemplateValues loaded = *editor.load(QStringLiteral("T1"));
        TDDWTemplateValues edited = loaded;
        edited.JzCjBds = expr;
        const std::vector<TDDWUnitRow> units = editor.units(loaded.MBH);
        // Each goes first in every other round, so that neither always meets the pages and the
        // log the other left.
        const auto timeSave = [&] {
            int recomputed = 0;
            const bench::Timed t = bench::timed([&] { recomputed = editor.save(loaded, edited, units).recomputed; });
            save += t.wallMs;
            saveCpu += t.cpuMs;
            return recomputed == kExaminees;
        };
        const auto timeCalc = [&] {
            const bench::Timed t = bench::timed(
                [&] { benchmark::DoNotOptimize(evaluator.CalcBaselineScore(expr, 1, rows, QString())); });
            calc += t.wallMs;
            calcCpu += t.cpuMs;
        };
        bool whole = true;
        if (round % 2 == 0) {
            timeCalc();
            whole = timeSave();
        } else {
            whole = timeSave();
            timeCalc();
        }
        if (!whole) {
            state.SkipWithError("not every examinee recomputed");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["save_ms"] = save / n;
    state.counters["calc_ms"] = calc / n;
    state.counters["ratio"] = save / calc;
    state.counters["save_cpu_ms"] = saveCpu / n;
    state.counters["calc_cpu_ms"] = calcCpu / n;
    state.counters["cpu_ratio"] = saveCpu / calcCpu;
}
BENCHMARK(BM_SaveChangedBaseline)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_EditorOpens1000Units(benchmark::State& state)
{
    University& u = university();
    TMainDM dm(u.paths);
    TMBDataModule templates(dm);
    if (dm.ReadDMTable() || templates.SetTJDMRec()) {
        state.SkipWithError("session");
        return;
    }
    double open = 0, openCpu = 0;
    for (auto _ : state) {
        // Closing the editor is not part of opening it.
        std::unique_ptr<TTDDWCSMBEditForm> form;
        const bench::Timed t = bench::timed([&] {
            form = std::make_unique<TTDDWCSMBEditForm>(dm, templates);
            form->show();
            form->repaint();
            QApplication::processEvents();
        });
        const bool listed = form->unitList()->topLevelItemCount() == kListedUnits;
        form.reset();
        if (!listed) {
            state.SkipWithError("units missing");
            return;
        }
        open += t.wallMs;
        openCpu += t.cpuMs;
    }
    state.counters["open_ms"] = open / double(state.iterations());
    state.counters["open_cpu_ms"] = openCpu / double(state.iterations());
}
BENCHMARK(BM_EditorOpens1000Units)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
