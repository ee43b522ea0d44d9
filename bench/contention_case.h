// What every contention case shares: one lock and the lines it guards,
// the count of reads that caught a writer inside, and how the case is
// registered (one run of a fixed duration per repetition, wall time).
#pragma once

#include "cpu_pinning.h"
#include "guarded_lines.h"
#include "thread_team.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace dll_bench {

template <typename Lock>
struct Guarded {
    void write() {
        lock.write_lock();
        lines.write();
        lock.write_unlock();
    }
    void read() {
        lock.read_lock();
        const bool consistent = lines.consistent();
        lock.read_unlock();
        if (!consistent) torn_reads.fetch_add(1, std::memory_order_relaxed);
    }

    Lock lock;
    GuardedLines lines;
    std::atomic<uint64_t> torn_reads{0};
};

// Reports a thread that could not pin itself; false when the figures are void.
inline bool report_pinning(benchmark::State &state, const ThreadTeam &team) {
    if (team.pin_failed()) {
        state.SkipWithError("sched_setaffinity failed");
        return false;
    }
    return true;
}

// Reports what the case's checks found; false when the figures are void.
template <typename Lock>
bool report_faults(benchmark::State &state, const Guarded<Lock> &guarded, const ThreadTeam &team) {
    if (guarded.torn_reads.load() != 0) {
        state.SkipWithError("a reader saw a writer's change half done");
        return false;
    }
    return report_pinning(state, team);
}

// One run a repetition: its figures are counters, its time the wall time
// from the start to the stop.
inline benchmark::internal::Benchmark *register_case(const std::string &name, void (*run)(benchmark::State &),
                                                      const std::vector<std::string> &arg_names) {
    return benchmark::RegisterBenchmark(name.c_str(), run)
        ->ArgNames(arg_names)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace dll_bench
