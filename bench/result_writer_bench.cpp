// Writing the office's audit opinions and roster for a track of 100,000 examinees, each against
// a raw prepared UPDATE of the same rows in one transaction, run alternately so that both meet
// the same machine load. The audit gives every examinee a new delivery unit and one in ten an
// audit row (refused returns among them); the roster admits 99 % and returns the others, which
// are archived. The raw side updates the same columns of the same rows by examinee number (and
// inserts the same audit rows) from values held in memory. The delivery units have no
// template, so the baseline-score step of the audit finds nothing to compute.
// Counters: "<op>_ms" and "raw_<op>_ms" are medians of the rounds, "<op>_ratio" the median of
// the rounds' ratios. ZELMAR_BENCH_EXAMINEES=n makes the track smaller.
#include "common/database.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/workspace.h"
#include "common/zip_archive.h"
#include "session/session_state.h"
#include "store/examinee_tables.h"
#include "support/generated_track.h"
#include "sync/result_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace zelmar;

namespace {

// Read once at static initialisation. Unset, non-numeric or non-positive values give 100,000.
const int kExaminees = [] {
    const int n = qEnvironmentVariableIntValue("ZELMAR_BENCH_EXAMINEES");
    return n > 0 ? n : 100000;
}();

// Fourteen characters while i stays under 1,000,000: i = 42 gives 12330101000042.
QString ksh(int i)
{
    return QStringLiteral("12330101%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Every field is a writable wide string 14 characters wide, enough for ksh(), except BZ, which is
// 254.
Recordset textRecordset(const QStringList& names)
{
    std::vector<FieldDef> fields;
    for (const QString& n : names)
        fields.push_back(makeField(n, FieldType::WStr, n == QLatin1String("BZ") ? 254 : 14, FieldFlag::Write));
    return Recordset(fields);
}

// The staging folder is emptied first so the archive holds only member. A zip failure throws
// std::runtime_error. Returns what zipArchivePath gives for the archive.
QString zip(const QString& dir, const QString& name, const QString& member, const Recordset& rs)
{
    const QString staging = QDir(dir).filePath(QStringLiteral("staging"));
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    SaveRecordsetFile(rs, QDir(staging).filePath(member));
    const QString archive = QDir(dir).filePath(name);
    if (ZipDirectory(archive, staging) != kZipOk)
        throw std::runtime_error("zip failed");
    QDir(staging).removeRecursively();
    return zipArchivePath(archive);
}

// Built once through world(). Holds the database paths, the pristine copy, both packages and the
// values the raw side writes, in the order the packages list them.
struct World {
    QTemporaryDir dir;
    SessionPaths paths;
    // pristine is the database as set up. Every run copies it back over paths.univDb first, so
    // each round starts from the same rows.
    QString pristine, auditPackage, rosterPackage;
    // What the raw side writes.
    struct Audit {
        QString ksh, tddw, kszt, shjg, bz;
    };
    std::vector<Audit> audit;
    struct Roster {
        QString ksh, kszt, lqzy, tdyydm, dqtddw;
    };
    std::vector<Roster> roster;

    QString path(const QString& n) const { return dir.filePath(n); }

    World()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("resultbench"));
        QDir().mkpath(path(fileNames::kDownloadFolder));
        {
            Database db(paths.univDb);
            Transaction t(db);
            // Score item codes 01 to 03 match layout.scoreItemCodes and the GKCJX01..03 values
            // inserted below; T_KLJHXZZT gets a row for track 1/5/1.
            db.execScript(QStringLiteral("INSERT INTO TD_CJXDM VALUES ('01', '语文', '000'), ('02', '数学', '000'), "
                                         "('03', '外语', '000');"
                                         "INSERT INTO TD_TDYYDM VALUES ('01', '分数不够');"
                                         "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT) VALUES ('1', '5', '1', '2');"));
            ExamineeTableLayout layout;
            layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
            bench::createExamineeTables(db, layout, { ExamineeTableKind::Current, ExamineeTableKind::Returned });
            bench::insertSmallPlan(db);
            Statement add(db,
                QStringLiteral("INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, TDYYDM, BZ, "
                               "SDBZ, ZYHG, TJHG, task_tag, ZYYTJZCJ, GKCJX01, GKCJX02, GKCJX03, TDZY) "
                               "VALUES (?1, '某某某', '1', '5', '1', ?2, ?2, ?3, ?4, '  ', '', '0', '1', '1', '0', ?5, "
                               "110, 120, 130, '1')"));
            // TDDW and DQTDDW share ?2, which is i % 10 + 1 as three digits. LQZY is i % 5 + 1,
            // KSZT is 3 for every tenth examinee and 1 otherwise, and the score is 500 + i % 200.
            // For i = 23: unit 004, major 04, state 1, score 523.
            for (int i = 0; i < kExaminees; ++i) {
                add.bindText(1, ksh(i));
                add.bindText(2, QStringLiteral("%1").arg(i % 10 + 1, 3, 10, QLatin1Char('0')));
                add.bindText(3, QStringLiteral("%1").arg(i % 5 + 1, 2, 10, QLatin1Char('0')));
                add.bindText(4, i % 10 == 0 ? QStringLiteral("3") : QStringLiteral("1"));
                add.bindDouble(5, 500 + i % 200);
                add.exec();
            }
            t.commit();
        }
        pristine = path(QStringLiteral("pristine.mdb"));
        // Snapshot of the set-up database; runWriter and runRaw call replaceFile with the
        // arguments the other way round to restore it.
        bench::replaceFile(paths.univDb, pristine);

        // The office's opinions, in an order other than the examinee numbers'.
        Recordset opinions = textRecordset({ "KSH", "SHJG", "BZ", "TDDW" });
        // k counts up while i counts down, so the first row is the last examinee.
        for (int k = 0; k < kExaminees; ++k) {
            const int i = kExaminees - 1 - k;
            Audit a;
            a.ksh = ksh(i);
            // The new unit is one step past the inserted i % 10 + 1, wrapping after 010: i = 0
            // moves from 001 to 002, and i = 9 from 010 to 001. So every examinee's unit changes.
            a.tddw = QStringLiteral("%1").arg((i + 1) % 10 + 1, 3, 10, QLatin1Char('0'));
            // SHJG is 1 when i % 10 is 0, 2 when it is 5, and 0 otherwise. Only the first of these
            // gets KSZT 2, and BZ is filled only where SHJG is not 0.
            a.shjg = i % 10 == 0 ? QStringLiteral("1") : i % 10 == 5 ? QStringLiteral("2") : QStringLiteral("0");
            a.kszt = i % 10 == 0 ? QStringLiteral("2") : QStringLiteral("1");
            a.bz = a.shjg == QLatin1String("0") ? QString() : QStringLiteral("招办意见");
            opinions.appendRow({ a.ksh, a.shjg, a.bz, a.tddw });
            audit.push_back(a);
        }
        auditPackage = zip(dir.path(), QStringLiteral("zbyj_bench.zip"), QStringLiteral("T.adtg"), opinions);

        Recordset list = textRecordset({ "KSH", "ZYDH" });
        for (int k = 0; k < kExaminees; ++k) {
            const int i = kExaminees - 1 - k;
            const QString unit = QStringLiteral("%1").arg(i % 10 + 1, 3, 10, QLatin1Char('0'));
            // One examinee in a hundred (i % 100 == 7) is left out of the list, and the raw side
            // gives it KSZT 3 with a blank LQZY. Listed examinees get KSZT 5 and major i % 5 + 1.
            // For both, DQTDDW stays the inserted unit and TDYYDM is two spaces.
            if (i % 100 == 7) {
                roster.push_back(
                    Roster { ksh(i), QStringLiteral("3"), QStringLiteral("  "), QStringLiteral("  "), unit });
                continue;
            }
            const QString major = QStringLiteral("%1").arg(i % 5 + 1, 2, 10, QLatin1Char('0'));
            list.appendRow({ ksh(i), major });
            roster.push_back(Roster { ksh(i), QStringLiteral("5"), major, QStringLiteral("  "), unit });
        }
        rosterPackage = zip(dir.path(), QStringLiteral("xsmc_bench.zip"), QStringLiteral("L.adtg"), list);
    }
};

World& world()
{
    static World w;
    return w;
}

// Takes a copy and sorts it. For an even count it returns the upper middle value (4 values give
// index 2); for no values it returns 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Returns seconds, not milliseconds, because SetIterationTime expects seconds; compare scales to
// milliseconds for the counters.
template<typename F> double timed(F&& f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Restoring the database and building dm and the writer happen before timing, so only the Apply
// call is measured. A true result is treated as failure and thrown with LastError, which compare
// turns into a skipped benchmark.
double runWriter(World& w, bool rosterRun)
{
    bench::replaceFile(w.pristine, w.paths.univDb);
    TMainDM dm(w.paths);
    TResultWriter writer(dm);
    bool failed = false;
    const double s = timed([&] {
        failed = rosterRun
            ? writer.ApplyStudentList(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), 0, w.rosterPackage)
            : writer.ApplyUnivReturn(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), 0, w.auditPackage);
    });
    if (failed)
        throw std::runtime_error(writer.LastError().toStdString());
    return s;
}

// The restore and the connection are outside timing. Preparing the statements, writing every row
// and the commit are inside it.
double runRaw(World& w, bool rosterRun)
{
    bench::replaceFile(w.pristine, w.paths.univDb);
    Database db(w.paths.univDb);
    return timed([&] {
        Transaction t(db);
        if (rosterRun) {
            Statement st(
                db, QStringLiteral("UPDATE T_TDD SET KSZT = ?1, LQZY = ?2, TDYYDM = ?3, DQTDDW = ?4 WHERE KSH = ?5"));
            for (const World::Roster& r : w.roster) {
                st.bindText(1, r.kszt);
                st.bindText(2, r.lqzy);
                st.bindText(3, r.tdyydm);
                st.bindText(4, r.dqtddw);
                st.bindText(5, r.ksh);
                st.exec();
            }
        } else {
            Statement st(db, QStringLiteral("UPDATE T_TDD SET TDDW = ?1, KSZT = ?2 WHERE KSH = ?3"));
            Statement ins(db,
                QStringLiteral("INSERT INTO T_SHJGK (PCDM, KLDM, JHXZ, KSH, SHJG, BZ) VALUES ('1', '5', '1', ?1, ?2, "
                               "?3)"));
            for (const World::Audit& a : w.audit) {
                // Audit rows are inserted only where SHJG is not 0, that is, for examinees with i
                // % 10 of 0 or 5, before that examinee's update.
                if (a.shjg != QLatin1String("0")) {
                    ins.bindText(1, a.ksh);
                    ins.bindText(2, a.shjg);
                    ins.bindText(3, a.bz);
                    ins.exec();
                }
                st.bindText(1, a.tddw);
                st.bindText(2, a.kszt);
                st.bindText(3, a.ksh);
                st.exec();
            }
        }
        t.commit();
    });
}

// world() is built before the loop, so its setup is never timed. Even rounds run the writer first
// and odd rounds the raw side first; with five iterations the writer leads three times. Only the
// writer's time is reported as iteration time, and each round's ratio divides its two times. An
// exception skips the benchmark with its message and leaves all counters unset.
void compare(benchmark::State& state, bool rosterRun, const char* name)
{
    World& w = world();
    std::vector<double> mine, raw, ratios;
    int round = 0;
    try {
        for (auto _ : state) {
            double a = 0, b = 0;
            if (round++ % 2 == 0) {
                a = runWriter(w, rosterRun);
                b = runRaw(w, rosterRun);
            } else {
                b = runRaw(w, rosterRun);
                a = runWriter(w, rosterRun);
            }
            state.SetIterationTime(a);
            mine.push_back(a * 1000);
            raw.push_back(b * 1000);
            ratios.push_back(a / b);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["examinees"] = kExaminees;
    state.counters[std::string(name) + "_ms"] = median(mine);
    state.counters[std::string("raw_") + name + "_ms"] = median(raw);
    state.counters[std::string(name) + "_ratio"] = median(ratios);
}

void BM_AuditVsRawUpdate(benchmark::State& state)
{
    compare(state, false, "audit");
}

void BM_RosterVsRawUpdate(benchmark::State& state)
{
    compare(state, true, "roster");
}

} // namespace

// UseManualTime makes the reported time the writer's seconds passed to SetIterationTime. Five
// iterations give five rounds for each median.
BENCHMARK(BM_AuditVsRawUpdate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_RosterVsRawUpdate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
