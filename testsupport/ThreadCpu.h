#pragma once
// For benchmarks: the CPU time the calling thread has used.
#include <ctime>

namespace testsupport {

inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace testsupport
