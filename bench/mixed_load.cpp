// Throughput, fairness and waits of threads that each do both: 8, 64, 128
// and 256 threads on 1, 2 or all CPUs, each taking the lock over and over,
// 1, 10 or 50 % of the takings on the write side (chosen at random, per
// operation). Between two operations a thread thinks: a few dozen
// instructions of its own (think 0), or 1 or 10 us of work on the CPU (a
// busy loop, work_for, not a sleep). Every operation's wait is timed.
// Reports the figures of contention_case.h (report_figures): throughput,
// the longest and p99 wait of each side, the slowest thread's share. The
// same cases with no lock at all (NoLock) give the scheduler's floor.
#include "contention_case.h"
#include "peer_locks.h"

namespace {

using namespace dll_bench;

// A few dozen instructions of the thread's own between two operations.
void own_work(Xorshift &random) {
    uint64_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += random.next();
    benchmark::DoNotOptimize(sum);
}

void think(Xorshift &random, Clock::duration length) {
    if (length == Clock::duration::zero()) {
        own_work(random);
    } else {
        work_for(length);
    }
}

template <typename Lock>
void mixed_load(benchmark::State &state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    const int writes_percent = static_cast<int>(state.range(1));
    const auto think_time = std::chrono::microseconds(state.range(2));
    const CaseShape shape{static_cast<int>(state.range(3)), std::vector<int>(threads, 0)};
    run_case<Lock>(state, shape, [&](Guarded<Lock> &guarded, ThreadFigures &mine, std::size_t index, const ThreadTeam &team) {
        Xorshift random(index + 1);
        while (!team.stopping()) {
            if (random.percent() < writes_percent) {
                mine.write(guarded);
            } else {
                mine.read(guarded);
            }
            think(random, think_time);
        }
    });
}

template <typename Lock>
void register_mixed_load() {
    auto *bench = register_case(std::string("mixed_load/") + Lock::name, mixed_load<Lock>,
                                {"threads", "writes", "think_us", "cpus"});
    for (const int64_t threads : {8, 64, 128, 256}) {
        for (const int64_t think_us : {0, 1, 10}) {
            for (const int64_t writes : {1, 10, 50}) {
                for (const int64_t cpus : cpu_counts()) bench->Args({threads, writes, think_us, cpus});
            }
        }
    }
}

const bool registered = [] {
    register_mixed_load<RecordLock>();
    register_mixed_load<GlibcRwlock>();
    register_mixed_load<NoLock>();
    return true;
}();

}  // namespace
