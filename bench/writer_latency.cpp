// How long the write side takes to get while readers keep cycling the read
// side of the same lock: 4, 32 or 200 readers with one writer, and 32 or
// 200 readers with 2 or 8 writers, on 1, 2 or all CPUs. Each writer times
// one acquisition, changes the guarded lines, releases, and spins 20 us
// outside the lock (it stays runnable, as the readers do) before the next.
// Writers go on for 200 ms and until each has 100 acquisitions (or 400 ms
// of its own have passed): with 200 readers on one CPU a writer may wait
// a whole round of the readers' time slices for its first turn. The readers
// go on until the last writer is done, or until the case has run 3 s (a
// writer still waiting then gets in as the readers stop, and its wait,
// though cut short, is already beyond any goal). Reports the writers' waits (p50_ns,
// p99_ns, max_ns over every writer's acquisitions), how many there were,
// and the readers' cycles per second; and how long the release took
// (release_p50_ns, release_max_ns), which a lock that hands the CPU to the
// readers it wakes may make long.
#include "contention_case.h"
#include "peer_locks.h"
#include "wait_histogram.h"

#include <memory>

namespace {

using namespace dll_bench;

constexpr auto kDuration = std::chrono::milliseconds(200);
constexpr auto kWriterGap = std::chrono::microseconds(20);
constexpr uint64_t kFewestAcquisitions = 100;
constexpr auto kLongestWriter = std::chrono::milliseconds(400);

struct alignas(64) ReaderCycles {
    uint64_t count = 0;
};

void spin_for(Clock::duration gap) {
    const auto until = Clock::now() + gap;
    while (Clock::now() < until) {
    }
}

template <typename Lock>
void writer_latency(benchmark::State &state) {
    const int readers = static_cast<int>(state.range(0));
    const int writers = static_cast<int>(state.range(1));
    auto guarded = std::make_unique<Guarded<Lock>>();
    std::vector<WaitHistogram> waits(static_cast<std::size_t>(writers));
    std::vector<WaitHistogram> releases(static_cast<std::size_t>(writers));
    std::vector<ReaderCycles> cycles(static_cast<std::size_t>(readers));
    for (auto _ : state) {
        ThreadTeam team(static_cast<int>(state.range(2)));
        std::atomic<int> writers_left{writers};
        for (int r = 0; r < readers; ++r) {
            team.add([&, r] {
                uint64_t count = 0;
                while (writers_left.load(std::memory_order_relaxed) != 0 && !team.overtime()) {
                    guarded->read();
                    ++count;
                }
                cycles[static_cast<std::size_t>(r)].count = count;
            });
        }
        for (int w = 0; w < writers; ++w) {
            team.add([&, w] {
                WaitHistogram &mine = waits[static_cast<std::size_t>(w)];
                const auto begun = Clock::now();
                while (!team.stopping() ||
                       (mine.count() < kFewestAcquisitions && Clock::now() - begun < kLongestWriter)) {
                    const auto start = Clock::now();
                    guarded->lock.write_lock();
                    const auto acquired = Clock::now();
                    guarded->lines.write();
                    const auto releasing = Clock::now();
                    guarded->lock.write_unlock();
                    releases[static_cast<std::size_t>(w)].record(Clock::now() - releasing);
                    mine.record(acquired - start);
                    spin_for(kWriterGap);
                }
                writers_left.fetch_sub(1);
            });
        }
        const auto elapsed = team.run_for(kDuration).until_joined;
        state.SetIterationTime(elapsed.count());
        if (!report_faults(state, *guarded, team)) return;

        WaitHistogram all;
        for (const auto &writer : waits) all.merge(writer);
        WaitHistogram released;
        for (const auto &writer : releases) released.merge(writer);
        uint64_t reads = 0;
        for (const auto &reader : cycles) reads += reader.count;
        state.counters["p50_ns"] = all.percentile_ns(0.50);
        state.counters["p99_ns"] = all.percentile_ns(0.99);
        state.counters["max_ns"] = all.max_ns();
        state.counters["acquisitions"] = static_cast<double>(all.count());
        state.counters["release_p50_ns"] = released.percentile_ns(0.50);
        state.counters["release_max_ns"] = released.max_ns();
        state.counters["reads_per_s"] = static_cast<double>(reads) / elapsed.count();
    }
}

template <typename Lock>
void register_writer_latency() {
    auto *bench = register_case(std::string("writer_latency/") + Lock::name, writer_latency<Lock>,
                                {"readers", "writers", "cpus"});
    const std::initializer_list<std::pair<int64_t, int64_t>> mixes = {{4, 1}, {32, 1}, {200, 1}, {32, 2},
                                                                       {32, 8}, {200, 2}, {200, 8}};
    for (const auto &[readers, writers] : mixes) {
        for (const int64_t cpus : cpu_counts()) bench->Args({readers, writers, cpus});
    }
}

const bool registered = [] {
    register_writer_latency<RecordLock>();
    register_writer_latency<GlibcRwlock>();
    return true;
}();

}  // namespace
