// The CPU sets the contention benchmarks run on: the last 1, 2 or all of
// the CPUs the program may use when it starts. Each thread of a case pins
// itself before the case starts, so that dozens of threads share one or
// two CPUs the way they do on the target.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dll_bench {

// The CPUs of the program's affinity mask at start-up, in order.
inline const std::vector<int> &allowed_cpus() {
    static const std::vector<int> cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        std::vector<int> found;
        if (sched_getaffinity(0, sizeof set, &set) != 0) return std::vector<int>{0};
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) found.push_back(cpu);
        }
        return found;
    }();
    return cpus;
}

inline int all_cpus() { return static_cast<int>(allowed_cpus().size()); }

// The CPU counts every contention case runs with: 1, 2 and all.
inline std::vector<int64_t> cpu_counts() {
    std::vector<int64_t> counts;
    for (const int count : {1, 2, all_cpus()}) {
        if (count <= all_cpus() && std::find(counts.begin(), counts.end(), count) == counts.end()) {
            counts.push_back(count);
        }
    }
    return counts;
}

// Confines the calling thread to the last `count` allowed CPUs. The last
// rather than the first: CPU 0 usually takes more of the system's own work.
inline bool pin_current_thread(int count) {
    const std::vector<int> &cpus = allowed_cpus();
    cpu_set_t set;
    CPU_ZERO(&set);
    for (auto cpu = cpus.end() - std::min<std::ptrdiff_t>(count, std::ssize(cpus)); cpu != cpus.end(); ++cpu) {
        CPU_SET(*cpu, &set);
    }
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace dll_bench
