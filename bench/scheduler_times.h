// How the calling thread's time has gone so far, as the kernel's scheduler
// counts it (/proc/thread-self/schedstat): on a CPU, and ready to run but
// waiting for one. The rest of its life the thread was asleep, which in a
// contention case means kept waiting by the lock rather than by the CPU.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>

namespace dll_bench {

struct SchedulerTimes {
    std::chrono::nanoseconds on_cpu;
    std::chrono::nanoseconds waiting_for_cpu;
};

// Nothing where the kernel keeps no such statistics.
inline std::optional<SchedulerTimes> scheduler_times() {
    std::FILE *stats = std::fopen("/proc/thread-self/schedstat", "r");
    if (stats == nullptr) return std::nullopt;
    unsigned long long on_cpu = 0, waiting = 0;
    const bool read = std::fscanf(stats, "%llu %llu", &on_cpu, &waiting) == 2;
    std::fclose(stats);
    if (!read) return std::nullopt;
    return SchedulerTimes{std::chrono::nanoseconds(on_cpu), std::chrono::nanoseconds(waiting)};
}

}  // namespace dll_bench
