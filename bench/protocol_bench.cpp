// A 64 MB file download through the leader service protocol over loopback (leader thread
// enciphers, member deciphers, 511-byte chunks each under a fresh zero vector), measured
// against plain nettle DES-CBC over the same number of bytes in the same run.
//
// Counters: MB/s of each, and ratio = download MB/s / raw DES-CBC MB/s.
#include "common/password_field.h"
#include "des_rate.h"
#include "server/protocol/member_protocol_client.h"
#include "server/protocol/member_protocol_listener.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

using namespace zelmar::kvap;
using zelmar::bench::rawDesMBps;

namespace {

constexpr qint64 kFileSize = 64 * 1024 * 1024;

// Takes whatever it is given and keeps nothing.
class NullDevice : public QIODevice {
protected:
    // Returning -1 means there is never anything to read. The sink only ever receives data.
    qint64 readData(char*, qint64) override { return -1; }
    // Reporting the whole `len` as written means `receiveFile` never sees a short write. Because
    // the bytes are dropped, disk speed stays out of the download rate.
    qint64 writeData(const char*, qint64 len) override { return len; }
};

// Only login and folder lookup are exercised. Every other service answers with an empty default.
class BenchServices : public MemberServices {
public:
    explicit BenchServices(QString folder)
        : m_folder(std::move(folder))
    {
    }
    AccountLookup findAccount(const QString&, const QString&) override
    {
        // Answers every user with `kDone` and the encrypted form of "pw", the password passed to
        // `client.login` below.
        return { result::kDone, encryptPasswordField(QStringLiteral("pw")) };
    }
    bool addSession() override { return true; }
    void removeSession() override { }
    void setActivity(const QString&) override { }
    UserStateInfo userState() override { return {}; }
    FileOffer codeLibrary() override { return {}; }
    FileOffer planLibrary() override { return {}; }
    CurrentBatchInfo currentBatch() override { return {}; }
    FileOffer examineeFiles(const TrackCodes&, std::int32_t) override { return {}; }
    std::int64_t maxOpinionBytes() override { return 0; }
    OpinionStart beginOpinions(const TrackCodes&, std::int32_t, std::int64_t) override { return {}; }
    FileOffer allPreferences(const QString&) override { return {}; }
    FileOffer examineeImage(const QString&, int) override { return {}; }
    // Every folder id maps to the temporary directory, so the `kServerFolder` request for
    // "big.zip" finds the file written at the start of the download benchmark.
    QString folderPath(std::uint8_t) override { return m_folder; }

private:
    QString m_folder;
};

void BM_RawDesCbc(benchmark::State& state)
{
    double mbps = 0;
    for (auto _ : state)
        mbps = rawDesMBps(kFileSize);
    state.SetBytesProcessed(state.iterations() * kFileSize);
    state.counters["MB/s"] = mbps;
}

void BM_Download64MB(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        // The inner scope closes the file before the listener starts. The whole 64 MiB is then on
        // disk when the download begins.
        QFile file(dir.filePath(QStringLiteral("big.zip")));
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the test file");
            return;
        }
        const QByteArray block(1 << 20, '\x3C');
        // 64 MiB divided by 1 MiB blocks gives exactly 64 writes, so the file size equals
        // `kFileSize`.
        for (qint64 i = 0; i < kFileSize / block.size(); ++i)
            file.write(block);
    }
    // The factory runs for each session and ignores its arguments. Each session gets its own
    // `BenchServices` pointing at the same directory.
    MemberProtocolListener listener(
        [&dir](const QString&, quint64) { return std::make_unique<BenchServices>(dir.path()); });
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        state.SkipWithError("cannot listen");
        return;
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, listener.port());
    // The result is not checked, so a failed connect shows up as the login failure below.
    socket.waitForConnected(5000);
    SocketChannel channel(socket, 30000);
    MemberProtocolClient client(channel);
    const auto login = client.login(QStringLiteral("11"), QStringLiteral("m"), QStringLiteral("pw"));
    if (!login || login->result != result::kDone) {
        state.SkipWithError("login failed");
        return;
    }
    NullDevice sink;
    sink.open(QIODevice::WriteOnly);
    // Time is summed over all iterations, and the average rate is computed once after the loop.
    double downloadSeconds = 0;
    double rawMBps = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto got = client.receiveFile(kServerFolder, QStringLiteral("big.zip"), 0, sink);
        downloadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // `got` is the received byte count. Anything but the full file skips the benchmark.
        if (!got || *got != kFileSize) {
            state.SkipWithError("download failed");
            return;
        }
        // The raw DES measurement runs with timing paused, so it stays out of the reported time.
        // Only the best raw rate over the iterations is kept.
        state.PauseTiming();
        rawMBps = std::max(rawMBps, rawDesMBps(kFileSize));
        state.ResumeTiming();
    }
    client.disconnect();
    // With 3 iterations of 64 MiB and 4 s in total, the rate is 3 × 64 / 4 = 48 MB/s.
    const double downloadMBps
        = static_cast<double>(state.iterations()) * kFileSize / (1024.0 * 1024.0) / downloadSeconds;
    state.SetBytesProcessed(state.iterations() * kFileSize);
    state.counters["MB/s"] = downloadMBps;
    state.counters["raw_MB/s"] = rawMBps;
    // A value below 1 means the download runs slower than the cipher alone.
    state.counters["ratio"] = downloadMBps / rawMBps;
}

} // namespace

BENCHMARK(BM_RawDesCbc)->Unit(benchmark::kMillisecond)->Iterations(3);
// `UseRealTime` reports wall-clock time instead of this thread's CPU time.
BENCHMARK(BM_Download64MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
