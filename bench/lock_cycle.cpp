// The cost of the lock's calls, uncontended and contended: the read cycle
// (take and release the read side) by 1, 2, 4 and 8 unpinned threads on one
// lock, and the write cycle (take and release the write side) by one
// thread. The time reported is wall time over every thread's cycles.
#include "peer_locks.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

template <typename Lock>
void read_cycle(benchmark::State &state) {
    static Lock lock;  // one lock, shared by the benchmark's threads
    for (auto _ : state) {
        lock.read_lock();
        lock.read_unlock();
    }
}

template <typename Lock>
void write_cycle(benchmark::State &state) {
    static Lock lock;
    for (auto _ : state) {
        lock.write_lock();
        lock.write_unlock();
    }
}

template <typename Lock>
void register_read_cycle() {
    benchmark::RegisterBenchmark((std::string("read_cycle/") + Lock::name).c_str(), read_cycle<Lock>)
        ->ThreadRange(1, 8)
        ->UseRealTime();
}

template <typename Lock>
void register_write_cycle() {
    benchmark::RegisterBenchmark((std::string("write_cycle/") + Lock::name).c_str(), write_cycle<Lock>)
        ->Threads(1)
        ->UseRealTime();
}

const bool registered = [] {
    register_read_cycle<dll_bench::RecordLock>();
    register_read_cycle<dll_bench::GlibcRwlock>();
    register_read_cycle<dll_bench::StdSharedMutex>();
    register_read_cycle<dll_bench::AtomicFloor>();
    register_write_cycle<dll_bench::RecordLock>();
    register_write_cycle<dll_bench::GlibcRwlock>();
    return true;
}();

}  // namespace
