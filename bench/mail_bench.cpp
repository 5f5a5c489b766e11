// The mail centre at its real sizes, beside plain SQLite doing the same database work in the
// same run:
//   BM_FetchMails     a package of 1,000 mails stored into an inbox already holding 10,000
//                     (unpacked, decoded, every mail through AddMessage in one transaction, the
//                     newest time kept in both databases); the baseline inserts the same 1,000
//                     decoded rows with one prepared statement in one transaction. Aim: at most
//                     0.5 s.
//   BM_FilterChange   the mail window's model over an inbox of 10,000 mails refilled for a
//                     person filter and then a date filter; the baseline steps the same query
//                     with the plain library. Aim: at most 50 ms per change.
// Counters: wall and processor milliseconds per iteration (`*_ms`, `*_cpu_ms`) for the
// workstation and the baseline, and their ratio.
#include "common/database.h"
#include "common/file_names.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "store/examinee_import.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"
#include "sync/mail_box.h"
#include "sync/mail_exchange.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdexcept>

using namespace zelmar;

namespace {

// Two benchmarks share one set-up, MailSite, which copies the template databases into a temporary
// folder and builds the session modules, the mail-box module on the university connection and the
// mail exchange on both. fillInbox seeds the inbox once per benchmark. BM_FetchMails rebuilds the
// inbox with dropFetched before each timed half, so the store and the plain insert both start from
// the same held mails. BM_FilterChange keeps one model and one prepared raw statement open across
// iterations. Wall time comes from QElapsedTimer and processor time from the process clock, and
// totals are summed before averaging.
constexpr int kFetched = 1000;
// dropFetched keeps only inbox rows whose XH is at most this count, so rows numbered above it are
// removed before each timed half.
constexpr int kHeld = 10000;

// Every message shown is discarded; it serves as both the main module's view and the mail-box
// module's prompter.
struct QuietView : SessionView {
    void showMessage(const QString&, const QString&, MessageIcon) override { }
};

// Construction order matters: the main module needs the copied paths and the view, the mail-box
// module uses the main module's university connection, and the exchange needs both.
struct MailSite {
    MailSite()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("mailbench"));
        downloadDir = dir.filePath(QStringLiteral("Download"));
        QDir().mkpath(downloadDir);
        dm = std::make_unique<TMainDM>(paths, &view);
        TTDDDMEnvironment env;
        env.userDir = dir.path();
        env.downloadDir = downloadDir;
        env.univShareDb = paths.univShareDb;
        env.provincePinyin = paths.provincePinyin;
        env.prompter = &view;
        tdd = std::make_unique<TTDDDM>(dm->UnivConn(), env);
        MailEnvironment m;
        m.main = dm.get();
        m.tdd = tdd.get();
        m.downloadDir = downloadDir;
        mail = std::make_unique<MailExchange>(m);
    }

    // "XR.adtg" of `count` mails, as the office sends them, packed.
    QString package(int count)
    {
        Recordset rs({ makeField(QStringLiteral("yhdm"), FieldType::WStr, 16, 0),
            makeField(QStringLiteral("fssj"), FieldType::Date, 8, 0),
            makeField(QStringLiteral("xxt"), FieldType::WStr, 255, 0),
            makeField(QStringLiteral("xx"), FieldType::WStr, 0, 0) });
        const char* senders[] = { "ZBTD", "ZBLJ", "ZBJH", "WANG" };
        for (int i = 0; i < count; ++i)
            rs.appendRow({ QString::fromLatin1(senders[i % 4]), 45483.0 + i / 1440.0,
                QStringLiteral("第 %1 封：科类 1/5/1 的投档与审核").arg(i),
                QStringLiteral("贵校科类 1/5/1 第 %1 次发送的预录取结果已审核。\r\n请接收审核结果。").arg(i) });
        rs.acceptChanges();
        const QString staging = dir.filePath(QStringLiteral("staging"));
        QDir().mkpath(staging);
        SaveRecordsetFile(rs, QDir(staging).filePath(QStringLiteral("XR.adtg")));
        const QString zip = zipArchivePath(dir.filePath(QStringLiteral("jsxx_bench.zip")));
        // A failed zip throws, and nothing in the benchmark catches it.
        if (ZipDirectory(zip, staging) != kZipOk)
            throw std::runtime_error("no package");
        return zip;
    }

    // The inbox of `count` mails over the last weeks.
    void fillInbox(int count)
    {
        // Mail i is dated (count − i) × 300 s before now, so 10,000 mails reach back 3,000,000 s
        // (about 35 days) and the newest is 5 minutes old; one transaction wraps all inserts.
        const QDateTime now = QDateTime::currentDateTime();
        Transaction t(dm->UnivConn());
        const char* senders[] = { ":zbtd", ":zblj", ":zbjh", ":zb_WANG" };
        for (int i = 0; i < count; ++i)
            tdd->AddMessage(text(MailBox::Inbox), QString::fromLatin1(senders[i % 4]),
                QStringLiteral("第 %1 封").arg(i), QStringLiteral("正文"), now.addSecs(-qint64(count - i) * 300));
        t.commit();
    }
    // Back to the inbox of `held` mails.
    void dropFetched(int held)
    {
        // The fetch-state table is dropped too, so the next store starts without any kept state.
        dm->UnivConn().exec(
            QStringLiteral("DELETE FROM T_XXJH WHERE XXLX = ?1 AND XH > ?2"), { text(MailBox::Inbox), held });
        dm->UnivConn().exec(QStringLiteral("DROP TABLE IF EXISTS mail_fetch_state"));
    }

    // Declared first, so it is destroyed last, after every member that still has its files open.
    QTemporaryDir dir;
    SessionPaths paths;
    QString downloadDir;
    QuietView view;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TTDDDM> tdd;
    std::unique_ptr<MailExchange> mail;
};

void check(int rc, sqlite3* db)
{
    // OK, DONE and ROW are all success codes here; anything else throws with the connection's last
    // error message.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The baseline of the fetch: the same rows, one prepared insert, one transaction.
void rawInsert(const QString& path, const std::vector<std::array<QString, 3>>& rows, int held)
{
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    // XH continues after the held mails: with held = 10,000 the first row gets 10,001. The three
    // text parameters take SFJR, ZT and ZW from columns 0 to 2 of each row.
    check(sqlite3_prepare_v2(db, "INSERT INTO T_XXJH (XXLX, XH, SJ, YD, SFJR, ZT, ZW) VALUES ('1', ?, ?, '0', ?, ?, ?)",
              -1, &st, nullptr),
        db);
    const double now = oleDayFromDateTime(QDateTime::currentDateTime());
    for (size_t i = 0; i < rows.size(); ++i) {
        sqlite3_bind_int64(st, 1, qint64(held) + qint64(i) + 1);
        sqlite3_bind_double(st, 2, now);
        for (int c = 0; c < 3; ++c)
            sqlite3_bind_text16(
                st, 3 + c, rows[i][size_t(c)].utf16(), int(rows[i][size_t(c)].size() * 2), SQLITE_TRANSIENT);
        check(sqlite3_step(st), db);
        // The reset lets the statement step again; the next row's bindings overwrite these.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// SkipWithError does not leave the loop, so every iteration still runs both halves.
void BM_FetchMails(benchmark::State& state)
{
    MailSite site;
    site.fillInbox(kHeld);
    const QString package = site.package(kFetched);
    std::vector<std::array<QString, 3>> rows;
    for (int i = 0; i < kFetched; ++i)
        rows.push_back({ QStringLiteral(":zbtd"), QStringLiteral("第 %1 封").arg(i), QStringLiteral("正文") });
    double wall = 0, cpu = 0, rawWall = 0, rawCpu = 0;
    for (auto _ : state) {
        site.dropFetched(kHeld);
        QElapsedTimer timer;
        timer.start();
        double c0 = bench::processCpuMs();
        const int stored = site.mail->StoreMailPackage(package);
        wall += double(timer.nsecsElapsed()) / 1e6;
        cpu += bench::processCpuMs() - c0;
        if (stored != kFetched)
            state.SkipWithError("not every mail was stored");
        site.dropFetched(kHeld);
        timer.restart();
        c0 = bench::processCpuMs();
        // A second connection to the same database file, opened while the session's own connection
        // stays open.
        rawInsert(site.paths.univDb, rows, kHeld);
        rawWall += double(timer.nsecsElapsed()) / 1e6;
        rawCpu += bench::processCpuMs() - c0;
    }
    const double n = double(state.iterations());
    state.counters["fetch_ms"] = wall / n;
    state.counters["fetch_cpu_ms"] = cpu / n;
    state.counters["raw_ms"] = rawWall / n;
    state.counters["raw_cpu_ms"] = rawCpu / n;
    // Both sums cover the same iterations, so their ratio equals the ratio of the means.
    state.counters["ratio"] = rawWall > 0 ? wall / rawWall : 0;
}

// Iterations alternate: odd ones set the ":zbtd" person filter and the week start, even ones clear
// the filter and go back to allDays. Each iteration counts as two changes.
void BM_FilterChange(benchmark::State& state)
{
    MailSite site;
    const QDateTime today = QDateTime::currentDateTime();
    site.fillInbox(kHeld);
    MailBoxModel model(site.dm->UnivConn());
    model.setBox(MailBox::Inbox);
    const double allDays = MailFirstDay(0, today.date()), week = MailFirstDay(2, today.date());
    sqlite3* raw = nullptr;
    check(sqlite3_open(site.paths.univDb.toUtf8().constData(), &raw), raw);
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(raw,
              "SELECT XH, SFJR, ZT, SJ, YD FROM T_XXJH WHERE XXLX = '1' AND SJ >= ?1 AND (?2 = '' OR "
              "instr(lower(SFJR), ?2) > 0) ORDER BY rowid",
              -1, &st, nullptr),
        raw);
    double wall = 0, cpu = 0, rawWall = 0, rawCpu = 0;
    int changes = 0;
    bool group = false;
    for (auto _ : state) {
        group = !group;
        QElapsedTimer timer;
        timer.start();
        double c0 = bench::processCpuMs();
        model.setPersonFilter(group ? QStringLiteral(":zbtd") : QString());
        model.setFirstDay(group ? week : allDays);
        wall += double(timer.nsecsElapsed()) / 1e6;
        cpu += bench::processCpuMs() - c0;
        changes += 2;
        timer.restart();
        c0 = bench::processCpuMs();
        for (int pass = 0; pass < 2; ++pass) {
            sqlite3_reset(st);
            // The first pass mirrors the person-filter change, which keeps all days; the second
            // mirrors the date change.
            sqlite3_bind_double(st, 1, pass == 0 ? allDays : (group ? week : allDays));
            // An empty array binds empty text rather than NULL, so ?2 = '' holds and the person
            // test is skipped.
            const QByteArray prefix = group ? QByteArray(":zbtd") : QByteArray();
            sqlite3_bind_text(st, 2, prefix.constData(), int(prefix.size()), SQLITE_TRANSIENT);
            int rows = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                // The two text columns are read so each step pays for the UTF-16 conversion, as
                // the model's rows would.
                benchmark::DoNotOptimize(sqlite3_column_text16(st, 1));
                benchmark::DoNotOptimize(sqlite3_column_text16(st, 2));
                ++rows;
            }
            benchmark::DoNotOptimize(rows);
        }
        rawWall += double(timer.nsecsElapsed()) / 1e6;
        rawCpu += bench::processCpuMs() - c0;
    }
    sqlite3_finalize(st);
    sqlite3_close(raw);
    // Dividing by changes makes every figure per change: 20 iterations give 40 changes.
    state.counters["change_ms"] = wall / changes;
    state.counters["change_cpu_ms"] = cpu / changes;
    state.counters["raw_ms"] = rawWall / changes;
    state.counters["raw_cpu_ms"] = rawCpu / changes;
    state.counters["ratio"] = rawWall > 0 ? wall / rawWall : 0;
    // The 20th iteration leaves the filter cleared, so this is the model's row count over all
    // days.
    state.counters["rows"] = model.rowCount();
}

} // namespace

// Five iterations in wall time; each rebuilds the inbox twice, outside the timers.
BENCHMARK(BM_FetchMails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
