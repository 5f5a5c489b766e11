// Baseline scores of 100,000 examinees under a template with a score expression and a grade
// combination whose score is added (rank order 2), and an extra comparison expression of the
// major template: the evaluation's statements against one hand-written UPDATE … FROM computing
// the same values over the same rows. The "ratio" counter is evaluation time / hand-written time.
#include "common/database.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "rules/score_evaluation.h"
#include "store/examinee_tables.h"
#include "support/generated_track.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>

using namespace zelmar;

namespace {

// The examinees are spread over 20 units by i % 20.
constexpr int kExaminees = 100000;

// Built once and shared by both benchmarks. The two statements only overwrite the computed columns
// from input columns that never change, so every iteration works on the same input.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<Database> db;

    Fixture()
    {
        const QString programDir = bench::templateDir();
        const QString path = dir.filePath(fileNames::kUnivDb);
        // A failure throws out of the first fixture() call, before any timing.
        if (!QFile::copy(QDir(programDir).filePath(fileNames::kUnivDb), path))
            throw std::runtime_error("template database missing");
        // A copy of a read-only template would stay read-only; the owner is given write access.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        db = std::make_unique<Database>(path);
        ExamineeTableLayout layout;
        layout.scoreItemCodes = { "01", "02", "03", "04", "05", "06" };
        layout.gradeTypeCodes = { "A1" };
        layout.rankScores = true;
        db->exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
        for (const QString& s : examineeIndexStatements(ExamineeTableKind::Current))
            db->exec(s);
        // Template T1 holds the score expression, rank order 2 and rank code 'A1/C03'; all 20
        // units below use it.
        db->execScript(QStringLiteral("UPDATE t_common_params SET rank_score_supported = '1';"
                                      "INSERT INTO T_TDDWCSMB (MBH, JZCJBDS, rank_score_order, rank_code) "
                                      "VALUES ('T1', 'TDCJ + GKCJX01*0.5 + ZGF', 2, 'A1/C03');"));
        // One transaction for all the inserts; without it each exec would commit on its own.
        Transaction t(*db);
        Statement unit(*db,
            QStringLiteral("INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, CSMBH) VALUES ('1', '5', '1', ?1, 'T1')"));
        for (int u = 0; u < 20; ++u) {
            unit.reset();
            unit.bindText(1, QStringLiteral("%1").arg(u, 3, 10, QLatin1Char('0')));
            unit.exec();
        }
        Statement rank(*db, QStringLiteral("INSERT INTO t_rank_2_score VALUES ('A1/C03', ?1, ?2)"));
        // The rank text joins a grade and a score with slashes, the shape that
        // kHandWrittenBaseline builds from DJJHA1 and GKCJX03. For example, g=3 and s=80 give
        // "03/80/" with score 38.
        for (int g = 1; g <= 5; ++g) {
            for (int s = 50; s <= 100; ++s) {
                rank.reset();
                rank.bindText(1, QStringLiteral("0%1/%2/").arg(g).arg(s));
                rank.bindDouble(2, g * 10 + s / 10.0);
                rank.exec();
            }
        }
        Statement ins(*db,
            QStringLiteral("INSERT INTO T_TDD (KSH, PCDM, KLDM, JHXZ, TDDW, TDCJ, ZGF, GKCJX01, GKCJX02, "
                           "GKCJX03, DJJHA1, KSLSCZBZ, task_tag) VALUES (?1, '1', '5', '1', ?2, ?3, ?4, "
                           "?5, ?6, ?7, ?8, '0', '0')"));
        // For i=77: KSH 00000000000077, unit "017", TDCJ 477, ZGF null (77 % 7 == 0), GKCJX01 137,
        // GKCJX02 147, GKCJX03 null (77 % 11 == 0) and DJJHA1 "06".
        for (int i = 0; i < kExaminees; ++i) {
            ins.reset();
            ins.bindText(1, QStringLiteral("%1").arg(i, 14, 10, QLatin1Char('0')));
            ins.bindText(2, QStringLiteral("%1").arg(i % 20, 3, 10, QLatin1Char('0')));
            ins.bindDouble(3, 400 + i % 300);
            if (i % 7 == 0)
                ins.bindNull(4);
            else
                ins.bindDouble(4, i % 10);
            ins.bindDouble(5, 60 + i % 90);
            ins.bindDouble(6, 70 + i % 80);
            if (i % 11 == 0)
                ins.bindNull(7);
            else
                ins.bindDouble(7, 50 + i % 51);
            ins.bindText(8, QStringLiteral("0%1").arg(1 + i % 6));
            ins.exec();
        }
        t.commit();
        // Registered after the load and before any evaluation runs.
        registerExpressionFunctions(*db);
    }
};

Fixture& fixture()
{
    // The 100,000-row load happens on the first call, outside any timed loop.
    static Fixture f;
    return f;
}

// Treats nulls as 0 and adds the rank score, missing rows counting 0. For i=77, comb is "06//"
// with no rank row, so the baseline is 477 + 137*0.5 + 0 + 0 = 545.5.
const char* const kHandWrittenBaseline
    = "UPDATE T_TDD SET zyytdjlx = 'A1/C03', zyytdj = v.comb, zyytdjpx = coalesce(r.score, 0), "
      "zyytjzcj = coalesce(T_TDD.TDCJ, 0) + coalesce(T_TDD.GKCJX01, 0) * 0.5 + coalesce(T_TDD.ZGF, 0) "
      "+ coalesce(r.score, 0) "
      "FROM (SELECT t.rowid AS rid, substr(t.DJJHA1 || '/' || coalesce(cstr(t.GKCJX03), '') || '/', 1, 64) AS comb "
      "FROM T_TDD t) AS v LEFT JOIN t_rank_2_score r ON r.rank_code = 'A1/C03' AND r.rank = v.comb "
      "WHERE T_TDD.rowid = v.rid";

// Computes the same expression that CalcFJBJTJ is given below and empties the two grade fields.
// For i=77 it gives 147*2 + 137 = 431.
const char* const kHandWrittenExtra = "UPDATE T_TDD SET ZYYTFJCJ = coalesce(T_TDD.GKCJX02, 0) * 2 + "
                                      "coalesce(T_TDD.GKCJX01, 0), zyytfjdjlx = '', zyytfjdj = '' "
                                      "FROM (SELECT rowid AS rid FROM T_TDD) AS v WHERE T_TDD.rowid = v.rid";

// Wall-clock milliseconds of one call.
double millis(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void BM_BaselineScoreAgainstHandWritten(benchmark::State& state)
{
    Fixture& f = fixture();
    TScoreEvaluator evaluator(*f.db, true);
    double ours = 0, hand = 0;
    for (auto _ : state) {
        // Both statements run in each iteration over the same rows, each starting from the other's
        // output; DoNotOptimize keeps the evaluator's result alive.
        ours += millis([&] { benchmark::DoNotOptimize(evaluator.UpdateBaselineScore(RowSelector::all())); });
        hand += millis([&] { f.db->exec(QString::fromLatin1(kHandWrittenBaseline)); });
    }
    state.counters["evaluation_ms"] = ours / state.iterations();
    state.counters["handwritten_ms"] = hand / state.iterations();
    // A ratio of summed totals, which equals the ratio of the two averages.
    state.counters["ratio"] = ours / hand;
}
BENCHMARK(BM_BaselineScoreAgainstHandWritten)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExtraComparisonAgainstHandWritten(benchmark::State& state)
{
    Fixture& f = fixture();
    TScoreEvaluator evaluator(*f.db, true);
    double ours = 0, hand = 0;
    for (auto _ : state) {
        ours += millis([&] {
            benchmark::DoNotOptimize(
                evaluator.CalcFJBJTJ(2, QStringLiteral("GKCJX02*2 + GKCJX01"), RowSelector::all()));
        });
        hand += millis([&] { f.db->exec(QString::fromLatin1(kHandWrittenExtra)); });
    }
    state.counters["evaluation_ms"] = ours / state.iterations();
    state.counters["handwritten_ms"] = hand / state.iterations();
    state.counters["ratio"] = ours / hand;
}
BENCHMARK(BM_ExtraComparisonAgainstHandWritten)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// Provides main, which runs both benchmarks with their fixed iteration counts.
BENCHMARK_MAIN();
