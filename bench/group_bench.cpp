// Group work on a generated track of 100,000 examinees (300 majors in 10 delivery units) with
// score, résumé and examination rows, one member holding the majors of about 10,000 of them:
//
//   BM_SendAndTakeBack  ZipMemberTDD (send_ms) and ResetExportedKS (reset_ms) of the member;
//                       lock_wait_ms, the longest another thread waited for the shared-database
//                       lock meanwhile (how long the send held it), and lock_wait_holder_cpu_ms
//                       the sending thread's processor time during that wait; raw_ms, a raw
//                       UPDATE of the same rows to "4" and back, in the same iteration.
//   BM_CodeLibrary      ZipAllDMK with 100,000 rows in T_QBZYK (dmk_ms).
//   BM_Opinions         AddZYYHYJ of 5,000 proposed returns (read_ms) and their execution with
//                       the take-back (execute_ms); once, as it changes the examinees.
// Each *_ms has its *_cpu_ms beside it (processor time, which a busy machine does not stretch).
#include "common/database.h"
#include "common/member_package_names.h"
#include "common/named_lock.h"
#include "common/recordset_file.h"
#include "common/shared_database.h"
#include "common/zip_archive.h"
#include "group/member_packages.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <time.h>

using namespace zelmar;

namespace {

// Sets both the size of the generated track and the number of rows put into T_QBZYK, so the
// code-library table grows with the examinee tables.
constexpr int kExaminees = 100000;
// Must match the literal 'm1' in the fixture's plan update and user rows and in the raw UPDATE's
// subquery. Changing only this constant leaves the member with no majors and no user row.
const QString kMember = QStringLiteral("m1");

// Measures from its construction. cpu0 is taken by its member initialiser, before the constructor
// body starts the clock, so the CPU window opens a moment before the wall one. Both readings are
// in milliseconds, and each call reads the clocks anew.
struct Spent {
    QElapsedTimer clock;
    double cpu0 = bench::processCpuMs();
    Spent() { clock.start(); }
    double wall() const { return double(clock.nsecsElapsed()) / 1e6; }
    double cpu() const { return bench::processCpuMs() - cpu0; }
};

// Built once and shared by all three benchmarks, so whatever one leaves in the databases is what
// the next one finds.
struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    QString serverDir;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;
    std::unique_ptr<TKVUsersDM> users;
    // The number of the member's examinees with KSZT '1', counted once after setup and reported as
    // the "examinees" counter.
    qint64 held = 0;

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("groupbench"));
        bench::writeGeneratedTrack(paths, kExaminees);
        // Only passed on through UsersEnvironment; BM_Opinions writes the opinion package into
        // this folder for AddZYYHYJ to read.
        serverDir = dir.filePath(QStringLiteral("Server"));
        {
            // The block closes this connection before the share and the session open their own.
            Database db(paths.univDb);
            Transaction t(db);
            // Each examinee gets five score rows (c.n from 1 to 5, so item codes ' 1' to ' 5' and
            // scores 61 to 65), two résumé rows and one examination row. For 100,000 examinees
            // that is 500,000, 200,000 and 100,000 rows. The indexes are built after the inserts,
            // and the last statement assigns the member's majors.
            db.execScript(QStringLiteral(
                "CREATE TABLE T_KSHKCJ (KSH TEXT(14) COLLATE NOCASE, CJXDM BINARY TEXT(4), CJ DOUBLE);"
                "CREATE TABLE T_KSJL (KSH TEXT(14) COLLATE NOCASE, QSRQ TEXT(8), ZJRQ TEXT(8), JLSM TEXT(60));"
                "CREATE TABLE T_TJXX (KSH TEXT(14) COLLATE NOCASE, TJJL TEXT(60), SG DOUBLE, TZ DOUBLE);"
                "INSERT INTO T_KSHKCJ SELECT KSH, ' ' || c.n, 60 + c.n FROM T_TDD, (SELECT 1 AS n UNION SELECT 2 "
                "UNION SELECT 3 UNION SELECT 4 UNION SELECT 5) c;"
                "INSERT INTO T_KSJL SELECT KSH, '20190901', '20220630', '某某中学 学生' FROM T_TDD;"
                "INSERT INTO T_KSJL SELECT KSH, '20160901', '20190630', '某某初中 学生' FROM T_TDD;"
                "INSERT INTO T_TJXX SELECT KSH, '合格', 170, 60 FROM T_TDD;"
                "CREATE INDEX IX_T_KSHKCJ_KSH ON T_KSHKCJ (KSH);"
                "CREATE INDEX IX_T_KSJL_KSH ON T_KSJL (KSH);"
                "CREATE INDEX IX_T_TJXX_KSH ON T_TJXX (KSH);"
                "UPDATE T_JHK SET CZYHM = 'm1' WHERE TDDW = '001' OR (TDDW = '002' AND ZYDH <= '06');"));
            t.commit();
            // Joins the plan only on unit and major, and counts only examinees in state '1'.
            held = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD JOIN T_JHK ON T_TDD.DQTDDW = T_JHK.TDDW "
                                            "AND T_TDD.LQZY = T_JHK.ZYDH WHERE T_JHK.CZYHM = 'm1' AND "
                                            "T_TDD.KSZT = '1'"))
                       .toLongLong();
        }
        // The share is written through withUnivShare, with every statement run on the Database it
        // hands to the callback.
        withUnivShare(paths.provincePinyin, paths.univShareDb, [](Database& share) {
            share.exec(joinStatement(createAllPreferencesTableLines()));
            Transaction t(share);
            // One prepared statement serves all 100,000 rows inside one transaction; only KSH
            // changes from row to row.
            Statement st(share,
                QStringLiteral("INSERT INTO T_QBZYK (KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW, YXDH, YXMC, ZYDH1, ZYMC1) "
                               "VALUES (?1, '1', '5', '1', '1', '001', '1001', '某大学', '01', '计算机')"));
            for (int i = 0; i < kExaminees; ++i) {
                // Twelve zero-padded digits after a Q: i = 42 gives "Q000000000042".
                st.bindText(1, QStringLiteral("Q%1").arg(i, 12, 10, QLatin1Char('0')));
                st.exec();
            }
            t.commit();
            // One user row and one status row for the member. BM_Opinions later sets ZT to '3' on
            // every status row.
            share.exec(QStringLiteral("INSERT INTO T_ZYYHB (YHM, YHMS, ZT, YHKL, XDMK, XJHK) VALUES "
                                      "('m1', '组员', '0', '', '0', '0')"));
            share.exec(QStringLiteral("INSERT INTO T_ZYYHLQZTB (YHM, PCDM, KLDM, JHXZ, BH, ZT) VALUES "
                                      "('m1', '1', '5', '1', 0, '0')"));
        });
        // The session opens only after both databases are written, so ReadDMTable sees the
        // finished code tables. The track codes are set before OpenTDD, which opens track 1/5/1.
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        templates = std::make_unique<TMBDataModule>(*dm);
        lists = std::make_unique<TrackLists>(*dm, templates.get());
        // A throw here leaves fixture()'s pointer empty, so the next benchmark tries to build the
        // fixture again.
        if (!lists->OpenTDD())
            throw std::runtime_error("track did not open");
        // Only serverDir is set; every other member keeps its default.
        UsersEnvironment env;
        env.serverDir = serverDir;
        users = std::make_unique<TKVUsersDM>(*dm, lists.get(), env);
    }
};

// Built on the first call, before that benchmark's timed loop starts. The heap object keeps the
// pointer empty after a failed construction instead of a half-built static.
Fixture& fixture()
{
    static std::unique_ptr<Fixture> f;
    if (!f)
        f = std::make_unique<Fixture>();
    return *f;
}

// The longest time another thread waits for the shared-database lock while it watches, and
// the processor time the thread that made it wait (the one that built the watcher) spent
// meanwhile: the wall time a loaded machine stretches, and the work done holding the lock.
class LockWatcher {
public:
    explicit LockWatcher(const QString& pinyin)
    {
        // The clock id lets the watcher thread read the CPU time of this thread, the one that will
        // run the send.
        if (pthread_getcpuclockid(pthread_self(), &m_holderClock) != 0)
            m_holderClock = CLOCK_THREAD_CPUTIME_ID; // then the figure is the watcher's own
        // The thread captures this, so stop() must run before the object is destroyed: destroying
        // a joinable std::thread ends the program.
        m_thread = std::thread([this, pinyin] {
            // Each pass times one acquisition. A free lock gives a wait near zero, so only a pass
            // that started while the sender held the lock raises the maximum.
            while (!m_stop) {
                // Read before the attempt, so the holder's CPU time covers the same interval as
                // the wait.
                const double cpu0 = holderCpuMs();
                QElapsedTimer clock;
                clock.start();
                NamedLockHandle h = LockUnivShare(pinyin);
                const double waited = double(clock.nsecsElapsed()) / 1e6;
                const double cpu = holderCpuMs() - cpu0;
                ReleaseNamedLock(h);
                // The pair is replaced together, so m_holderCpu always belongs to the longest
                // wait.
                if (waited > m_maxWait) {
                    m_maxWait = waited;
                    m_holderCpu = cpu;
                }
                // The pause between passes keeps the watcher from taking the lock again at once,
                // which would leave the sending thread little chance to get it.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Stops watching: the longest wait and the holder's processor time during it, in ms.
    std::pair<double, double> stop()
    {
        // The flag is only checked between passes, so join waits for the current pass to end,
        // including a wait on a lock the sender still holds.
        m_stop = true;
        m_thread.join();
        return { m_maxWait, m_holderCpu };
    }

private:
    // Converts the timespec to milliseconds: 2 s and 500,000,000 ns give 2500 ms.
    double holderCpuMs() const
    {
        timespec ts {};
        clock_gettime(m_holderClock, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }

    clockid_t m_holderClock {};
    std::atomic<bool> m_stop { false };
    double m_maxWait = 0, m_holderCpu = 0; // the watcher's own until stop() joins it
    std::thread m_thread;
};

// Times and wall figures are summed over the iterations and averaged at the end. The lock wait is
// the maximum over all iterations, kept with the holder CPU time of that same wait.
void BM_SendAndTakeBack(benchmark::State& state)
{
    Fixture& f = fixture();
    double send = 0, sendCpu = 0, reset = 0, resetCpu = 0, raw = 0, rawCpu = 0, lockWait = 0, lockHolderCpu = 0;
    for (auto _ : state) {
        Database& db = f.dm->UnivConn();
        // A truncating checkpoint before each timed step starts it with an empty write-ahead log,
        // so it does not pay for the previous step's pages.
        db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        {
            // Built on this thread, before the send, so its holder clock is the sending thread's.
            LockWatcher watcher(f.paths.provincePinyin);
            const Spent spent;
            f.users->ZipMemberTDD(kMember);
            send += spent.wall();
            sendCpu += spent.cpu();
            // stop() comes after the readings, so joining the watcher is not timed.
            const auto [wait, holderCpu] = watcher.stop();
            if (wait > lockWait) {
                lockWait = wait;
                lockHolderCpu = holderCpu;
            }
        }
        db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        {
            const Spent spent;
            f.users->ResetExportedKS(kMember);
            reset += spent.wall();
            resetCpu += spent.cpu();
        }
        db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        {
            const Spent spent;
            // Both updates share one transaction. The second binds "4" to take back exactly the
            // rows the first one moved, so the examinees end as they began.
            Transaction t(db);
            const QString member = QStringLiteral(
                "rowid IN (SELECT T_TDD.rowid FROM T_TDD JOIN T_JHK ON T_TDD.PCDM = T_JHK.PCDM AND T_TDD.KLDM = "
                "T_JHK.KLDM AND T_TDD.JHXZ = T_JHK.JHXZ AND T_TDD.DQTDDW = T_JHK.TDDW AND T_TDD.LQZY = T_JHK.ZYDH "
                "WHERE T_JHK.CZYHM = 'm1' AND T_TDD.KSZT = ?1)");
            db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '4', task_tag = '1' WHERE ") + member, { "1" });
            db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '1', task_tag = '0' WHERE ") + member, { "4" });
            t.commit();
            raw += spent.wall();
            rawCpu += spent.cpu();
        }
    }
    // Every send, reset and raw figure is a mean over the iterations, while lock_wait_ms is the
    // single longest wait.
    const double n = double(state.iterations());
    state.counters["examinees"] = double(f.held);
    state.counters["send_ms"] = send / n;
    state.counters["send_cpu_ms"] = sendCpu / n;
    state.counters["lock_wait_ms"] = lockWait;
    state.counters["lock_wait_holder_cpu_ms"] = lockHolderCpu;
    state.counters["reset_ms"] = reset / n;
    state.counters["reset_cpu_ms"] = resetCpu / n;
    state.counters["raw_ms"] = raw / n;
    state.counters["raw_cpu_ms"] = rawCpu / n;
}
BENCHMARK(BM_SendAndTakeBack)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CodeLibrary(benchmark::State& state)
{
    Fixture& f = fixture();
    double dmk = 0, dmkCpu = 0;
    for (auto _ : state) {
        // Each iteration packages the whole code library again; the mean is taken below.
        const Spent spent;
        f.users->ZipAllDMK();
        dmk += spent.wall();
        dmkCpu += spent.cpu();
    }
    state.counters["dmk_ms"] = dmk / double(state.iterations());
    state.counters["dmk_cpu_ms"] = dmkCpu / double(state.iterations());
}
BENCHMARK(BM_CodeLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// Its timed part runs only once (Iterations(1)), because executing the opinions changes the
// examinees that a second run would start from.
void BM_Opinions(benchmark::State& state)
{
    Fixture& f = fixture();
    double read = 0, readCpu = 0, execute = 0, executeCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed preparation: the member's rows are sent first, and the query below takes its
        // examinees from rows with task_tag '1'.
        f.users->ZipMemberTDD(kMember);
        // 5,000 proposed returns as the member writes them.
        const quint32 nullable = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
        // Four fields, all writable and nullable: examinee number, state, a four-byte code and a
        // remark.
        Recordset rs({ makeField(QStringLiteral("KSH"), FieldType::WStr, 14, nullable),
            makeField(QStringLiteral("KSZT"), FieldType::WStr, 1, nullable),
            makeField(QStringLiteral("TDYYDM"), FieldType::Bytes, 4, nullable),
            makeField(QStringLiteral("BZ"), FieldType::WStr, 254, nullable) });
        {
            // LIMIT caps the opinions at 5,000. If fewer rows match, fewer are written, and the
            // "opinions" counter reports the real number.
            Statement st(f.dm->UnivConn(), QStringLiteral("SELECT KSH FROM T_TDD WHERE task_tag = '1' LIMIT 5000"));
            while (st.step())
                rs.appendRow({ st.text(0), QStringLiteral("2"), QStringLiteral("01"), QStringLiteral("建议退档") });
        }
        rs.acceptChanges();
        QTemporaryDir folder;
        SaveRecordsetFile(rs, folder.filePath(QStringLiteral("LQJG.adtg")));
        // The package goes to serverDir under the name memberPackages::opinionFile gives it, and
        // any failure aborts the run.
        if (ZipDirectory(
                QDir(f.serverDir).filePath(memberPackages::opinionFile(kMember, QStringLiteral("151"))), folder.path())
            != kZipOk)
            throw std::runtime_error("opinion package not written");
        // Sets every status row, including the member's, from the '0' written by the fixture.
        withUnivShare(f.paths.provincePinyin, f.paths.univShareDb,
            [](Database& share) { share.exec(QStringLiteral("UPDATE T_ZYYHLQZTB SET ZT = '3'")); });
        state.ResumeTiming();
        {
            const Spent spent;
            // Any result other than Read throws, which ends the whole benchmark program, not only
            // this run.
            if (f.users->AddZYYHYJ(kMember) != OpinionReadResult::Read)
                throw std::runtime_error("opinions not read");
            read += spent.wall();
            readCpu += spent.cpu();
        }
        {
            const Spent spent;
            if (!f.users->ExecuteOpinions(false))
                throw std::runtime_error("opinions not executed");
            execute += spent.wall();
            executeCpu += spent.cpu();
        }
        state.counters["opinions"] = double(rs.rowCount());
    }
    // Totals, not means, because this benchmark runs only one iteration.
    state.counters["read_ms"] = read;
    state.counters["read_cpu_ms"] = readCpu;
    state.counters["execute_ms"] = execute;
    state.counters["execute_cpu_ms"] = executeCpu;
}
BENCHMARK(BM_Opinions)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
