// Writers that never pause among readers that never think: 2 or 8 writers
// and 8 or 64 readers on 1, 2 or all CPUs, each taking its side of the lock
// over and over with nothing in between. A lock that prefers writers may
// keep the readers out for as long as the writers go on; one that lets them
// take turns keeps every wait short. Every operation's wait is timed;
// reports the figures of contention_case.h (report_figures), the shares
// measured within the readers and within the writers.
#include "contention_case.h"
#include "peer_locks.h"

namespace {

using namespace dll_bench;

enum Role { kReader = 0, kWriter = 1 };

template <typename Lock>
void dedicated_writers(benchmark::State &state) {
    std::vector<int> roles(static_cast<std::size_t>(state.range(0)), kReader);
    roles.insert(roles.end(), static_cast<std::size_t>(state.range(1)), kWriter);
    const CaseShape shape{static_cast<int>(state.range(2)), roles};
    run_case<Lock>(state, shape, [](Guarded<Lock> &guarded, ThreadFigures &mine, std::size_t, const ThreadTeam &team) {
        while (!team.stopping()) {
            if (mine.role == kWriter) {
                mine.write(guarded);
            } else {
                mine.read(guarded);
            }
        }
    });
}

template <typename Lock>
void register_dedicated_writers() {
    auto *bench = register_case(std::string("dedicated_writers/") + Lock::name, dedicated_writers<Lock>,
                                {"readers", "writers", "cpus"});
    for (const int64_t writers : {2, 8}) {
        for (const int64_t readers : {8, 64}) {
            for (const int64_t cpus : cpu_counts()) bench->Args({readers, writers, cpus});
        }
    }
}

const bool registered = [] {
    register_dedicated_writers<RecordLock>();
    register_dedicated_writers<GlibcRwlock>();
    return true;
}();

}  // namespace
