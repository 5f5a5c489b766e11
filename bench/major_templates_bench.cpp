// The major template editor, the restriction classes and the grade-combination scores at a
// season's size: 1,000 delivery units with 5,000 majors and 100,000 pre-admitted examinees.
//
// - Saving a major template whose comparison and conditions changed, used by every major:
//   the editor's whole save (writes, key selection, both recomputations, one transaction)
//   against CalcFJBJTJ plus CalcXZ alone over the same rows; "ratio" = save / alone.
// - Saving restriction classes of every major: against one hand-written UPDATE … FROM of TJHG
//   over the same rows; "ratio" = save / hand-written.
// - Opening the editor (lists, templates, the default template, 5,000 plan items): its core
//   alone, and its window shown and painted offscreen (the first opening and the mean).
// - Choosing a rank code: the missing combinations inserted and the code's rows listed.
// Wall time per iteration is the benchmark's; CPU time is reported beside it.
#include "common/database.h"
#include "rules/major_template_edit.h"
#include "rules/rank_score_values.h"
#include "rules/restriction_classes.h"
#include "rules/score_evaluation.h"
#include "session/parameter_templates.h"
#include "store/examinee_tables.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"
#include "ui/major_template_editor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <stdexcept>

using namespace zelmar;

namespace {

// One thousand units with five majors each gives the 5,000 plan rows that the window benchmark
// checks. The examinee count is what both saves must report as rows reached.
constexpr int kUnitCount = 1000;
constexpr int kMajorsPerUnit = 5;
constexpr int kExamineeCount = 100000;

// Pads to three digits, so u=7 gives "007" and u=999 gives "999". Width 3 covers exactly the
// 0..999 range of kUnitCount.
QString unitCode(int u)
{
    return QStringLiteral("%1").arg(u, 3, 10, QLatin1Char('0'));
}

// One-based and padded to two digits: m=0 gives "01" and m=4 gives "05".
QString majorCode(int m)
{
    return QStringLiteral("%1").arg(m + 1, 2, 10, QLatin1Char('0'));
}

// Builds one seeded database: the examinee table with three score items and grade type A1, code
// tables, template M1, every unit, every major and every examinee. It then loads the data module
// and condition catalogue over it.
struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> mb;

    Fixture()
    {
        // The temporary directory is a member, so the copied databases live as long as the
        // fixture.
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("mtbench"));
        {
            // The scope ends this Database object before TMainDM is built on the same paths.
            Database db(paths.univDb);
            ExamineeTableLayout layout;
            layout.scoreItemCodes = { "01", "02", "03" };
            layout.gradeTypeCodes = { "A1" };
            layout.rankScores = true;
            db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
            for (const QString& s : examineeIndexStatements(ExamineeTableKind::Current))
                db.exec(s);
            // Every major inserted below names template M1, so a save of M1 reaches every examinee
            // row.
            db.execScript(QStringLiteral(
                "UPDATE t_common_params SET rank_score_supported = '1', rank_perm_code_list = 'A1/C03';"
                "INSERT INTO TD_CJXDM VALUES ('01', '语文', '000'), ('02', '数学', '000'), ('03', '技术', 'A1');"
                "INSERT INTO TD_CJXLXDM VALUES ('000', '分数', 0), ('A1', '选考', 1);"
                "INSERT INTO td_djdm VALUES ('A1', 1, 'A'), ('A1', 2, 'B'), ('A1', 3, 'C');"
                "INSERT INTO TD_XBDM VALUES ('1', '男'), ('2', '女');"
                "INSERT INTO TD_PCDM VALUES ('1', '本科一批', '', '');"
                "INSERT INTO TD_KLDM VALUES ('5', '理工', '');"
                "INSERT INTO TD_JHXZDM VALUES ('1', '非定向');"
                "INSERT INTO TD_ZYSXDM VALUES ('01', '色弱'), ('02', '色盲'), ('03', '听力');"
                "INSERT INTO T_ZYCSMB (MBH, MBMC, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS, masked_rank_list) "
                "VALUES ('M1', '全部专业', '1', '', 'TDCJ', '0', '', '');"));
            // All unit, major and examinee inserts share this one transaction, committed after the
            // examinee loop.
            Transaction t(db);
            Statement unit(db,
                QStringLiteral("INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) "
                               "VALUES ('1', '5', '1', ?1, ?2, '00000')"));
            Statement major(db,
                QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, CSMBH, TJSXBZ) "
                               "VALUES ('1', '5', '1', ?1, ?2, ?3, 'M1', '')"));
            for (int u = 0; u < kUnitCount; ++u) {
                // Each row resets the prepared statement before rebinding, so one statement is
                // reused for every insert.
                unit.reset();
                unit.bindText(1, unitCode(u));
                unit.bindText(2, QStringLiteral("单位%1").arg(u));
                unit.exec();
                for (int m = 0; m < kMajorsPerUnit; ++m) {
                    major.reset();
                    major.bindText(1, unitCode(u));
                    major.bindText(2, majorCode(m));
                    major.bindText(3, QStringLiteral("专业%1").arg(m));
                    major.exec();
                }
            }
            Statement ins(db,
                QStringLiteral("INSERT INTO T_TDD (KSH, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, XBDM, TDCJ, "
                               "GKCJX01, GKCJX03, DJJHA1, TJJLDM, ZYSXDM1, ZYSXDM2, KSLSCZBZ, task_tag) VALUES "
                               "(?1, '1', '5', '1', ?2, ?2, ?3, '1', ?4, ?5, ?6, ?7, ?8, ?9, ?10, '', '0', '0')"));
            // Examinee i goes to unit i%1000 and major (i/1000)%5. For example, i=1234 lands in
            // unit "234", major "02". Each unit/major pair gets 100,000/5,000 = 20 examinees. The
            // current unit is bound to the same value as TDDW.
            for (int i = 0; i < kExamineeCount; ++i) {
                ins.reset();
                // Examinee numbers are fourteen digits, zero-padded.
                ins.bindText(1, QStringLiteral("%1").arg(i, 14, 10, QLatin1Char('0')));
                ins.bindText(2, unitCode(i % kUnitCount));
                ins.bindText(3, majorCode((i / kUnitCount) % kMajorsPerUnit));
                // Odd i gets sex "1", even i gets "2".
                ins.bindText(4, i % 2 ? QStringLiteral("1") : QStringLiteral("2"));
                // TDCJ cycles through 400..699.
                ins.bindDouble(5, 400 + i % 300);
                // Every ninth examinee has no GKCJX01 score; the rest cycle through 60..149.
                if (i % 9 == 0)
                    ins.bindNull(6);
                else
                    ins.bindDouble(6, 60 + i % 90);
                // GKCJX03 cycles through 50..100, so the condition GKCJX03 >= 60 splits the rows.
                ins.bindDouble(7, 50 + i % 51);
                ins.bindText(8, QString::number(1 + i % 3));
                // Every fiftieth examinee gets TJJLDM "3", which the hand-written statement marks
                // TJHG '0'.
                ins.bindText(9, i % 50 == 0 ? QStringLiteral("3") : QStringLiteral("1"));
                // Every seventh examinee gets a restriction code from "01" to "03" by i%3. For
                // example, i=7 gives "02".
                ins.bindText(10, i % 7 == 0 ? QStringLiteral("0%1").arg(1 + i % 3) : QString());
                ins.exec();
            }
            t.commit();
        }
        dm = std::make_unique<TMainDM>(paths);
        // A true result is treated as failure and aborts fixture construction.
        if (dm->ReadDMTable())
            throw std::runtime_error("code tables");
        mb = std::make_unique<TMBDataModule>(*dm);
        if (mb->SetTJDMRec())
            throw std::runtime_error("condition catalogue");
        registerExpressionFunctions(dm->UnivConn());
    }
};

Fixture& fixture()
{
    // Function-local static: built by whichever benchmark calls it first, then shared by all. Each
    // benchmark calls it before its timed loop.
    static Fixture f;
    return f;
}

// The counters are totals divided by the iteration count; the ratios use totals, so the count
// cancels. For example, totals of 5,000 ms against 2,000 ms over 5 iterations give ours_ms 1,000
// and ratio 2.5.
void report(benchmark::State& state, const bench::Timed& ours, const bench::Timed& base, const std::string& baseName)
{
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours.wallMs / n;
    state.counters["ours_cpu_ms"] = ours.cpuMs / n;
    state.counters[baseName + "_ms"] = base.wallMs / n;
    state.counters[baseName + "_cpu_ms"] = base.cpuMs / n;
    state.counters["ratio"] = ours.wallMs / base.wallMs;
    state.counters["cpu_ratio"] = ours.cpuMs / base.cpuMs;
}

// Each round alternates the multiplier, the sex code and the TDCJ minimum, so every save differs
// from the stored template. Round 1 gives multiplier 3, "10" and 501; round 2 gives 2, "01" and
// 500.
void BM_MajorTemplateSaveAgainstEvaluationAlone(benchmark::State& state)
{
    Fixture& f = fixture();
    MajorTemplateEditor editor(*f.dm, *f.mb);
    // The condition id for code "01" in the condition catalogue.
    const int sex = f.mb->GetTJId(QStringLiteral("01"));
    bench::Timed ours, alone;
    int round = 0;
    for (auto _ : state) {
        ++round;
        editor.Load(QStringLiteral("M1"));
        editor.Current().FJBJTJZt = 2;
        editor.Current().FJBJTJStr = QStringLiteral("GKCJX01*%1 + TDCJ").arg(round % 2 + 2);
        editor.SetCodeCondition(sex, round % 2 ? QStringLiteral("10") : QStringLiteral("01"));
        // Every field starts with no minimum; only TDCJ gets one.
        std::vector<double> minima(size_t(editor.FullCJZDList().size()), kNoMinimum);
        minima[size_t(editor.FullCJZDList().indexOf(QStringLiteral("TDCJ")))] = 500 + round % 2;
        editor.SetMinimumCondition(minima);
        editor.Current().QTXZStr = QStringLiteral("GKCJX03 >= 60");
        const bench::Timed save = bench::timed([&] {
            const MajorTemplateSaveResult r = editor.Save();
            // A save that reached fewer or more than 100,000 rows for either recomputation aborts
            // the benchmark.
            if (r.comparisonRows != kExamineeCount || r.conditionRows != kExamineeCount)
                throw std::runtime_error("the save did not reach every examinee");
        });
        ours.wallMs += save.wallMs;
        ours.cpuMs += save.cpuMs;
        // The same two evaluations over the same rows, on their own.
        const std::unique_ptr<TZYCSMB> t = f.mb->ReadZYCSMB(QStringLiteral("M1"));
        TScoreEvaluator evaluator(f.dm->UnivConn(), true);
        const bench::Timed base = bench::timed([&] {
            // One transaction around both evaluations, matching the editor's single transaction.
            Transaction transaction(f.dm->UnivConn());
            evaluator.CalcFJBJTJ(t->FJBJZT(), t->FJBJBDS, RowSelector::all());
            evaluator.CalcXZ(t->XZTJBDS, RowSelector::all());
            transaction.commit();
        });
        alone.wallMs += base.wallMs;
        alone.cpuMs += base.cpuMs;
    }
    report(state, ours, alone, "alone");
}
BENCHMARK(BM_MajorTemplateSaveAgainstEvaluationAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

// TJHG becomes '0' when TJJLDM is '3' or any non-empty ZYSXDM1..6 is a whole ';'-separated entry
// of the major's TJSXBZ. The ';' padding stops partial matches: "01" matches "01;03" but not
// "101". Only examinees in states 1, 4 and 5 are updated, joined to the major of their current
// unit and LQZY.
const char* const kHandWrittenCompatibility
    = "UPDATE T_TDD SET TJHG = CASE WHEN T_TDD.TJJLDM = '3' "
      "OR (T_TDD.ZYSXDM1 <> '' AND instr(';' || j.TJSXBZ || ';', ';' || T_TDD.ZYSXDM1 || ';') > 0) "
      "OR (T_TDD.ZYSXDM2 <> '' AND instr(';' || j.TJSXBZ || ';', ';' || T_TDD.ZYSXDM2 || ';') > 0) "
      "OR (T_TDD.ZYSXDM3 <> '' AND instr(';' || j.TJSXBZ || ';', ';' || T_TDD.ZYSXDM3 || ';') > 0) "
      "OR (T_TDD.ZYSXDM4 <> '' AND instr(';' || j.TJSXBZ || ';', ';' || T_TDD.ZYSXDM4 || ';') > 0) "
      "OR (T_TDD.ZYSXDM5 <> '' AND instr(';' || j.TJSXBZ || ';', ';' || T_TDD.ZYSXDM5 || ';') > 0) "
      "OR (T_TDD.ZYSXDM6 <> '' AND instr(';' || j.TJSXBZ || ';', ';' || T_TDD.ZYSXDM6 || ';') > 0) "
      "THEN '0' ELSE '1' END FROM T_JHK AS j WHERE T_TDD.KSZT IN ('1', '4', '5') AND j.PCDM = T_TDD.PCDM "
      "AND j.KLDM = T_TDD.KLDM AND j.JHXZ = T_TDD.JHXZ AND j.TDDW = T_TDD.DQTDDW AND j.ZYDH = T_TDD.LQZY";

void BM_RestrictionSaveAgainstHandWritten(benchmark::State& state)
{
    Fixture& f = fixture();
    bench::Timed ours, hand;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // The hand-written statement first, so that neither finds the pages warmed by the other.
        const bench::Timed base = bench::timed([&] {
            Transaction transaction(f.dm->UnivConn());
            f.dm->UnivConn().exec(QString::fromLatin1(kHandWrittenCompatibility));
            transaction.commit();
        });
        hand.wallMs += base.wallMs;
        hand.cpuMs += base.cpuMs;
        // A fresh object each round reads the current restrictions, including those the previous
        // round saved.
        RestrictionClasses r(*f.dm);
        for (size_t i = 0; i < r.Items().size(); ++i)
            r.SetRestricted(int(i), round % 3, !r.IsRestricted(int(i), round % 3));
        const bench::Timed save = bench::timed([&] {
            if (r.Save().examinees != kExamineeCount)
                throw std::runtime_error("the save did not reach every examinee");
        });
        ours.wallMs += save.wallMs;
        ours.cpuMs += save.cpuMs;
    }
    report(state, ours, hand, "handwritten");
}
BENCHMARK(BM_RestrictionSaveAgainstHandWritten)->Unit(benchmark::kMillisecond)->Iterations(5);

// Times only the editor's core construction. CPU comes from std::clock, which measures processor
// time of the whole process.
void BM_MajorTemplateEditorOpens(benchmark::State& state)
{
    Fixture& f = fixture();
    double cpu = 0;
    for (auto _ : state) {
        const std::clock_t cpu0 = std::clock();
        MajorTemplateEditor editor(*f.dm, *f.mb);
        // Reading the plan-item count keeps the construction from being discarded.
        benchmark::DoNotOptimize(editor.PlanItems().size());
        cpu += double(std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC;
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(BM_MajorTemplateEditorOpens)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MajorTemplateEditorWindowOpens(benchmark::State& state)
{
    Fixture& f = fixture();
    // first stays -1 until the first iteration sets it; open and openCpu sum every iteration, the
    // first included.
    double open = 0, openCpu = 0, first = -1;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpu = bench::processCpuMs();
        {
            // The form is destroyed at the end of this block, so each iteration builds and paints
            // a new window.
            TZYCSMBEditForm form(*f.dm, *f.mb);
            form.show();
            form.repaint();
            // Pending show and paint events run before the time is read.
            QApplication::processEvents();
            // The window must list all 5,000 plan rows; otherwise the benchmark stops with an
            // error.
            if (form.planItemModel()->rowCount() != kUnitCount * kMajorsPerUnit) {
                state.SkipWithError("plan items missing");
                return;
            }
            // Wall time is read after the row-count check, so the check is included in it.
            const double ms = clock.nsecsElapsed() / 1e6;
            // The first window of the process also loads the fonts and styles, as the
            // program's first opening does.
            if (first < 0)
                first = ms;
            open += ms;
            openCpu += bench::processCpuMs() - cpu;
        }
    }
    state.counters["open_ms"] = open / double(state.iterations());
    state.counters["open_cpu_ms"] = openCpu / double(state.iterations());
    state.counters["first_open_ms"] = first;
}
BENCHMARK(BM_MajorTemplateEditorWindowOpens)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChoosingARankCode(benchmark::State& state)
{
    Fixture& f = fixture();
    RankScoreValues values(*f.dm);
    // "A1/C03" is the code placed in rank_perm_code_list by the fixture.
    const int code = values.IndexOf(QStringLiteral("A1/C03"));
    double cpu = 0;
    for (auto _ : state) {
        // The delete is excluded from timing; it empties t_rank_2_score so each Select finds every
        // combination missing and inserts them.
        state.PauseTiming();
        f.dm->UnivConn().exec(QStringLiteral("DELETE FROM t_rank_2_score"));
        state.ResumeTiming();
        const std::clock_t cpu0 = std::clock();
        values.Select(code);
        benchmark::DoNotOptimize(values.Rows().size());
        cpu += double(std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC;
    }
    // The row count reported is the one from the last Select.
    state.counters["rows"] = double(values.Rows().size());
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(BM_ChoosingARankCode)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
