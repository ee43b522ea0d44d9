// Which CPUs a test's threads share, so that they outnumber the CPUs as the
// field's threads do on one or two cores.
#pragma once

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace dll_test {

// `count` of the CPUs the process may run on (all of them if it may run on
// fewer), for threads to share so that they outnumber the CPUs. Which ones
// depends on the process id, so that crowded tests running side by side
// under ctest do not all pile onto the same CPUs.
inline cpu_set_t some_cpus(int count) {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    const std::size_t first = static_cast<std::size_t>(getpid()) % cpus.size();
    for (std::size_t i = 0; i < cpus.size() && CPU_COUNT(&chosen) < count; ++i) {
        CPU_SET(cpus[(first + i) % cpus.size()], &chosen);
    }
    return chosen;
}

// The calling thread pinned to `count` of the CPUs it may run on (some_cpus),
// for as long as the object lives; threads started before keep their CPUs.
// pinned() says whether it had that many.
class PinnedToCpus {
public:
    explicit PinnedToCpus(int count) {
        EXPECT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
        const cpu_set_t some = some_cpus(count);
        pinned_ = CPU_COUNT(&some) == count && sched_setaffinity(0, sizeof some, &some) == 0;
    }
    ~PinnedToCpus() { sched_setaffinity(0, sizeof before_, &before_); }
    PinnedToCpus(const PinnedToCpus &) = delete;
    PinnedToCpus &operator=(const PinnedToCpus &) = delete;

    bool pinned() const { return pinned_; }

private:
    cpu_set_t before_{};
    bool pinned_ = false;
};

}  // namespace dll_test
