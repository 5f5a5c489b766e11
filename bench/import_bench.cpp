// The examinee-file import of a package of 100,000 examinees with all side members, against a
// raw prepared insert of the same rows into the same tables in one transaction, the two run
// alternately so that both meet the same machine load (counters: "ratio" = median of the
// rounds' import time / raw insert time, "ratio_min"/"ratio_max" its spread, "cpu_ratio" the
// same median over process CPU time); the library
// update with 500 plan rows and every code table; and the update that brings a new score item
// and so rebuilds a T_TDD of 100,000 rows. The packages are the stand-in office's, enlarged
// by copying rows under new numbers. ZELMAR_BENCH_EXAMINEES=n makes the package smaller (for
// profiling, say under callgrind).
#include "common/database.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/workspace.h"
#include "common/zip_archive.h"
#include "group/member_packages.h"
#include "province/generated_province.h"
#include "province/province_season.h"
#include "rules/score_evaluation.h"
#include "store/examinee_import.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"
#include "sync/library_update.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>

using namespace zelmar;

namespace {

// An unset, zero, negative or non-numeric variable gives 0 from qEnvironmentVariableIntValue and
// so 100,000; ZELMAR_BENCH_EXAMINEES=2000 gives 2000.
const int kExaminees = [] {
    const int n = qEnvironmentVariableIntValue("ZELMAR_BENCH_EXAMINEES");
    return n > 0 ? n : 100000;
}();
constexpr int kPlanRows = 500;

using bench::templateDir;

// The target is removed first because QFile::copy does not overwrite an existing file. The owner
// gets read and write rights so the copy can later be written to and replaced.
void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw std::runtime_error("copy failed: " + from.toStdString());
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

// Returns a recordset with source's fields and no rows; callers append the rows themselves.
Recordset withRows(const Recordset& source)
{
    Recordset rs(source.fields());
    return rs;
}

// One row's values in field order, ready to be edited and appended to a recordset with the same
// fields.
QVariantList rowValues(const Recordset& rs, qsizetype row)
{
    QVariantList v;
    for (int c = 0; c < rs.fieldCount(); ++c)
        v << rs.value(row, c);
    return v;
}

// Everything the benchmarks share, built once.
struct World {
    QTemporaryDir dir;
    // The process id in the province name keeps two runs on one machine from sharing it.
    QString pinyin = QStringLiteral("importbench%1").arg(QCoreApplication::applicationPid());
    QString userDir, downloadDir, pristineUniv, pristineShare, bigPackage, library, library500, libraryNewItem;

    QString path(const QString& n) const { return dir.filePath(n); }

    // Fixed credentials. The share path sits in userDir, next to the university database.
    LibraryEnvironment libraryEnv() const
    {
        LibraryEnvironment env;
        env.univShareDb = QDir(userDir).filePath(fileNames::kUnivShareDb);
        env.provincePinyin = pinyin;
        env.downloadDir = downloadDir;
        env.userName = QStringLiteral("10001");
        env.password = QStringLiteral("demo1234");
        return env;
    }
    // Besides the folders, the import is handed the baseline-scoring and code-library-packaging
    // functions it should call.
    TTDDDMEnvironment importEnv() const
    {
        TTDDDMEnvironment env;
        env.userDir = userDir;
        env.downloadDir = downloadDir;
        env.univShareDb = QDir(userDir).filePath(fileNames::kUnivShareDb);
        env.provincePinyin = pinyin;
        env.baselineScoring = UpdateImportedBaselines;
        env.codeLibraryPackaging = BuildCodeLibraryPackage;
        return env;
    }
    // A fresh copy of the initialised university.
    void reset() const
    {
        const QString univ = QDir(userDir).filePath(fileNames::kUnivDb);
        for (const char* s : { "-wal", "-shm" })
            QFile::remove(univ + QLatin1String(s));
        copyFile(pristineUniv, univ);
        copyFile(pristineShare, QDir(userDir).filePath(fileNames::kUnivShareDb));
        QFile::remove(QDir(userDir).filePath(fileNames::kPhotoList));
    }

    World()
    {
        const QString prov = path(QStringLiteral("province"));
        office::GenerateOptions options;
        // A small generated province of 400 examinees per track and one university. Its packages
        // are enlarged further below.
        options.examineesPerTrack = 400;
        options.universities = 1;
        office::generateProvince(prov, options);
        office::GeneratedProvince province(prov);
        office::deliverFiles(
            prov, QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), -1, QStringLiteral("1001"));
        const QString small = path(QStringLiteral("small.zip"));
        library = path(QStringLiteral("library.zip"));
        // A nonzero return from either package counts as failure.
        if (province.examineePackage(
                QStringLiteral("1001"), QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), 0, small)
                != 0
            || province.libraryPackage(QStringLiteral("1001"), library) != 0)
            throw std::runtime_error("no packages");

        userDir = path(QStringLiteral("user"));
        downloadDir = userDir + QStringLiteral("/Download");
        QDir().mkpath(downloadDir);
        // The templates are copied, the library is loaded and the examinee tables are created.
        // Only then are the pristine copies taken, so reset() always returns to a university with
        // its library and no examinees.
        for (const QString& n : { fileNames::kUnivDb, fileNames::kUnivShareDb })
            copyFile(QDir(templateDir()).filePath(n), QDir(userDir).filePath(n));
        {
            Database univ(QDir(userDir).filePath(fileNames::kUnivDb));
            if (InitDMKTable(univ, libraryEnv(), 0, library, true) != kLibraryOk)
                throw std::runtime_error("library not loaded");
            TTDDDM dm(univ, importEnv());
            // A true (nonzero) result means the tables were not created.
            if (dm.InitTDDDB())
                throw std::runtime_error("examinee tables not created");
        }
        pristineUniv = path(QStringLiteral("pristine-univ.mdb"));
        pristineShare = path(QStringLiteral("pristine-share.mdb"));
        copyFile(QDir(userDir).filePath(fileNames::kUnivDb), pristineUniv);
        copyFile(QDir(userDir).filePath(fileNames::kUnivShareDb), pristineShare);

        // The big package: every member's rows copied under new examinee numbers.
        const QString in = path(QStringLiteral("small")), out = path(QStringLiteral("big"));
        QDir().mkpath(in);
        QDir().mkpath(out);
        if (UnzipArchive(small, in, QString(), 0) != kZipOk)
            throw std::runtime_error("package not unpacked");
        // BMK's row count is the cycle length: with 400 examinees, copy 401 takes its rows from
        // examinee 1.
        const Recordset bmk = OpenRecordsetFile(in + QStringLiteral("/BMK.adtg"));
        const qsizetype base = bmk.rowCount();
        for (const QString& member : examineePackageMembers()) {
            const Recordset src = OpenRecordsetFile(in + QLatin1Char('/') + member);
            Recordset big = withRows(src);
            // ksh is looked up in lower case and assumed to exist; BH may be missing, which the
            // check below allows for.
            const int ksh = src.indexOf(u"ksh"), bh = src.indexOf(u"BH");
            // Groups the source rows by examinee number, so each copy gets all of one examinee's
            // rows, for example several score rows, from a single lookup.
            QHash<QString, std::vector<qsizetype>> byKsh;
            for (qsizetype r = 0; r < src.rowCount(); ++r)
                byKsh[src.value(r, ksh).toString()].push_back(r);
            for (int i = 0; i < kExaminees; ++i) {
                // A 9 followed by thirteen zero-padded digits: i = 7 gives "90000000000007".
                const QString number = QStringLiteral("9%1").arg(i, 13, 10, QLatin1Char('0'));
                const QString original = bmk.value(i % base, bmk.indexOf(u"KSH")).toString();
                // An examinee with no rows in this member adds no rows to it.
                for (const qsizetype r : byKsh.value(original)) {
                    QVariantList v = rowValues(src, r);
                    v[ksh] = number;
                    // BH runs from 1 to kExaminees, one number per copied examinee.
                    if (bh >= 0)
                        v[bh] = double(i + 1);
                    big.appendRow(v);
                }
            }
            big.acceptChanges();
            SaveRecordsetFile(big, out + QLatin1Char('/') + member);
        }
        bigPackage = path(QStringLiteral("big.zip"));
        if (ZipDirectory(bigPackage, out) != kZipOk)
            throw std::runtime_error("package not packed");

        // Library packages: 500 plan rows; and one more score item.
        const QString lib = path(QStringLiteral("lib"));
        QDir().mkpath(lib);
        if (UnzipArchive(library, lib, QString(), 0) != kZipOk)
            throw std::runtime_error("package not unpacked");
        const Recordset plan = OpenRecordsetFile(lib + QStringLiteral("/YXJHK.adtg"));
        Recordset plan500 = withRows(plan);
        // The first plan.rowCount() rows are copied unchanged. Each later row copies an existing
        // one with a new major code, the first row's unit and a new name.
        for (int i = 0; i < kPlanRows; ++i) {
            QVariantList v = rowValues(plan, i % plan.rowCount());
            if (i >= plan.rowCount()) {
                // Two letters from i: i = 27 gives 'B' and 'b', i = 499 gives 'T' and 'f'. The
                // pair repeats only after 676 rows, so the 500 rows stay distinct.
                const QString code = QString(QChar(u'A' + (i / 26) % 26)) + QChar(u'a' + i % 26);
                // Each character is stored as its low byte and then its high byte, so "Bb" becomes
                // 42 00 62 00.
                QByteArray bytes;
                for (const QChar c : code) {
                    bytes.append(char(c.unicode() & 0xff));
                    bytes.append(char(c.unicode() >> 8));
                }
                v[plan.indexOf(u"ZYDH")] = bytes;
                v[plan.indexOf(u"TDDW")] = rowValues(plan, 0)[plan.indexOf(u"TDDW")];
                v[plan.indexOf(u"ZYMC")] = QStringLiteral("专业%1").arg(i);
            }
            plan500.appendRow(v);
        }
        plan500.acceptChanges();
        // YXJHK is overwritten inside lib, and lib is changed further below. The new-item package
        // is zipped from the same folder, so it also carries the 500 plan rows.
        SaveRecordsetFile(plan500, lib + QStringLiteral("/YXJHK.adtg"));
        library500 = path(QStringLiteral("library500.zip"));
        if (ZipDirectory(library500, lib) != kZipOk)
            throw std::runtime_error("package not packed");

        Recordset items = OpenRecordsetFile(lib + QStringLiteral("/TD_CJXDM.adtg"));
        // A new score item "09", together with a unit row for it that copies the first row with
        // only the item code changed.
        items.appendRow({ QStringLiteral("09"), QStringLiteral("新科目"), QStringLiteral("000") });
        items.acceptChanges();
        SaveRecordsetFile(items, lib + QStringLiteral("/TD_CJXDM.adtg"));
        Recordset used = OpenRecordsetFile(lib + QStringLiteral("/tddwcjx.adtg"));
        QVariantList first = rowValues(used, 0);
        first[used.indexOf(u"cjxdm")] = QStringLiteral("09");
        used.appendRow(first);
        used.acceptChanges();
        SaveRecordsetFile(used, lib + QStringLiteral("/tddwcjx.adtg"));
        libraryNewItem = path(QStringLiteral("librarynew.zip"));
        if (ZipDirectory(libraryNewItem, lib) != kZipOk)
            throw std::runtime_error("package not packed");
    }
};

// Built on the first call, which each benchmark makes before its timed loop, so the setup is never
// timed.
World& world()
{
    static World w;
    return w;
}

// The rows an import wrote, read back, and the schema of their tables.
struct Rows {
    // Each table's CREATE statement, in the same order as tables.
    QStringList schema;
    std::vector<std::pair<QString, std::vector<QVariantList>>> tables;
};

Rows importedRows(Database& db)
{
    Rows rows;
    for (const char* table : { "T_TDD", "T_KSHKCJ", "T_KSJL", "T_TJXX" }) {
        const QString t = QString::fromLatin1(table);
        rows.schema << db.scalar(
                             QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1"), { t })
                           .toString();
        std::vector<QVariantList> data;
        // SELECT * gives the columns in their declared order, which the raw insert relies on when
        // it fills positional VALUES.
        Statement st(db, QStringLiteral("SELECT * FROM %1").arg(t));
        while (st.step()) {
            QVariantList v;
            for (int c = 0; c < st.columnCount(); ++c)
                v << st.value(c);
            data.push_back(std::move(v));
        }
        rows.tables.push_back({ t, std::move(data) });
    }
    return rows;
}

// Wall and process CPU seconds of one timed step.
struct Spent {
    // Seconds, unlike the milliseconds the counters report; callers multiply by 1000.
    double wall = 0, cpu = 0;
};

// The CPU time is read before the timer starts, so the CPU window encloses the wall one.
template<typename F> Spent timed(F&& f)
{
    QElapsedTimer timer;
    const double cpu = bench::processCpuMs();
    timer.start();
    f();
    return Spent { timer.nsecsElapsed() / 1e9, (bench::processCpuMs() - cpu) / 1e3 };
}

// One import of the big package into a fresh university.
Spent timedImport(World& w, bool* allAdded)
{
    // Resets the files before opening them, so the import always starts from the pristine
    // university.
    w.reset();
    Database univ(QDir(w.userDir).filePath(fileNames::kUnivDb));
    TTDDDM dm(univ, w.importEnv());
    ExamineeImportResult r;
    const Spent s = timed(
        [&] { r = dm.ImportPackage(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), w.bigPackage); });
    *allAdded = r.added == kExaminees;
    return s;
}

// The rows of that import written by plain prepared inserts, one transaction, into the same
// (emptied) tables of a fresh university.
Spent timedRawInsert(World& w, const Rows& rows)
{
    // T_TDD is dropped so that it can be created again from the schema the import left. Every
    // captured CREATE statement is then run.
    w.reset();
    Database univ(QDir(w.userDir).filePath(fileNames::kUnivDb));
    univ.exec(QStringLiteral("DROP TABLE T_TDD"));
    for (const QString& sql : rows.schema)
        univ.exec(sql);
    // The track index is built before the timed part, so the raw insert also maintains it.
    univ.exec(QStringLiteral("CREATE INDEX IX_T_TDD_TRACK ON T_TDD (PCDM, KLDM, JHXZ)"));
    return timed([&] {
        Transaction transaction(univ);
        for (const auto& [table, data] : rows.tables) {
            // Empty tables are skipped, since the column count is taken from the first row.
            if (data.empty())
                continue;
            QStringList marks;
            // One placeholder per column: three columns give "?1,?2,?3".
            for (int c = 1; c <= data.front().size(); ++c)
                marks << QStringLiteral("?%1").arg(c);
            // One prepared statement per table, reused for every row.
            Statement insert(univ, QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, marks.join(',')));
            for (const QVariantList& v : data) {
                for (int c = 0; c < v.size(); ++c)
                    insert.bind(c + 1, v[c]);
                insert.exec();
            }
        }
        transaction.commit();
    });
}

// Each iteration is one round: an import and a raw insert of the same rows, the order
// swapped from round to round. The iteration time is the import's.
void BM_ImportVsRawInsert(benchmark::State& state)
{
    // An untimed first import supplies the rows and schema for the raw insert; its result is not
    // checked.
    World& w = world();
    Rows rows;
    {
        w.reset();
        Database univ(QDir(w.userDir).filePath(fileNames::kUnivDb));
        TTDDDM dm(univ, w.importEnv());
        dm.ImportPackage(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), w.bigPackage);
        rows = importedRows(univ);
    }
    std::vector<double> importMs, rawMs, ratios, cpuRatios;
    int round = 0;
    for (auto _ : state) {
        Spent import, raw;
        bool allAdded = false;
        // Even rounds run the import first and odd rounds the raw insert first, so both share the
        // position that a warm or busy machine favours.
        if (round++ % 2 == 0) {
            import = timedImport(w, &allAdded);
            raw = timedRawInsert(w, rows);
        } else {
            raw = timedRawInsert(w, rows);
            import = timedImport(w, &allAdded);
        }
        // A failed round ends the benchmark before any counter is set.
        if (!allAdded) {
            state.SkipWithError("not every examinee was added");
            return;
        }
        state.SetIterationTime(import.wall);
        importMs.push_back(import.wall * 1000);
        rawMs.push_back(raw.wall * 1000);
        // Per round: an import of 1200 ms against a raw insert of 400 ms gives 3.0.
        ratios.push_back(import.wall / raw.wall);
        cpuRatios.push_back(import.cpu / raw.cpu);
    }
    state.counters["examinees"] = kExaminees;
    state.counters["import_ms"] = bench::median(importMs);
    state.counters["raw_ms"] = bench::median(rawMs);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["cpu_ratio"] = bench::median(cpuRatios);
}

// Only UpdateLibrary is timed; the reset, the open and the plan count are not. The count is
// overwritten in every iteration, so the last one is reported.
void BM_LibraryUpdate500(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();
        Database univ(QDir(w.userDir).filePath(fileNames::kUnivDb));
        state.ResumeTiming();
        if (UpdateLibrary(univ, w.libraryEnv(), 0, w.library500) != kLibraryOk)
            state.SkipWithError("update failed");
        state.PauseTiming();
        state.counters["planRows"] = double(univ.scalar(QStringLiteral("SELECT count(*) FROM T_JHK")).toLongLong());
        state.ResumeTiming();
    }
}

void BM_UpdateRebuildingTdd(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();
        Database univ(QDir(w.userDir).filePath(fileNames::kUnivDb));
        TTDDDM dm(univ, w.importEnv());
        // The untimed import fills T_TDD, so the update below has 100,000 rows to rebuild.
        dm.ImportPackage(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), w.bigPackage);
        state.ResumeTiming();
        if (UpdateLibrary(univ, w.libraryEnv(), 0, w.libraryNewItem) != kLibraryOk)
            state.SkipWithError("update failed");
        state.PauseTiming();
        // x IS NULL is always 0 or 1 and never null, so this counts every row of T_TDD. The query
        // still needs column GKCJX09 to exist.
        state.counters["rows"]
            = double(univ.scalar(QStringLiteral("SELECT count(GKCJX09 IS NULL) FROM T_TDD")).toLongLong());
        state.ResumeTiming();
    }
}

} // namespace

// The import benchmark reports the manual time set from the import alone, over five rounds. The
// two updates report wall time.
BENCHMARK(BM_ImportVsRawInsert)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_LibraryUpdate500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UpdateRebuildingTdd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
