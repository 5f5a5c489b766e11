// The local work of sending a track's results: the checks before sending (sendable examinees,
// over-quota, early returns), the upload table, the package (r.adtg, ret_param.dat, ZIP), the
// package read as the link sends it, and the state changes once the office accepted it —
// for a track of 100,000 examinees over 300 majors in 10 delivery units.
#include "common/database.h"
#include "common/workspace.h"
#include "session/session_state.h"
#include "store/examinee_tables.h"
#include "support/generated_track.h"
#include "sync/result_upload.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>

using namespace zelmar;

namespace {

// The number of examinee rows generated and bound as ?1, so their counters run from 0 to 99,999.
constexpr int kExaminees = 100000;

// One temporary copy of the template databases, filled once and shared by every benchmark here;
// each benchmark calls reset() to return to the same starting state.
struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    QString uploadDir;
    std::unique_ptr<TMainDM> dm;
    // Matches the PCDM, KLDM and JHXZ values that every insert below writes, so each helper sees
    // the whole generated track.
    const TrackKey track { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") };

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("uploadbench"));
        uploadDir = dir.filePath(QStringLiteral("Upload"));
        QDir().mkpath(uploadDir);
        {
            // Scoped to the braces, so this setup connection ends before TMainDM opens the same
            // file.
            Database db(paths.univDb);
            ExamineeTableLayout layout;
            layout.scoreItemCodes = { "01", "02", "03" };
            db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
            for (const QString& s : examineeIndexStatements(ExamineeTableKind::Current))
                db.exec(s);
            Transaction t(db);
            // Track state '1', ten units 001 to 010 with 30 majors each (300 plan rows), and one
            // review row for examinee 'X', which reset() restores.
            db.execScript(QStringLiteral(
                "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT, DQTDDBH, ZDTDZY) VALUES ('1', '5', '1', '1', 100, '3');"
                "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) "
                "  WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 10) "
                "  SELECT '1', '5', '1', printf('%03d', n), '单位' || n, '00000' FROM u;"
                "INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, CSMBH) "
                "  WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 10), "
                "  m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 30) "
                "  SELECT '1', '5', '1', printf('%03d', n), printf('%02d', k), '080901', '专业' || k, '1', '4', "
                "  400, '00000' FROM u, m;"
                "INSERT INTO T_SHJGK (PCDM, KLDM, JHXZ, KSH, SHJG) VALUES ('1', '5', '1', 'X', '1');"));
            // Examinees: a tenth undecided, one in 17 marked for return, the rest pre-admitted;
            // one in 50 moved to the next unit.
            db.exec(
                QStringLiteral("INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, TDZY, TDYYDM, "
                               "BZ, LQFS, BH, "
                               "  SDBZ, ZYHG, TJHG) "
                               "WITH RECURSIVE e(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM e WHERE i < ?1 - 1) "
                               "SELECT printf('24%012d', i), '考生' || i, '1', '5', '1', printf('%03d', i % 10 + 1), "
                               "  printf('%03d', (i + iif(i % 50 = 0, 1, 0)) % 10 + 1), "
                               "  iif(i % 10 = 0, ' ?', iif(i % 17 = 0, '  ', printf('%02d', i % 30 + 1))), "
                               "  iif(i % 10 = 0, '0', iif(i % 17 = 0, '2', '1')), printf('%d', i % 6 + 3), "
                               "  iif(i % 17 = 0 AND i % 10 <> 0, '01', '  '), iif(i % 17 = 0, '分数不够', ''), ' 1', "
                               "i / 1000 + 1, "
                               "  '0', '1', '1' "
                               "FROM e"),
                { kExaminees });
            // All inserts commit together. As traced through the formulas, examinee 34 gets KSZT
            // '2', reason '01' and note '分数不够'; examinee 30 is undecided (KSZT '0'); examinee 50
            // is undecided too, with DQTDDW '002' against TDDW '001'.
            t.commit();
        }
        dm = std::make_unique<TMainDM>(paths);
        // Loads the code tables once, after the data exists, before any benchmark runs.
        dm->ReadDMTable();
    }

    // Back to the state before the upload.
    void reset()
    {
        Database& db = dm->UnivConn();
        Transaction t(db);
        // Undoes what an accepted upload changes: the track goes back to state '1', and sent
        // returns (KSZT '3') go back to unsent ('2').
        db.exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '1'"));
        db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '2' WHERE KSZT = '3'"));
        // OR IGNORE leaves the row alone when it is still present, so reset() can run any number
        // of times.
        db.exec(QStringLiteral("INSERT OR IGNORE INTO T_SHJGK (PCDM, KLDM, JHXZ, KSH, SHJG) "
                               "VALUES ('1', '5', '1', 'X', '1')"));
        t.commit();
        // Empties the upload directory, so each round writes its package into an empty folder.
        for (const QString& f : QDir(uploadDir).entryList(QDir::Files))
            QFile::remove(QDir(uploadDir).filePath(f));
    }
};

Fixture& fixture()
{
    // Built on first call and kept for the whole process, so the 100,000-row setup is paid for
    // only once.
    static Fixture f;
    return f;
}

// What the link does locally with the package: read it once and digest it.
QByteArray readForSending(const QString& package)
{
    QFile f(package);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("package missing");
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Reads the file through the hash from start to end, so the cost covers one full read of the
    // package.
    hash.addData(&f);
    return hash.result();
}

void BM_BuildAndSendResults(benchmark::State& state)
{
    Fixture& f = fixture();
    qint64 packageBytes = 0, rows = 0;
    for (auto _ : state) {
        // Only the reset is left out of the timed part; the checks, package, read and state
        // changes are all timed.
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
        Database& db = f.dm->UnivConn();
        if (SendableExamineeCount(db, f.track) == 0)
            state.SkipWithError("nothing to send");
        // DoNotOptimize keeps the answers from being discarded, so the queries behind them count
        // toward the time.
        benchmark::DoNotOptimize(OverQuotaQuestion(db, f.track));
        benchmark::DoNotOptimize(EarlyReturnQuestion(db, f.track, QStringLiteral("3")));
        const QString package = BuildResultPackage(*f.dm, f.track, f.uploadDir);
        benchmark::DoNotOptimize(readForSending(package));
        ApplyAcceptedUpload(db, f.track);
        // These are overwritten each round, so the counters report the last round's figures, not
        // averages.
        packageBytes = QFileInfo(package).size();
        rows = db.scalar(QStringLiteral("SELECT count(*) FROM t_lqjg")).toLongLong();
    }
    state.counters["rows"] = double(rows);
    state.counters["package_kb"] = double(packageBytes) / 1024.0;
}
BENCHMARK(BM_BuildAndSendResults)->Unit(benchmark::kMillisecond)->Iterations(5);

// The pieces alone.
void BM_UploadTable(benchmark::State& state)
{
    Fixture& f = fixture();
    // Reset once only: every iteration rebuilds the upload table from the same examinee state.
    f.reset();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildUploadTable(f.dm->UnivConn(), f.track));
}
BENCHMARK(BM_UploadTable)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PackageFiles(benchmark::State& state)
{
    Fixture& f = fixture();
    f.reset();
    // The package is written from the upload table, so the table is built once before timing
    // starts.
    BuildUploadTable(f.dm->UnivConn(), f.track);
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteResultPackage(f.dm->UnivConn(), f.track, f.uploadDir, RankParams { 1, 2 }));
}
BENCHMARK(BM_PackageFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// Supplies main(), which runs every benchmark registered in this file.
BENCHMARK_MAIN();
