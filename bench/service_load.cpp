// A service's load: 8 or 64 service threads on 1, 2 or all CPUs, each
// working 5-50 us between calls (busy, on the CPU) and 1-20 us inside the
// read side per call, and one writer that every 10-100 ms (asleep between)
// takes the write side for 1-20 us; every length is random within its
// range, per call. Three ways of scheduling it:
// - service_load: every thread under SCHED_OTHER;
// - fifo_writer: the writer under SCHED_FIFO, the service threads not;
// - fifo_readers: the service threads under SCHED_FIFO, the writer not.
// Service threads under SCHED_FIFO sleep between calls rather than work, as
// real-time threads wait for their next event: busy, they would keep the
// writer off their CPUs for the whole case, which measures the scheduler
// rather than the lock.
// Every operation's wait is timed; reports the figures of contention_case.h
// (report_figures), the shares measured within the service threads.
#include "contention_case.h"
#include "peer_locks.h"

#include <thread>

namespace {

using namespace dll_bench;

enum Role { kReader = 0, kWriter = 1 };
enum class RealTime { kNone, kWriter, kReaders };

using std::chrono::microseconds;
using std::chrono::milliseconds;

template <typename Lock>
void serve(Guarded<Lock> &guarded, ThreadFigures &mine, Xorshift &random, bool real_time, const ThreadTeam &team) {
    while (!team.stopping()) {
        mine.read(guarded, microseconds(random.between(1, 20)));
        const microseconds gap(random.between(5, 50));
        if (real_time) {
            std::this_thread::sleep_for(gap);
        } else {
            work_for(gap);
        }
    }
}

template <typename Lock>
void update_now_and_then(Guarded<Lock> &guarded, ThreadFigures &mine, Xorshift &random, const ThreadTeam &team) {
    while (!team.stopping()) {
        std::this_thread::sleep_for(milliseconds(random.between(10, 100)));
        mine.write(guarded, microseconds(random.between(1, 20)));
    }
}

template <typename Lock, RealTime real_time>
void service_load(benchmark::State &state) {
    std::vector<int> roles(static_cast<std::size_t>(state.range(0)), kReader);
    roles.push_back(kWriter);
    const int readers_priority = real_time == RealTime::kReaders ? kFifoPriority : 0;
    const int writer_priority = real_time == RealTime::kWriter ? kFifoPriority : 0;
    const CaseShape shape{static_cast<int>(state.range(1)), roles, {readers_priority, writer_priority}};
    run_case<Lock>(state, shape, [](Guarded<Lock> &guarded, ThreadFigures &mine, std::size_t index, const ThreadTeam &team) {
        Xorshift random(index + 1);
        if (mine.role == kWriter) {
            update_now_and_then(guarded, mine, random, team);
        } else {
            serve(guarded, mine, random, real_time == RealTime::kReaders, team);
        }
    });
}

template <typename Lock, RealTime real_time>
void register_service_load(const char *name) {
    auto *bench = register_case(std::string(name) + "/" + Lock::name, service_load<Lock, real_time>, {"readers", "cpus"});
    for (const int64_t readers : {8, 64}) {
        for (const int64_t cpus : cpu_counts()) bench->Args({readers, cpus});
    }
}

template <typename Lock>
void register_every_scheduling() {
    register_service_load<Lock, RealTime::kNone>("service_load");
    register_service_load<Lock, RealTime::kWriter>("fifo_writer");
    register_service_load<Lock, RealTime::kReaders>("fifo_readers");
}

const bool registered = [] {
    register_every_scheduling<RecordLock>();
    register_every_scheduling<GlibcRwlock>();
    return true;
}();

}  // namespace
