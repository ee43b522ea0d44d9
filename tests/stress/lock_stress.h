// Many threads hammering one record lock, with counters inside the critical
// sections that catch any overlap the lock should have excluded.
#pragma once

#include "cpu_choice.h"
#include "dll_obj.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace dll_test {

// The four lock operations under test: the library's, or a planted fault.
struct LockOps {
    int32_t (*rlock)(dll_obj *);
    int32_t (*unrlock)(dll_obj *);
    int32_t (*wlock)(dll_obj *);
    int32_t (*unwlock)(dll_obj *);
};

inline constexpr LockOps kLibraryLock{dll_rlock, dll_unrlock, dll_wlock, dll_unwlock};

struct StressConfig {
    int threads;
    int ops_per_thread;
    int write_percent;
    std::chrono::seconds stall_limit;  // a run that long without progress has hung
    int cpus = 0;                      // the workers share this many CPUs; 0: all the process may use
    bool stop_at_first_violation = false;  // for a planted fault: the run has shown what it must once one is seen
    int busy_writers = 0;  // the first this many threads only write, never pausing; the rest as write_percent says
};

struct StressResult {
    long reads = 0;
    long writes = 0;
    long violations = 0;  // a writer overlapped a reader or another writer
};

class LockStress {
public:
    LockStress(const LockOps &ops, const StressConfig &config) : ops_(ops), config_(config) {}

    StressResult run(dll_obj &obj) {
        std::latch start(config_.threads);
        const cpu_set_t cpus = some_cpus(config_.cpus);
        std::vector<std::thread> workers;
        for (int t = 0; t < config_.threads; ++t) {
            workers.emplace_back([this, &obj, &start, &cpus, t] {
                // Each worker pins itself: the test's own thread keeps its CPUs.
                if (config_.cpus != 0 && sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
                    std::perror("lock stress: sched_setaffinity");
                    std::_Exit(1);
                }
                start.arrive_and_wait();
                work(obj, static_cast<uint32_t>(t));
                finished_one();
            });
        }
        watch();
        for (auto &worker : workers) worker.join();
        return {reads_.load(), writes_.load(), violations_.load()};
    }

private:
    void work(dll_obj &obj, uint32_t seed) {
        uint32_t state = 2463534242u ^ (seed * 2654435761u);
        for (int i = 0; i < config_.ops_per_thread; ++i) {
            if (config_.stop_at_first_violation && violations_.load(std::memory_order_relaxed) != 0) return;
            // Now and then a session gives up the processor while inside, so
            // that others run meanwhile even when there are few processors.
            const bool dwell = i % 256 == 0;
            if (static_cast<int>(seed) < config_.busy_writers || next_percent(state) < config_.write_percent) {
                write_session(obj, dwell);
            } else {
                read_session(obj, dwell);
            }
        }
    }

    // Each session checks for company on entry and again on leaving.
    void read_session(dll_obj &obj, bool dwell) {
        ops_.rlock(&obj);
        readers_inside_.fetch_add(1);
        if (writers_inside_.load() != 0) violations_.fetch_add(1);
        if (dwell) std::this_thread::yield();
        if (writers_inside_.load() != 0) violations_.fetch_add(1);
        readers_inside_.fetch_sub(1);
        ops_.unrlock(&obj);
        reads_.fetch_add(1, std::memory_order_relaxed);
    }

    void write_session(dll_obj &obj, bool dwell) {
        ops_.wlock(&obj);
        if (writers_inside_.fetch_add(1) != 0) violations_.fetch_add(1);
        if (readers_inside_.load() != 0) violations_.fetch_add(1);
        if (dwell) std::this_thread::yield();
        if (writers_inside_.load() != 1 || readers_inside_.load() != 0) violations_.fetch_add(1);
        writers_inside_.fetch_sub(1);
        ops_.unwlock(&obj);
        writes_.fetch_add(1, std::memory_order_relaxed);
    }

    // xorshift32: a cheap, per-thread, reproducible choice of operation.
    static int next_percent(uint32_t &state) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % 100);
    }

    void finished_one() {
        std::lock_guard<std::mutex> held(done_mutex_);
        if (++done_ == config_.threads) all_done_.notify_one();
    }

    // A lost wake-up hangs a worker for good: once no operation has
    // completed for the stall limit, end the test program with a report
    // instead of waiting on the join. It looks eight times per stall limit,
    // so that a stall is reported soon after it has lasted that long. Slow
    // builds (sanitizers, emulation) only make progress slower, so they do
    // not trip it.
    void watch() {
        using Clock = std::chrono::steady_clock;
        const auto look_every = std::chrono::duration_cast<std::chrono::milliseconds>(config_.stall_limit) / 8;
        std::unique_lock<std::mutex> held(done_mutex_);
        long last_progress = -1;
        auto last_change = Clock::now();
        while (!all_done_.wait_for(held, look_every, [this] { return done_ == config_.threads; })) {
            const long progress = reads_.load() + writes_.load();
            if (progress != last_progress) {
                last_progress = progress;
                last_change = Clock::now();
                continue;
            }
            if (Clock::now() - last_change < config_.stall_limit) continue;
            std::fprintf(stderr, "lock stress: no progress for %lld s, %d of %d threads still running (%ld reads, %ld writes)\n",
                         static_cast<long long>(config_.stall_limit.count()), config_.threads - done_,
                         config_.threads, reads_.load(), writes_.load());
            std::_Exit(1);
        }
    }

    const LockOps ops_;
    const StressConfig config_;
    std::atomic<int> readers_inside_{0}, writers_inside_{0};
    std::atomic<long> reads_{0}, writes_{0}, violations_{0};
    std::mutex done_mutex_;
    std::condition_variable all_done_;
    int done_ = 0;
};

}  // namespace dll_test
