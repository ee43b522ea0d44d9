// A reader behind a writer that holds the lock for long: one writer holds
// the write side for 100 ms at a time (asleep inside), with 1 ms gaps,
// while 63 readers cycle the read side, on 1, 2 or all CPUs. The case stops
// during the writer's fourth hold. Every reader's acquisition is timed;
// reports their p99_ns and max_ns. Each reader should get in within a hold
// plus a gap; one that misses a gap waits a whole hold more.
#include "contention_case.h"
#include "peer_locks.h"
#include "wait_histogram.h"

#include <memory>

namespace {

using namespace dll_bench;

constexpr int kReaders = 63;
constexpr auto kHold = std::chrono::milliseconds(100);
constexpr auto kGap = std::chrono::milliseconds(1);
constexpr auto kDuration = 3 * (kHold + kGap) + kHold / 2;

template <typename Lock>
void long_writer(benchmark::State &state) {
    auto guarded = std::make_unique<Guarded<Lock>>();
    std::vector<WaitHistogram> waits(kReaders);
    for (auto _ : state) {
        ThreadTeam team(static_cast<int>(state.range(0)));
        for (int r = 0; r < kReaders; ++r) {
            team.add([&, r] {
                while (!team.stopping()) {
                    const auto start = Clock::now();
                    guarded->lock.read_lock();
                    const auto acquired = Clock::now();
                    const bool consistent = guarded->lines.consistent();
                    guarded->lock.read_unlock();
                    if (!consistent) guarded->torn_reads.fetch_add(1);
                    waits[static_cast<std::size_t>(r)].record(acquired - start);
                }
            });
        }
        team.add([&] {
            while (!team.stopping()) {
                guarded->lock.write_lock();
                guarded->lines.write();
                std::this_thread::sleep_for(kHold);
                guarded->lock.write_unlock();
                std::this_thread::sleep_for(kGap);
            }
        });
        const auto elapsed = team.run_for(kDuration).until_joined;
        state.SetIterationTime(elapsed.count());
        if (!report_faults(state, *guarded, team)) return;

        WaitHistogram all;
        for (const auto &reader : waits) all.merge(reader);
        state.counters["p99_ns"] = all.percentile_ns(0.99);
        state.counters["max_ns"] = all.max_ns();
    }
}

template <typename Lock>
void register_long_writer() {
    auto *bench = register_case(std::string("long_writer/") + Lock::name, long_writer<Lock>, {"cpus"});
    for (const int64_t cpus : cpu_counts()) bench->Args({cpus});
}

const bool registered = [] {
    register_long_writer<RecordLock>();
    register_long_writer<GlibcRwlock>();
    return true;
}();

}  // namespace
