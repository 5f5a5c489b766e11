// The leader server under its members' load, on loopback, through the whole service (listener,
// real member services, shared database, Server folder):
//
// BM_MembersUnderGarbage: 50 members, each making 1,000 requests (user state, library and
//   examinee-file offers, downloads of their packages, the current batch, and finally its
//   opinion package), while four stranger threads send 10,000 malformed frames. Counters:
//   requests, failed (must be 0), opinions (track states moved to "3", must be 50),
//   garbage_closed (malformed connections the server closed itself), rss_growth_MB between a
//   warm-up round and the end, lock_max_ms (longest hold of the shared-database lock),
//   state_p95_ms (user-state round trips under this load), cpu_s (the whole process).
// BM_UserStatePolling: 50 members polling their user state once a second for 20 s. Counters:
//   p95_ms, max_ms, lock_max_ms.
// BM_Download64MB: one member fetches a 64 MB examinee package (offer, then the download
//   timed alone), each time beside plain nettle DES-CBC over 64 MB. Counters: MB/s and raw_MB/s
//   of the best run of each, ratio; the same by processor time (cpu_MB/s of both ends together,
//   raw_cpu_MB/s, cpu_ratio_per_side).
#include "bench_clock.h"
#include "common/shared_database_statistics.h"
#include "des_rate.h"
#include "leader_server_load.h"
#include "server/leader_server_service.h"

#include <QFile>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace zelmar;
using namespace zelmar::bench;

namespace {

constexpr int kMembers = 50;

// Processor time of the calling thread, in milliseconds.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Runs every member on a thread of its own; gives the sum of their runs.
MemberRun runMembers(quint16 port, const LeaderLoadTree& tree, int cycles, bool sendOpinions)
{
    std::vector<MemberRun> runs(kMembers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kMembers; ++i)
        threads.emplace_back([&, i] { runs[size_t(i)] = runMember(port, tree, i, cycles, sendOpinions); });
    for (std::thread& t : threads)
        t.join();
    MemberRun all;
    for (const MemberRun& r : runs) {
        all.requests += r.requests;
        all.failed += r.failed;
        all.userStateMs.insert(all.userStateMs.end(), r.userStateMs.begin(), r.userStateMs.end());
    }
    return all;
}

void BM_MembersUnderGarbage(benchmark::State& state)
{
    LeaderLoadTree tree(kMembers, 64 * 1024, 16 * 1024, 32 * 1024);
    LeaderServerService service(tree.dataDir);
    if (const auto error = service.start(QHostAddress::LocalHost, 0)) {
        state.SkipWithError(qPrintable(*error));
        return;
    }
    // A warm-up round settles the allocator and the threads' first use; memory is measured
    // from there.
    const MemberRun warm = runMembers(service.port(), tree, 2, false);
    const double rssBefore = residentMB();
    resetUnivShareHoldStatistics();
    MemberRun run;
    int garbageClosed = 0;
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        std::atomic<int> closed { 0 };
        std::vector<std::thread> strangers;
        for (int s = 0; s < 4; ++s)
            strangers.emplace_back([&, s] { closed += sendGarbage(service.port(), 2500, 26 + s); });
        // 1 login, 125 rounds of 8 and the opinions: 1,002 requests a member.
        run = runMembers(service.port(), tree, 125, true);
        for (std::thread& t : strangers)
            t.join();
        garbageClosed = closed;
    }
    const double cpuSeconds = (processCpuMs() - cpuStart) / 1000.0;
    state.counters["requests"] = run.requests;
    state.counters["failed"] = run.failed + warm.failed;
    state.counters["opinions"] = tree.opinionsReceived();
    state.counters["garbage_closed"] = garbageClosed;
    state.counters["rss_growth_MB"] = residentMB() - rssBefore;
    state.counters["lock_max_ms"] = double(longestUnivShareHoldUs()) / 1000.0;
    state.counters["state_p95_ms"] = percentile(run.userStateMs, 0.95);
    state.counters["cpu_s"] = cpuSeconds;
    service.stop();
}

void BM_UserStatePolling(benchmark::State& state)
{
    LeaderLoadTree tree(kMembers, 1024, 1024, 1024);
    LeaderServerService service(tree.dataDir);
    if (const auto error = service.start(QHostAddress::LocalHost, 0)) {
        state.SkipWithError(qPrintable(*error));
        return;
    }
    constexpr int kPolls = 20;
    std::vector<double> samples;
    int failed = 0;
    resetUnivShareHoldStatistics();
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        std::vector<std::vector<double>> perMember(kMembers);
        std::vector<int> failures(kMembers, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kMembers; ++i) {
            threads.emplace_back([&, i] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, service.port());
                socket.waitForConnected(30000);
                kvap::SocketChannel channel(socket, 60000);
                kvap::MemberProtocolClient client(channel);
                const auto login
                    = client.login(QStringLiteral("11"), LeaderLoadTree::user(i), LeaderLoadTree::password(i));
                if (!login || login->result != kvap::result::kDone) {
                    failures[size_t(i)] = kPolls;
                    return;
                }
                // Spread over the second, as members started at different times would be.
                auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(i * 1000 / kMembers);
                for (int p = 0; p < kPolls; ++p) {
                    std::this_thread::sleep_until(next);
                    next += std::chrono::seconds(1);
                    const auto start = std::chrono::steady_clock::now();
                    const auto answer = client.userState();
                    perMember[size_t(i)].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                    if (!answer || answer->result != kvap::result::kDone)
                        ++failures[size_t(i)];
                }
                client.disconnect();
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < kMembers; ++i) {
            samples.insert(samples.end(), perMember[size_t(i)].begin(), perMember[size_t(i)].end());
            failed += failures[size_t(i)];
        }
    }
    state.counters["polls"] = double(samples.size());
    state.counters["failed"] = failed;
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["max_ms"] = percentile(samples, 1.0);
    state.counters["lock_max_ms"] = double(longestUnivShareHoldUs()) / 1000.0;
    state.counters["cpu_s"] = (processCpuMs() - cpuStart) / 1000.0;
    service.stop();
}

// Takes whatever it is given and keeps nothing.
class NullDevice : public QIODevice {
protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override { return len; }
};

void BM_Download64MB(benchmark::State& state)
{
    constexpr int kSize = 64 * 1024 * 1024;
    LeaderLoadTree tree(1, 1024, 1024, kSize);
    LeaderServerService service(tree.dataDir);
    if (const auto error = service.start(QHostAddress::LocalHost, 0)) {
        state.SkipWithError(qPrintable(*error));
        return;
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.port());
    socket.waitForConnected(30000);
    kvap::SocketChannel channel(socket, 60000);
    kvap::MemberProtocolClient client(channel);
    const auto login = client.login(QStringLiteral("11"), LeaderLoadTree::user(0), LeaderLoadTree::password(0));
    if (!login || login->result != kvap::result::kDone) {
        state.SkipWithError("login failed");
        return;
    }
    NullDevice sink;
    sink.open(QIODevice::WriteOnly);
    // The best run of each side: on a busy machine the slowest runs measure the neighbours.
    double bestSeconds = 0, rawMBps = 0, bestCpuSeconds = 0, bestRawCpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto offer = client.examineeFiles(kLoadTrack, 1);
        if (!offer || offer->result != kvap::result::kDone || offer->size != kSize) {
            state.SkipWithError("the package was not offered");
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuMs();
        const auto got = client.receiveFile(offer->folder, offer->name, 0, sink);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuSeconds = (processCpuMs() - cpuStart) / 1000.0;
        bestSeconds = bestSeconds == 0 ? seconds : std::min(bestSeconds, seconds);
        bestCpuSeconds = bestCpuSeconds == 0 ? cpuSeconds : std::min(bestCpuSeconds, cpuSeconds);
        if (!got || *got != kSize) {
            state.SkipWithError("download failed");
            return;
        }
        state.PauseTiming();
        const double rawCpuStart = threadCpuMs();
        rawMBps = std::max(rawMBps, rawDesMBps(kSize));
        const double rawCpu = (threadCpuMs() - rawCpuStart) / 1000.0;
        bestRawCpuSeconds = bestRawCpuSeconds == 0 ? rawCpu : std::min(bestRawCpuSeconds, rawCpu);
        state.ResumeTiming();
    }
    client.disconnect();
    const double mbps = double(kSize) / (1024.0 * 1024.0) / bestSeconds;
    state.counters["MB/s"] = mbps;
    state.counters["raw_MB/s"] = rawMBps;
    state.counters["ratio"] = mbps / rawMBps;
    // By processor time, which the neighbours on a busy machine do not move: the download's
    // counts both ends (the leader enciphers, the member deciphers), so the leader's own side
    // is about twice that rate.
    const double megabytes = double(kSize) / (1024.0 * 1024.0);
    state.counters["cpu_MB/s"] = megabytes / bestCpuSeconds;
    state.counters["raw_cpu_MB/s"] = megabytes / bestRawCpuSeconds;
    state.counters["cpu_ratio_per_side"] = 2 * (megabytes / bestCpuSeconds) / (megabytes / bestRawCpuSeconds);
}

} // namespace

BENCHMARK(BM_Download64MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UserStatePolling)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MembersUnderGarbage)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
