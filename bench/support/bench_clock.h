// The clocks the benchmarks read beside Google Benchmark's own: the processor time of the whole
// process (main thread and workers), which on a busy machine tells the work apart from the
// waiting, and the median of repeated runs, which one slow run does not move.
#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

namespace zelmar::bench {

// Processor time of the whole process, in milliseconds.
inline double processCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace zelmar::bench
