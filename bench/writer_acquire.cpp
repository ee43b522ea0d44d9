// Writer acquisition: how long the write side takes to get while 4 threads
// cycle the read side of the same lock. Each acquisition is timed on its
// own; the writer releases at once and leaves the readers 2 us before its
// next attempt. Reports the mean as the time, and the median and the 99th
// percentile as counters.
#include "peer_locks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReaders = 4;
constexpr auto kGap = std::chrono::microseconds(2);

// kReaders threads cycling the read side until destroyed.
template <typename Lock>
class ReadLoad {
public:
    explicit ReadLoad(Lock &lock) {
        for (int i = 0; i < kReaders; ++i) {
            threads_.emplace_back([this, &lock] {
                running_.fetch_add(1);
                while (!stop_.load(std::memory_order_relaxed)) {
                    lock.read_lock();
                    lock.read_unlock();
                }
            });
        }
        while (running_.load() != kReaders) std::this_thread::yield();
    }
    ~ReadLoad() {
        stop_ = true;
        for (auto &thread : threads_) thread.join();
    }
    ReadLoad(const ReadLoad &) = delete;
    ReadLoad &operator=(const ReadLoad &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> running_{0};
    std::vector<std::thread> threads_;
};

double percentile(std::vector<double> &samples, double fraction) {
    const auto at = static_cast<std::ptrdiff_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + at, samples.end());
    return samples[static_cast<std::size_t>(at)];
}

template <typename Lock>
void writer_acquire(benchmark::State &state) {
    Lock lock;
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    {
        ReadLoad<Lock> readers(lock);
        for (auto _ : state) {
            const auto start = Clock::now();
            lock.write_lock();
            const auto acquired = Clock::now();
            lock.write_unlock();
            const std::chrono::duration<double> waited = acquired - start;
            state.SetIterationTime(waited.count());
            samples.push_back(waited.count() * 1e9);
            while (Clock::now() - acquired < kGap) {
            }
        }
    }
    state.counters["p50_ns"] = percentile(samples, 0.50);
    state.counters["p99_ns"] = percentile(samples, 0.99);
}

template <typename Lock>
void register_writer_acquire() {
    benchmark::RegisterBenchmark((std::string("writer_acquire/") + Lock::name).c_str(), writer_acquire<Lock>)
        ->Iterations(20000)
        ->UseManualTime();
}

const bool registered = [] {
    register_writer_acquire<dll_bench::RecordLock>();
    register_writer_acquire<dll_bench::GlibcRwlock>();
    return true;
}();

}  // namespace
