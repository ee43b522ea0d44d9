// The read cycle (take and release the read side) by 1, 2, 4 and 8 threads
// on one lock. The time reported is wall time over every thread's cycles.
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
void register_read_cycle() {
    benchmark::RegisterBenchmark((std::string("read_cycle/") + Lock::name).c_str(), read_cycle<Lock>)
        ->ThreadRange(1, 8)
        ->UseRealTime();
}

const bool registered = [] {
    register_read_cycle<dll_bench::RecordLock>();
    register_read_cycle<dll_bench::GlibcRwlock>();
    register_read_cycle<dll_bench::StdSharedMutex>();
    register_read_cycle<dll_bench::AtomicFloor>();
    return true;
}();

}  // namespace
