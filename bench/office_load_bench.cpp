// The stand-in office under load on loopback: 50 workstations log in at once and each sends 100
// small requests (batch code, return limit, an image), through RelvoxClient against the office's
// server. Counters: requests answered, requests per second over the whole run (logins
// included), and the process CPU time (both ends run in this process). The second run does the
// same while the server is held by what a careless or hostile peer does: 64 TCP connections that
// never say a word and two clients that send a byte every second; every workstation must still
// be answered, and the slowest login shows how long a workstation waited.
//
//   cmake --build build-rel --target office_load_bench && build-rel/bench/office_load_bench
#include "server/office_server.h"
#include "support/bench_certificates.h"
#include "support/bench_clock.h"
#include "sync/relvox/office_link_protocol.h"
#include "sync/relvox/relvox_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <thread>
#include <vector>

using namespace zelmar;

namespace {

constexpr int kClients = 50;
constexpr int kRequestsPerClient = 100;
constexpr int kIdleConnections = 64;
constexpr int kSlowClients = 2;

// Accounts "w01" … "w50" (password "secret"), kept as a generated province keeps them (a salt
// and the login key made with it, once), and a small picture for any examinee.
class LoadProvince : public office::OfficeProvince {
public:
    LoadProvince()
        : m_salt(relvox::link::randomBytes(relvox::link::kSaltSize))
        , m_key(relvox::link::passwordDigest(m_salt, QStringLiteral("secret")))
    {
    }
    QString provinceName() const override { return QStringLiteral("load"); }
    std::optional<office::Account> account(const QString& user) const override
    {
        if (user.size() != 3 || !user.startsWith(QLatin1Char('w')))
            return std::nullopt;
        office::Account account { user, QString(), QStringLiteral("1") + user.mid(1), false };
        account.loginSalt = m_salt;
        account.loginKey = m_key;
        return account;
    }
    QString currentBatch() const override { return QStringLiteral("1"); }
    office::Status libraryPackage(const QString&, const QString&) override { return 1; }
    office::Status examineePackage(
        const QString&, const QString&, const QString&, const QString&, qint32, const QString&) override
    {
        return 1;
    }
    QString returnLimit(const QString&, const QString&, const QString&, const QString&) const override
    {
        return QStringLiteral("3");
    }
    office::Status image(const QString&, int, QByteArray* bytes, QString* extension) const override
    {
        *bytes = QByteArray(4096, 'p');
        *extension = QStringLiteral(".png");
        return 0;
    }
    office::Status allPreferences(const QString&, const QString&) const override { return 1; }
    office::Status storeContactInfo(const QString&, const QString&, const QString&, const QString&) override
    {
        return 0;
    }

private:
    QByteArray m_salt, m_key;
};

struct Setup {
    QTemporaryDir dir;
    QString error;
    QString caFile, certFile, keyFile;

    Setup()
    {
        const bench::BenchCertificates certificates = bench::makeBenchCertificates(dir.path());
        if (!certificates.error.isEmpty()) {
            error = certificates.error;
            return;
        }
        caFile = certificates.caFile;
        certFile = certificates.certFile;
        keyFile = certificates.keyFile;
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

// What a careless or hostile peer holds while the workstations work: silent TCP connections
// and clients that trickle a byte a second, each on a thread of its own until `stop`.
class Siege {
public:
    Siege(quint16 port, int idle, int slow)
    {
        for (int i = 0; i < idle + slow; ++i) {
            const bool trickle = i >= idle;
            m_threads.emplace_back([this, port, trickle] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                if (!socket.waitForConnected(5000))
                    return;
                ++m_connected;
                while (!m_stop.load() && socket.state() == QAbstractSocket::ConnectedState) {
                    if (trickle) {
                        socket.write("\x16", 1); // the first byte of a TLS record, and no more
                        socket.waitForBytesWritten(100);
                    }
                    socket.waitForReadyRead(trickle ? 1000 : 200);
                    socket.readAll();
                }
            });
        }
        // Let every connection reach the server before the workstations come.
        QElapsedTimer t;
        t.start();
        while (m_connected.load() < idle + slow && t.elapsed() < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Siege()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connected { 0 };
    std::vector<std::thread> m_threads;
};

struct RunFigures {
    int answered = 0;
    int refusedLogins = 0;
    double seconds = 0;
    double cpuMs = 0;
    double slowestLoginMs = 0;
};

RunFigures runClients(const Setup& s, quint16 port)
{
    relvox::RelvoxClient client(relvox::RelvoxClientOptions { s.caFile, 10000, 10000 });
    std::atomic<int> answered { 0 }, refused { 0 };
    std::vector<double> loginMs(kClients, 0);
    const double cpu = bench::processCpuMs();
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            QElapsedTimer t;
            t.start();
            relvox::Handle h = 0;
            const QString user = QStringLiteral("w%1").arg(i + 1, 2, 10, QLatin1Char('0'));
            const relvox::Status st
                = client.ConnectToHost("127.0.0.1", port, user, "secret", relvox::kModeClientProgram, &h);
            if (st != relvox::kOk) {
                if (++refused == 1)
                    std::fprintf(stderr, "first refused login: status %d, %s\n", st,
                        qUtf8Printable(relvox::RelvoxClient::lastErrorText()));
                return;
            }
            loginMs[size_t(i)] = double(t.elapsed());
            for (int r = 0; r < kRequestsPerClient; ++r) {
                QString text;
                relvox::Status st = relvox::kOk;
                if (r % 3 == 0) {
                    st = client.RequestPCDM(h, &text);
                } else if (r % 3 == 1) {
                    st = client.RequestTDZYXZ(h, "1", "5", "1", &text);
                } else {
                    const QString file = setup().dir.filePath(QStringLiteral("img-%1").arg(i));
                    st = client.LoadPhoto(
                        h, QStringLiteral("24110101%1").arg(r, 6, 10, QLatin1Char('0')), file, 3, &text);
                }
                if (st == relvox::kOk)
                    ++answered;
            }
            client.DisConnect(h);
        });
    }
    for (std::thread& t : threads)
        t.join();
    RunFigures f;
    f.seconds = double(wall.nsecsElapsed()) / 1e9;
    f.cpuMs = bench::processCpuMs() - cpu;
    f.answered = answered.load();
    f.refusedLogins = refused.load();
    for (double ms : loginMs)
        f.slowestLoginMs = qMax(f.slowestLoginMs, ms);
    return f;
}

void report(benchmark::State& state, const std::vector<RunFigures>& runs)
{
    std::vector<double> rates, cpu, slowest;
    int answered = kClients * kRequestsPerClient, refused = 0;
    for (const RunFigures& f : runs) {
        rates.push_back(f.answered / f.seconds);
        cpu.push_back(f.cpuMs);
        slowest.push_back(f.slowestLoginMs);
        answered = qMin(answered, f.answered);
        refused = qMax(refused, f.refusedLogins);
    }
    state.counters["answered_min"] = answered;
    state.counters["of"] = kClients * kRequestsPerClient;
    state.counters["refused_logins_max"] = refused;
    state.counters["requests_per_s"] = bench::median(rates);
    state.counters["cpu_ms"] = bench::median(cpu);
    state.counters["slowest_login_ms"] = bench::median(slowest);
}

void run(benchmark::State& state, bool besieged)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    LoadProvince province;
    office::OfficeServerOptions options;
    options.certFile = s.certFile;
    options.keyFile = s.keyFile;
    office::OfficeServer server(province, options);
    if (!server.start(QHostAddress::LocalHost, 0)) {
        state.SkipWithError(qPrintable(server.errorText()));
        return;
    }
    std::vector<RunFigures> runs;
    for (auto _ : state) {
        std::unique_ptr<Siege> siege;
        if (besieged)
            siege = std::make_unique<Siege>(server.port(), kIdleConnections, kSlowClients);
        const RunFigures f = runClients(s, server.port());
        state.SetIterationTime(f.seconds);
        runs.push_back(f);
    }
    server.stop();
    report(state, runs);
}

void BM_OfficeLoad(benchmark::State& state)
{
    run(state, false);
}
BENCHMARK(BM_OfficeLoad)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_OfficeLoadBesieged(benchmark::State& state)
{
    run(state, true);
}
BENCHMARK(BM_OfficeLoadBesieged)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
