// One round of the query chain with nothing new, against the stand-in office on loopback over
// the real office link (TLS): the office's batch, then for each of the four tracks of a
// university whose files were all received, the requests its state calls for. Completions are
// pumped the way the command line pumps them; then many such rounds in one process, whose
// round time must not grow with the rounds before it. Needs the openssl command for the
// certificates.
#include "common/database.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "group/member_packages.h"
#include "province/generated_province.h"
#include "province/province_season.h"
#include "rules/score_evaluation.h"
#include "server/office_server.h"
#include "session/session_state.h"
#include "store/examinee_import.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"
#include "sync/library_update.h"
#include "sync/query_chain.h"
#include "sync/relvox/relvox_client.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace zelmar;

namespace {

// Runs the openssl command in dir and waits up to 60 seconds; true only when it finished in time,
// exited normally and returned 0, so a missing openssl or a failed command both give false.
bool openssl(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A CA and a server certificate for 127.0.0.1.
bool makeCertificates(const QString& dir)
{
    QFile ext(dir + QStringLiteral("/ext.cnf"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    // Each request makes a P-256 key with -nodes, leaving the key file unencrypted. The steps run
    // in order (self-signed CA, then server key and request, then the request signed by that CA),
    // and && stops at the first failure.
    const QStringList ec { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes" };
    return openssl(dir,
               QStringList { "req", "-x509" } + ec
                   + QStringList { "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign" })
        && openssl(dir,
            QStringList { "req" } + ec
                + QStringList { "-keyout", "key.pem", "-out", "s.csr", "-subj", "/CN=localhost" })
        && openssl(dir,
            { "x509", "-req", "-in", "s.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem", "-CAcreateserial", "-days", "2",
                "-extfile", "ext.cnf", "-out", "cert.pem" });
}

// Built once and shared by both benchmarks. A non-empty error means setup stopped at that step, so
// members set up later may still be null; each benchmark checks error before touching them.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<office::GeneratedProvince> province;
    std::unique_ptr<office::OfficeServer> server;
    std::unique_ptr<relvox::RelvoxClient> client;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TTDDDM> tdd;
    NetworkFlags flags;
    ManualDispatcher dispatcher;
    std::unique_ptr<TAdminBgTaskThread> thread;
    std::unique_ptr<TNetWorkDM> net;
    QString error;

    Fixture()
    {
        const QString programDir = bench::templateDir();
        if (!makeCertificates(dir.path())) {
            error = QStringLiteral("cannot make certificates with openssl");
            return;
        }
        const QString provinceDir = dir.filePath(QStringLiteral("province"));
        office::GenerateOptions options;
        // A fixed seed, 200 examinees per track and one university keep the generated province the
        // same on every run.
        options.seed = 7;
        options.examineesPerTrack = 200;
        options.universities = 1;
        office::generateProvince(provinceDir, options);
        // Each track string splits on '/' into three parts, so "2/A/1" becomes "2", "A", "1", and
        // files are delivered to university 1001 for each of the four tracks.
        for (const char* track : { "1/1/1", "1/5/1", "2/A/1", "2/a/1" }) {
            const QStringList t = QString::fromLatin1(track).split(QLatin1Char('/'));
            office::deliverFiles(provinceDir, t[0], t[1], t[2], 20, QStringLiteral("1001"));
        }
        province = std::make_unique<office::GeneratedProvince>(provinceDir);
        office::OfficeServerOptions serverOptions;
        serverOptions.certFile = dir.filePath(QStringLiteral("cert.pem"));
        serverOptions.keyFile = dir.filePath(QStringLiteral("key.pem"));
        server = std::make_unique<office::OfficeServer>(*province, serverOptions);
        // Port 0 lets the system choose a free port; the login below reads the chosen one back
        // through server->port().
        if (!server->start(QHostAddress::LocalHost, 0)) {
            error = server->errorText();
            return;
        }

        const QString userDir = dir.filePath(QStringLiteral("user"));
        const QString downloadDir = userDir + QStringLiteral("/Download");
        QDir().mkpath(downloadDir);
        // Both databases are copied into the user directory and made owner read and write,
        // whatever permissions the template files carry, because the session writes to them.
        for (const QString& name : { fileNames::kUnivDb, fileNames::kUnivShareDb }) {
            QFile::copy(QDir(programDir).filePath(name), QDir(userDir).filePath(name));
            QFile::setPermissions(QDir(userDir).filePath(name), QFile::ReadOwner | QFile::WriteOwner);
        }
        paths.univDb = QDir(userDir).filePath(fileNames::kUnivDb);
        paths.univShareDb = QDir(userDir).filePath(fileNames::kUnivShareDb);
        paths.commonDb = QDir(programDir).filePath(fileNames::kCommonDb);
        // The process id makes the name differ from one process to the next.
        paths.provincePinyin = QStringLiteral("chainbench%1").arg(QCoreApplication::applicationPid());
        const QString library = dir.filePath(QStringLiteral("library.zip"));
        province->libraryPackage(QStringLiteral("1001"), library);
        {
            Database univ(paths.univDb);
            LibraryEnvironment env;
            env.univShareDb = paths.univShareDb;
            env.provincePinyin = paths.provincePinyin;
            env.downloadDir = downloadDir;
            env.userName = QStringLiteral("10001");
            env.password = QStringLiteral("demo1234");
            if (InitDMKTable(univ, env, 0, library, true) != kLibraryOk) {
                error = QStringLiteral("library not loaded");
                return;
            }
        }
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        TTDDDMEnvironment importEnv;
        importEnv.userDir = userDir;
        importEnv.downloadDir = downloadDir;
        importEnv.univShareDb = paths.univShareDb;
        importEnv.provincePinyin = paths.provincePinyin;
        importEnv.baselineScoring = UpdateImportedBaselines;
        importEnv.codeLibraryPackaging = BuildCodeLibraryPackage;
        tdd = std::make_unique<TTDDDM>(dm->UnivConn(), importEnv);
        // A true result from InitTDDDB is treated as failure here.
        if (tdd->InitTDDDB()) {
            error = QStringLiteral("examinee tables not made");
            return;
        }
        client = std::make_unique<relvox::RelvoxClient>(
            relvox::RelvoxClientOptions { dir.filePath(QStringLiteral("ca.pem")), 5000, 10000 });
        thread = std::make_unique<TAdminBgTaskThread>(
            dispatcher, BgTaskEnvironment { client.get(), &flags, nullptr, nullptr, paths.commonDb });
        BgTaskSession session;
        session.userDir = userDir;
        session.downloadDir = downloadDir;
        session.provincePinyin = paths.provincePinyin;
        session.dataInitialised = true;
        thread->setSession(session);
        thread->Start();
        // status stays -1 until the completion callback stores the first output value. pumpUntil
        // runs completions on this thread for up to 30 seconds, so a timeout leaves -1 and reports
        // "login failed: -1"; only 0 counts as logged in.
        int status = -1;
        thread->ExecBgTask(&TAdminBgTaskThread::DoConnectToHost,
            { QStringLiteral("127.0.0.1"), int(server->port()), QStringLiteral("10001"), QStringLiteral("demo1234") },
            [&](const QVariantList&, const QVariantList& out) { status = out.value(0).toInt(); });
        dispatcher.pumpUntil([&] { return status != -1; }, std::chrono::seconds(30));
        if (status != 0) {
            error = QStringLiteral("login failed: %1").arg(status);
            return;
        }
        // The network module is built only after a successful login, on the same thread, flags and
        // import module.
        NetWorkEnvironment env;
        env.main = dm.get();
        env.thread = thread.get();
        env.tdd = tdd.get();
        env.flags = &flags;
        env.downloadDir = downloadDir;
        net = std::make_unique<TNetWorkDM>(env);
        // The first round fetches every track's files; later rounds find nothing new.
        round();
    }
    // net is released before thread because its environment points at the thread. server is null
    // when certificate making failed, and the temporary directory is removed only after all other
    // members are gone.
    ~Fixture()
    {
        net.reset();
        thread.reset();
        if (server)
            server->stop();
    }

    // Starts the chain and pumps completions until the network flag is idle, the background thread
    // is idle and the chain has stopped, all three at once; false if 60 seconds pass first.
    bool round()
    {
        net->DownLoadAllTDD();
        return dispatcher.pumpUntil(
            [&] { return flags.NetTaskIdle && thread->state() == BgTaskState::Idle && !net->ChainRunning(); },
            std::chrono::seconds(60));
    }
};

// The function-local static is built on first use, so both benchmarks share one session and the
// second one continues after the first one's rounds.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ChainRoundNothingNew(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toStdString().c_str());
        return;
    }
    // The T_TDD row count is read before and after the timed rounds; any difference means a round
    // fetched something, and the run is marked failed.
    const qint64 files = f.dm->UnivConn().scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toLongLong();
    for (auto _ : state) {
        if (!f.round())
            state.SkipWithError("the chain did not end");
    }
    if (f.dm->UnivConn().scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toLongLong() != files)
        state.SkipWithError("something new arrived");
    state.counters["examinees_held"] = double(files);
}
// Rounds repeat for at least 2 seconds of measured time.
BENCHMARK(BM_ChainRoundNothingNew)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Many rounds in one process (ZELMAR_BENCH_ROUNDS, default 20,000): the round time must not
// grow with the rounds run before. Counters: first_ms and last_ms, the median round of the
// first and of the last tenth; growth = last_ms / first_ms; the same in processor time of the
// process (first_cpu_ms, last_cpu_ms, cpu_growth), which a busy machine does not stretch.
void BM_ChainRoundsInOneProcess(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toStdString().c_str());
        return;
    }
    std::vector<bench::Timed> rounds;
    // With a fixed iteration count, max_iterations is the exact number of rounds, so the vector
    // never reallocates inside the timed loop.
    rounds.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        bool ended = true;
        // Each entry holds one round's wall time and process CPU time.
        rounds.push_back(bench::timed([&] { ended = f.round(); }));
        if (!ended)
            state.SkipWithError("the chain did not end");
    }
    // For 20,000 rounds, tenth is 2,000 and the last tenth starts at 18,000; for 5 rounds, tenth
    // is 1 and it starts at 4. The min keeps the subtraction from wrapping when no rounds ran.
    const size_t tenth = std::max<size_t>(1, rounds.size() / 10);
    const size_t lastTenth = rounds.size() - std::min(tenth, rounds.size());
    // The pointer to member picks wall or CPU time, and the size check keeps the slice inside
    // rounds.
    const auto tenthMedian = [&](size_t from, double bench::Timed::*clock) {
        std::vector<double> v;
        for (size_t i = from; i < from + tenth && i < rounds.size(); ++i)
            v.push_back(rounds[i].*clock);
        return bench::median(v);
    };
    state.counters["rounds"] = double(rounds.size());
    state.counters["first_ms"] = tenthMedian(0, &bench::Timed::wallMs);
    state.counters["last_ms"] = tenthMedian(lastTenth, &bench::Timed::wallMs);
    // A ratio above 1 means later rounds are slower; first 4 ms and last 5 ms give 1.25.
    state.counters["growth"] = state.counters["last_ms"] / state.counters["first_ms"];
    state.counters["first_cpu_ms"] = tenthMedian(0, &bench::Timed::cpuMs);
    state.counters["last_cpu_ms"] = tenthMedian(lastTenth, &bench::Timed::cpuMs);
    state.counters["cpu_growth"] = state.counters["last_cpu_ms"] / state.counters["first_cpu_ms"];
}
// The lambda runs once, at registration. qEnvironmentVariableIntValue gives 0 for an unset or
// non-numeric variable, so 0 and negative values both fall back to 20,000.
BENCHMARK(BM_ChainRoundsInOneProcess)->Unit(benchmark::kMillisecond)->Iterations([] {
    const int n = qEnvironmentVariableIntValue("ZELMAR_BENCH_ROUNDS");
    return n > 0 ? n : 20000;
}());

} // namespace
