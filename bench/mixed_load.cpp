// Throughput and fairness: 8, 64 and 128 threads on 1, 2 or all CPUs, each
// taking the lock as fast as it can, with 1, 10 or 50 % of the takings on
// the write side (chosen at random, per operation). Counts every thread's
// operations over at least 200 ms of wall time, and long enough for every
// thread to get the CPU twice at Linux's default 3 ms slice (768 ms for 128
// threads on one CPU), and reports
// - ops_per_s: all threads' operations per second of wall time;
// - slowest_share: the slowest thread's operations over the mean (1 when
//   every thread got as far as the others, 0 when one never got in);
// - busiest_share: the busiest thread's over the mean;
// - slowest_asleep: the share of the case the slowest thread spent asleep,
//   that is kept waiting by the lock; the rest it was on a CPU or waiting
//   for one (where the kernel keeps scheduler statistics).
#include "contention_case.h"
#include "peer_locks.h"

#include <algorithm>
#include <memory>
#include <numeric>

namespace {

using namespace dll_bench;

// Threads beyond the CPUs each wait a slice for their turn; a case shorter
// than two rounds of turns would measure the scheduler, not the lock.
constexpr auto kShortest = std::chrono::milliseconds(200);
constexpr auto kSlice = std::chrono::milliseconds(3);

Clock::duration duration_for(int threads, int cpus) {
    return std::max<Clock::duration>(kShortest, 2 * kSlice * ((threads + cpus - 1) / cpus));
}

// A few dozen instructions of the thread's own between two operations.
void own_work(Xorshift &random) {
    uint64_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += random.next();
    benchmark::DoNotOptimize(sum);
}

struct alignas(64) Operations {
    uint64_t count = 0;
};

template <typename Lock>
void mixed_load(benchmark::State &state) {
    const int threads = static_cast<int>(state.range(0));
    const int writes_percent = static_cast<int>(state.range(1));
    auto guarded = std::make_unique<Guarded<Lock>>();
    std::vector<Operations> done(static_cast<std::size_t>(threads));
    const int cpus = static_cast<int>(state.range(2));
    for (auto _ : state) {
        ThreadTeam team(cpus);
        for (int t = 0; t < threads; ++t) {
            team.add([&, t] {
                Xorshift random(static_cast<uint64_t>(t) + 1);
                uint64_t count = 0;
                while (!team.stopping()) {
                    if (random.percent() < writes_percent) {
                        guarded->write();
                    } else {
                        guarded->read();
                    }
                    ++count;
                    own_work(random);
                }
                done[static_cast<std::size_t>(t)].count = count;
            });
        }
        const auto elapsed = team.run_for(duration_for(threads, cpus)).until_stop;
        state.SetIterationTime(elapsed.count());
        if (!report_faults(state, *guarded, team)) return;

        const auto [fewest, most] = std::minmax_element(
            done.begin(), done.end(), [](const Operations &a, const Operations &b) { return a.count < b.count; });
        const double total = std::accumulate(done.begin(), done.end(), 0.0,
                                             [](double sum, const Operations &ops) { return sum + static_cast<double>(ops.count); });
        const double mean = total / threads;
        state.counters["ops_per_s"] = total / elapsed.count();
        state.counters["slowest_share"] = static_cast<double>(fewest->count) / mean;
        state.counters["busiest_share"] = static_cast<double>(most->count) / mean;
        if (const auto asleep = team.asleep_share(static_cast<std::size_t>(fewest - done.begin()))) {
            state.counters["slowest_asleep"] = *asleep;
        }
    }
}

template <typename Lock>
void register_mixed_load() {
    auto *bench = register_case(std::string("mixed_load/") + Lock::name, mixed_load<Lock>, {"threads", "writes", "cpus"});
    for (const int64_t threads : {8, 64, 128}) {
        for (const int64_t writes : {1, 10, 50}) {
            for (const int64_t cpus : cpu_counts()) bench->Args({threads, writes, cpus});
        }
    }
}

const bool registered = [] {
    register_mixed_load<RecordLock>();
    register_mixed_load<GlibcRwlock>();
    return true;
}();

}  // namespace
