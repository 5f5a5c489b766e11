// The clocks the benchmarks read beside Google Benchmark's own: the processor time of the whole
// process (main thread and workers), which on a busy machine tells the work apart from the
// waiting, and the median of repeated runs, which one slow run does not move.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

namespace zelmar::bench {

// Processor time of the whole process, in milliseconds.
inline double processCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// How long one piece of work took, in milliseconds: on the wall clock and in processor time.
struct Timed {
    double wallMs = 0;
    double cpuMs = 0;
};

template<typename Work> Timed timed(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuMs();
    std::forward<Work>(work)();
    const double cpu = processCpuMs() - cpuStart;
    return { std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), cpu };
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace zelmar::bench
