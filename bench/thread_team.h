// The threads of one contention case: each pins itself to the case's CPUs
// and waits; run_for releases them all at once, lets them work for the
// case's duration, raises the stop flag and joins them. A thread may go on
// past the stop flag to finish what it measures (a writer's acquisition);
// once the case's limit has passed, overtime() tells the threads that keep
// the others waiting to stop as well, so that a lock that starves a thread
// for seconds costs the run a few seconds, not minutes. After the run,
// asleep_share(i) says how much of its time in the case thread i slept.
// A thread may be put under SCHED_FIFO as it is pinned (realtime.h).
#pragma once

#include "cpu_pinning.h"
#include "realtime.h"
#include "scheduler_times.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace dll_bench {

using Clock = std::chrono::steady_clock;

class ThreadTeam {
public:
    explicit ThreadTeam(int cpus) : cpus_(cpus) {}
    ~ThreadTeam() { join(); }
    ThreadTeam(const ThreadTeam &) = delete;
    ThreadTeam &operator=(const ThreadTeam &) = delete;

    // Starts a thread that runs `body` once the team is released, under
    // SCHED_FIFO at `fifo_priority` if that is not 0. A body loops until
    // stopping() (or until its own condition) and returns.
    void add(std::function<void()> body, int fifo_priority = 0) {
        lives_.emplace_back();
        threads_.emplace_back([this, body = std::move(body), fifo_priority, &life = lives_.back()] {
            if (!pin_current_thread(cpus_)) pin_failed_ = true;
            if (fifo_priority != 0 && !set_fifo(fifo_priority)) fifo_failed_ = true;
            life.at_start = scheduler_times();
            ready_.fetch_add(1);
            ready_.notify_one();
            go_.wait(false);
            body();
            life.at_end = scheduler_times();
            life.end = Clock::now();
            finished_.fetch_add(1);
        });
    }

    bool stopping() const { return stop_.load(std::memory_order_relaxed); }
    bool overtime() const { return overtime_.load(std::memory_order_relaxed); }
    bool pin_failed() const { return pin_failed_.load(); }
    bool fifo_failed() const { return fifo_failed_.load(); }

    // After run_for: the share of thread i's time from the release to its
    // end that it spent asleep, neither on a CPU nor waiting for one; nothing
    // where the kernel keeps no scheduler statistics.
    std::optional<double> asleep_share(std::size_t i) const {
        const Life &life = lives_[i];
        if (!life.at_start || !life.at_end) return std::nullopt;
        const auto lived = life.end - start_;
        const auto awake = (life.at_end->on_cpu - life.at_start->on_cpu) +
                           (life.at_end->waiting_for_cpu - life.at_start->waiting_for_cpu);
        // The two clocks differ by a little: a thread that never slept may
        // come out a hair below zero.
        return std::max(0.0, std::chrono::duration<double>(lived - awake) / lived);
    }

    struct Timing {
        std::chrono::duration<double> until_stop;    // from the release to the stop flag
        std::chrono::duration<double> until_joined;  // from the release to the last thread's end
    };

    // Releases every thread, raises the stop flag after `duration`, raises
    // the overtime flag if threads are still running at `limit`, and joins
    // them.
    Timing run_for(Clock::duration duration, Clock::duration limit = std::chrono::seconds(3)) {
        const int size = static_cast<int>(threads_.size());
        for (int ready = ready_.load(); ready != size; ready = ready_.load()) ready_.wait(ready);
        start_ = Clock::now();
        go_ = true;
        go_.notify_all();
        std::this_thread::sleep_for(duration);
        stop_ = true;
        const auto stopped = Clock::now();
        while (finished_.load() != size && Clock::now() - start_ < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        overtime_ = true;
        join();
        return {stopped - start_, Clock::now() - start_};
    }

private:
    void join() {
        for (auto &thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    // One thread's scheduler times before the release and at its end.
    struct Life {
        std::optional<SchedulerTimes> at_start, at_end;
        Clock::time_point end;
    };

    const int cpus_;
    Clock::time_point start_;  // the release
    std::deque<Life> lives_;  // a deque, so that a thread's Life stays put
    std::atomic<int> ready_{0};
    std::atomic<bool> go_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> overtime_{false};
    std::atomic<int> finished_{0};
    std::atomic<bool> pin_failed_{false};
    std::atomic<bool> fifo_failed_{false};
    std::vector<std::thread> threads_;
};

}  // namespace dll_bench
