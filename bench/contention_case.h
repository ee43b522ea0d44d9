// What every contention case shares: one lock and the lines it guards, the
// count of reads that caught a writer inside, each thread's operations and
// waits, the figures a case reports from them, and how the case is
// registered (one run of a fixed duration per repetition, wall time).
#pragma once

#include "cpu_pinning.h"
#include "guarded_lines.h"
#include "thread_team.h"
#include "wait_histogram.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dll_bench {

// A thread's own work on the CPU for `length`: a loop whose speed is
// measured once at start-up, so that a thread preempted in the middle still
// has the rest to do when it runs again (a loop that watched the clock
// would end early, having done less).
inline double measure_loops_per_ns() {
    constexpr uint64_t kLoops = 1 << 20;
    double fastest = 1e300;
    for (int trial = 0; trial < 20; ++trial) {  // the fastest trial: the one least disturbed
        const auto start = Clock::now();
        for (uint64_t i = 0; i < kLoops; ++i) benchmark::DoNotOptimize(i);
        fastest = std::min(fastest, std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    return static_cast<double>(kLoops) / fastest;
}
inline const double loops_per_ns = measure_loops_per_ns();

inline void work_for(Clock::duration length) {
    const auto loops = static_cast<uint64_t>(loops_per_ns * static_cast<double>(std::chrono::nanoseconds(length).count()));
    for (uint64_t i = 0; i < loops; ++i) benchmark::DoNotOptimize(i);
}

// Whether a lock keeps its holders apart (NoLock does not).
template <typename Lock>
constexpr bool guards_lines() {
    if constexpr (requires { Lock::guards_nothing; }) {
        return !Lock::guards_nothing;
    } else {
        return true;
    }
}

template <typename Lock>
struct Guarded {
    // Each takes its side of the lock, changes (or checks) the lines, works
    // `hold` longer inside, releases, and returns the wait: from before the
    // lock call to its return.
    Clock::duration write(Clock::duration hold = {}) {
        const auto start = Clock::now();
        lock.write_lock();
        const auto wait = Clock::now() - start;
        if constexpr (guards_lines<Lock>()) lines.write();
        if (hold != Clock::duration::zero()) work_for(hold);
        lock.write_unlock();
        return wait;
    }
    Clock::duration read(Clock::duration hold = {}) {
        const auto start = Clock::now();
        lock.read_lock();
        const auto wait = Clock::now() - start;
        const bool consistent = !guards_lines<Lock>() || lines.consistent();
        if (hold != Clock::duration::zero()) work_for(hold);
        lock.read_unlock();
        if (!consistent) torn_reads.fetch_add(1, std::memory_order_relaxed);
        return wait;
    }

    Lock lock;
    GuardedLines lines;
    std::atomic<uint64_t> torn_reads{0};
};

// One thread's operations in a case and the wait of each, by side. Its
// role (readers, writers; one role where every thread does both) is what
// its share is measured against.
struct alignas(64) ThreadFigures {
    explicit ThreadFigures(int of_role = 0) : role(of_role) {}

    template <typename Lock>
    void read(Guarded<Lock> &guarded, Clock::duration hold = {}) {
        reads.record(guarded.read(hold));
        ++operations;
    }
    template <typename Lock>
    void write(Guarded<Lock> &guarded, Clock::duration hold = {}) {
        writes.record(guarded.write(hold));
        ++operations;
    }

    int role;
    uint64_t operations = 0;
    WaitHistogram reads, writes;
};

// Reports a thread that could not pin itself; false when the figures are void.
inline bool report_pinning(benchmark::State &state, const ThreadTeam &team) {
    if (team.pin_failed()) {
        state.SkipWithError("sched_setaffinity failed");
        return false;
    }
    if (team.fifo_failed()) {
        state.SkipWithError("sched_setscheduler(SCHED_FIFO) failed: the case needs real-time scheduling");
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

// A thread's operations over the mean of its role's.
inline std::vector<double> shares_in_role(const std::vector<ThreadFigures> &threads) {
    std::size_t roles = 0;
    for (const auto &thread : threads) roles = std::max(roles, static_cast<std::size_t>(thread.role) + 1);
    std::vector<double> total(roles), members(roles);
    for (const auto &thread : threads) {
        total[static_cast<std::size_t>(thread.role)] += static_cast<double>(thread.operations);
        members[static_cast<std::size_t>(thread.role)] += 1;
    }
    std::vector<double> shares;
    for (const auto &thread : threads) {
        const double mean = total[static_cast<std::size_t>(thread.role)] / members[static_cast<std::size_t>(thread.role)];
        shares.push_back(mean > 0 ? static_cast<double>(thread.operations) / mean : 1.0);
    }
    return shares;
}

inline void report_waits(benchmark::State &state, const std::string &side, const WaitHistogram &waits) {
    if (waits.count() == 0) return;
    state.counters[side + "_p99_ns"] = waits.percentile_ns(0.99);
    state.counters[side + "_max_ns"] = waits.max_ns();
    state.counters[side + "s"] = static_cast<double>(waits.count());
}

// The figures of a contention case:
// - ops_per_s: every thread's operations per second of wall time;
// - read_p99_ns, read_max_ns, write_p99_ns, write_max_ns: the waits of the
//   read and the write side, over every thread's operations; reads, writes:
//   how many there were;
// - slowest_share, busiest_share: the slowest and the busiest thread's
//   operations over the mean of its role's (1 = as far as the others, 0 =
//   never got in);
// - slowest_asleep: the share of the case the slowest thread spent asleep,
//   that is kept waiting by the lock; the rest it was on a CPU or waiting
//   for one (where the kernel keeps scheduler statistics).
inline void report_figures(benchmark::State &state, const std::vector<ThreadFigures> &threads,
                           const ThreadTeam &team, std::chrono::duration<double> elapsed) {
    WaitHistogram reads, writes;
    double operations = 0;
    for (const auto &thread : threads) {
        reads.merge(thread.reads);
        writes.merge(thread.writes);
        operations += static_cast<double>(thread.operations);
    }
    state.counters["ops_per_s"] = operations / elapsed.count();
    report_waits(state, "read", reads);
    report_waits(state, "write", writes);
    const std::vector<double> shares = shares_in_role(threads);
    const auto [slowest, busiest] = std::minmax_element(shares.begin(), shares.end());
    state.counters["slowest_share"] = *slowest;
    state.counters["busiest_share"] = *busiest;
    if (const auto asleep = team.asleep_share(static_cast<std::size_t>(slowest - shares.begin()))) {
        state.counters["slowest_asleep"] = *asleep;
    }
}

// How long a case runs: half a second, and where threads outnumber the
// CPUs long enough for every thread to get the CPU twice at Linux's default
// 3 ms slice (1.5 s for 256 threads on one CPU), so that a thread's longest
// wait measures the lock rather than the scheduler's round.
constexpr auto kShortestCase = std::chrono::milliseconds(500);
constexpr auto kSlice = std::chrono::milliseconds(3);

inline Clock::duration case_length(std::size_t threads, int cpus) {
    const auto rounds = static_cast<int>((threads + static_cast<std::size_t>(cpus) - 1) / static_cast<std::size_t>(cpus));
    return std::max<Clock::duration>(kShortestCase, 2 * kSlice * rounds);
}

// The threads of a case: each one's role (its figures' role), and for each
// role the SCHED_FIFO priority of its threads (0: SCHED_OTHER).
struct CaseShape {
    int cpus;
    std::vector<int> roles;
    std::vector<int> fifo_priority_of_role = {};

    int fifo_priority(int role) const {
        return static_cast<std::size_t>(role) < fifo_priority_of_role.size()
                   ? fifo_priority_of_role[static_cast<std::size_t>(role)]
                   : 0;
    }
    bool real_time() const {
        return std::any_of(fifo_priority_of_role.begin(), fifo_priority_of_role.end(), [](int p) { return p != 0; });
    }
};

// Runs a case once per repetition: a thread per role in the shape, each
// running body(guarded, its figures, its index, team) from the release,
// then reports the case's figures. With real-time threads the thread that
// starts and stops the case runs above them; a case whose real-time
// threads the system refuses is skipped.
template <typename Lock, typename Body>
void run_case(benchmark::State &state, const CaseShape &shape, Body body) {
    if (shape.real_time() && !fifo_allowed()) {
        state.SkipWithError("skipped: sched_setscheduler(SCHED_FIFO) failed, the case needs real-time scheduling");
        return;
    }
    for (auto _ : state) {
        auto guarded = std::make_unique<Guarded<Lock>>();
        std::vector<ThreadFigures> figures(shape.roles.begin(), shape.roles.end());
        ThreadTeam team(shape.cpus);
        for (std::size_t i = 0; i < figures.size(); ++i) {
            team.add([&, i] { body(*guarded, figures[i], i, team); }, shape.fifo_priority(figures[i].role));
        }
        const auto elapsed = [&] {
            const FifoScope controller(shape.real_time() ? kControllerPriority : 0);
            return team.run_for(case_length(figures.size(), shape.cpus)).until_stop;
        }();
        state.SetIterationTime(elapsed.count());
        if (!report_faults(state, *guarded, team)) return;
        report_figures(state, figures, team, elapsed);
    }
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
