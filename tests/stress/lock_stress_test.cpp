// The record lock under load: 16 threads on one record at several write
// ratios, 64 threads crowded onto one or two CPUs, many records at once,
// and the same loads against planted faults (overlaps, and a lost wake-up
// that the watchdog must report), which the harness must catch to show
// that it can; and a thread that never takes the lock, which must still get
// the processor while 64 threads hammer it on one CPU. The fast lane runs a
// short crowded load (Quick/) and the planted faults, each of which ends at
// the first overlap or stall it causes; the rest runs in the slow lane.
#include "lock_state.h"
#include "lock_stress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sched.h>

namespace {

using dll_test::lock_clock_us;
using dll_test::LockOps;
using dll_test::LockStress;
using dll_test::StressConfig;

constexpr std::chrono::seconds kStallLimit{20};

// A load on the lock: how many threads, sharing how many CPUs (0: all),
// how much work each and how much of it writing.
struct Load {
    const char *name;
    int threads;
    int cpus;
    int ops_per_thread;
    int write_percent;
    int busy_writers = 0;  // of the threads, how many only write, never pausing
};

void PrintTo(const Load &load, std::ostream *out) { *out << load.name; }

StressConfig config(const Load &load) {
    StressConfig config{load.threads, load.ops_per_thread, load.write_percent, kStallLimit, load.cpus};
    config.busy_writers = load.busy_writers;
    return config;
}

// Threads well beyond the CPUs: a woken waiter often waits for a CPU
// before it runs, so wake-ups race with new arrivals.
constexpr Load kCrowded[] = {
    {"Threads64On2CpusWrites10Percent", 64, 2, DLL_STRESS_CROWDED_OPS_PER_THREAD, 10},
    {"Threads64On2CpusWrites50Percent", 64, 2, DLL_STRESS_CROWDED_OPS_PER_THREAD, 50},
    {"Threads64On1CpuWrites10Percent", 64, 1, DLL_STRESS_CROWDED_OPS_PER_THREAD, 10},
    {"Threads256On2CpusWrites10Percent", 256, 2, DLL_STRESS_CROWDED_OPS_PER_THREAD / 4, 10},
    {"Threads256On1CpuWrites1Percent", 256, 1, DLL_STRESS_CROWDED_OPS_PER_THREAD / 4, 1},
    {"BusyWriters8Readers64On2Cpus", 72, 2, DLL_STRESS_CROWDED_OPS_PER_THREAD / 2, 0, 8},
    {"BusyWriters2Readers64On1Cpu", 66, 1, DLL_STRESS_CROWDED_OPS_PER_THREAD / 2, 0, 2},
};

class LibraryLockStress : public testing::TestWithParam<Load> {};

TEST_P(LibraryLockStress, NoOverlapAndNoHang) {
    const Load &load = GetParam();
    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);
    const auto result = LockStress(dll_test::kLibraryLock, config(load)).run(obj);

    EXPECT_EQ(result.violations, 0);
    EXPECT_EQ(result.reads + result.writes, long{load.threads} * load.ops_per_thread);
    EXPECT_GT(result.writes, 0);
    EXPECT_EQ(dll_test::lock_state(obj).readers, 0u);
    EXPECT_EQ(dll_test::lock_state(obj).writer, 0u);
}

std::string load_name(const testing::TestParamInfo<Load> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(WritePercent, LibraryLockStress,
                         testing::Values(Load{"Writes1Percent", 16, 0, DLL_STRESS_OPS_PER_THREAD, 1},
                                         Load{"Writes10Percent", 16, 0, DLL_STRESS_OPS_PER_THREAD, 10},
                                         Load{"Writes50Percent", 16, 0, DLL_STRESS_OPS_PER_THREAD, 50}),
                         load_name);

INSTANTIATE_TEST_SUITE_P(Crowded, LibraryLockStress, testing::ValuesIn(kCrowded), load_name);

// The fast lane's loads, one of each kind above, short: a fraction of a
// second each. Crowded, half of it writing, so that wake-ups race with
// arrivals from the start; 256 threads; writers that never pause.
constexpr int kQuickOpsPerThread = 2000;
INSTANTIATE_TEST_SUITE_P(Quick, LibraryLockStress,
                         testing::Values(Load{"Threads64On2CpusWrites50Percent", 64, 2, kQuickOpsPerThread, 50},
                                         Load{"Threads256On2CpusWrites10Percent", 256, 2, kQuickOpsPerThread / 4, 10},
                                         Load{"BusyWriters8Readers64On2Cpus", 72, 2, kQuickOpsPerThread, 0, 8}),
                         load_name);

// More records than the lock's table of sleepers has slots (64), so that
// records share slots, and with them the slot's hand-over: each record
// under a load of its own, writers on every one, all crowded onto two CPUs.
TEST(RecordsSharingSleeperSlots, NoOverlapAndNoHang) {
    constexpr int kRecords = 96;
    const StressConfig load{3, DLL_STRESS_CROWDED_OPS_PER_THREAD / 8, 50, kStallLimit, 2};
    std::vector<dll_obj> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) records.push_back(DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr));
    std::vector<dll_test::StressResult> results(kRecords);
    {
        std::vector<std::jthread> runs;
        for (int i = 0; i < kRecords; ++i) {
            runs.emplace_back([&, i] { results[i] = LockStress(dll_test::kLibraryLock, load).run(records[i]); });
        }
    }
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(results[i].violations, 0) << "record " << i;
        EXPECT_EQ(results[i].reads + results[i].writes, long{load.threads} * load.ops_per_thread) << "record " << i;
        EXPECT_EQ(dll_test::lock_state(records[i]).writer, 0u) << "record " << i;
    }
}

// Planted faults, built only into this test: one side of the lock skips the
// exclusion altogether.
int32_t skip_lock(dll_obj *) noexcept { return 0; }

struct PlantedFault {
    const char *name;
    LockOps ops;
};

void PrintTo(const PlantedFault &fault, std::ostream *out) { *out << fault.name; }

const PlantedFault kPlantedFaults[] = {
    {"ReadersSkipTheLock", {skip_lock, skip_lock, dll_wlock, dll_unwlock}},
    {"WritersSkipTheLock", {dll_rlock, dll_unrlock, skip_lock, skip_lock}},
};

const Load kFaultLoads[] = {
    {"Threads16", 16, 0, DLL_STRESS_OPS_PER_THREAD, 50},
    {"Threads64On2Cpus", 64, 2, DLL_STRESS_CROWDED_OPS_PER_THREAD, 50},
};

class PlantedFaultStress : public testing::TestWithParam<std::tuple<PlantedFault, Load>> {};

// The run ends at the first overlap: that one shows the harness catches the
// fault, and the rest of the load would only repeat it.
TEST_P(PlantedFaultStress, IsCaught) {
    const auto &[fault, load] = GetParam();
    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);
    StressConfig until_caught = config(load);
    until_caught.stop_at_first_violation = true;
    const auto result = LockStress(fault.ops, until_caught).run(obj);
    EXPECT_GT(result.violations, 0);
}

INSTANTIATE_TEST_SUITE_P(Fault, PlantedFaultStress,
                         testing::Combine(testing::ValuesIn(kPlantedFaults), testing::ValuesIn(kFaultLoads)),
                         [](const testing::TestParamInfo<std::tuple<PlantedFault, Load>> &info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// A planted lost wake-up: the write side's release clears the mark but
// wakes nobody, so the threads asleep behind the writer sleep for good. The
// watchdog must end the run with its report rather than let it hang, which
// it does once the run has made no progress for its stall limit (2 s).
int32_t unwlock_waking_nobody(dll_obj *obj) noexcept {
    dll::LockWord(*obj).clear_writer();
    return 0;
}

// Runs a crowded load to its end, which only a hang keeps it from.
void run_crowded(const LockOps &ops) {
    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);
    LockStress(ops, {64, DLL_STRESS_CROWDED_OPS_PER_THREAD, 50, std::chrono::seconds(2), 2}).run(obj);
    std::exit(0);
}

TEST(LostWakeUpStress, WatchdogEndsTheRun) {
    const LockOps ops{dll_rlock, dll_unrlock, dll_wlock, unwlock_waking_nobody};
    EXPECT_EXIT(run_crowded(ops), testing::ExitedWithCode(1), "lock stress: no progress");
}

// The bystander: a thread that never takes the lock. It creates 64 workers
// that hammer one record's lock at 10 % writes with no pause, each starting
// at once (no gate), so that the load is already on while it creates the
// rest, all on one CPU; then it sleeps 10 ms at a time, 200 times. After each
// creation and each sleep it looks at the clock, and no look may come more
// than a second after the one before: the processor is shared, so a thread
// that needs it for a moment must get it within far less. That second is
// the requirement itself, not a guess at a duration; nothing else here
// depends on timing. A bystander kept off the processor longer cannot say
// so until it runs again, so the workers watch its last look and stop once
// it is a second old: the bystander then gets the processor back and the
// case ends with the gap measured, instead of running on for minutes.
//
// Under qemu-ppc a lock whose woken threads lost every race to the releasing
// thread kept the bystander runnable, without the processor, for 18-90 s
// (docs/testing.md, "A thread kept off the processor under qemu-ppc").
constexpr std::chrono::seconds kBystanderBound{1};
constexpr int kBystanderSleeps = 200;

// The workers' load: how many, how many of them only write, and how much
// the others write.
struct BystanderCase {
    const char *name;
    int workers;
    int busy_writers;
    uint32_t write_percent;
};

void PrintTo(const BystanderCase &load, std::ostream *out) { *out << load.name; }

struct BystanderLoad {
    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);
    std::atomic<uint32_t> last_look_us{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> workers_saw_the_bound_pass{false};
    std::atomic<long> reads{0}, writes{0};
};

// Whether the bystander's last look is older than the bound. The look is
// read before the clock and again after it: a worker kept off the processor
// in between would otherwise judge a look the bystander has since renewed.
bool look_is_stale(const BystanderLoad &load, uint32_t bound_us) {
    const uint32_t last = load.last_look_us.load();
    const auto age = static_cast<int32_t>(lock_clock_us() - last);
    return age > static_cast<int32_t>(bound_us) && load.last_look_us.load() == last;
}

void hammer(BystanderLoad &load, uint32_t seed, uint32_t write_percent) {
    constexpr uint32_t bound_us = std::chrono::microseconds(kBystanderBound).count();
    uint32_t state = 2463534242u ^ (seed * 2654435761u);
    long reads = 0, writes = 0;
    for (uint32_t op = 1; !load.stop.load(std::memory_order_relaxed); ++op) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (state % 100 < write_percent) {
            dll_wlock(&load.obj);
            dll_unwlock(&load.obj);
            ++writes;
        } else {
            dll_rlock(&load.obj);
            dll_unrlock(&load.obj);
            ++reads;
        }
        if (op % 1024 == 0 && look_is_stale(load, bound_us)) {
            load.workers_saw_the_bound_pass.store(true);
            load.stop.store(true);
        }
    }
    load.reads.fetch_add(reads);
    load.writes.fetch_add(writes);
}

// The calling thread's time waiting for a processor so far, as the kernel
// counts it (schedstat's second field), in seconds; -1 where it cannot say.
double run_queue_wait_s() {
    std::FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file == nullptr) return -1;
    unsigned long long ran = 0, waited = 0;
    const bool read = std::fscanf(file, "%llu %llu", &ran, &waited) == 2;
    std::fclose(file);
    return read ? static_cast<double>(waited) * 1e-9 : -1;
}

class LockBystander : public testing::TestWithParam<BystanderCase> {};

TEST_P(LockBystander, GetsTheCpuWhileThreadsHammerOneRecord) {
    const BystanderCase &kind = GetParam();
    // Pinned before the workers exist, so that they share the one CPU with
    // the bystander (a thread starts with its creator's CPUs).
    const cpu_set_t cpu = dll_test::some_cpus(1);
    ASSERT_EQ(sched_setaffinity(0, sizeof cpu, &cpu), 0);

    BystanderLoad load;
    uint32_t worst_us = 0;
    std::string worst_where = "nowhere";
    const auto look = [&](const std::string &where) {
        const uint32_t now = lock_clock_us();
        if (now - load.last_look_us.load() > worst_us) {
            worst_us = now - load.last_look_us.load();
            worst_where = where;
        }
        load.last_look_us.store(now);
    };

    load.last_look_us.store(lock_clock_us());
    std::vector<std::thread> workers;
    for (int t = 0; t < kind.workers && !load.stop.load(); ++t) {
        const uint32_t write_percent = t < kind.busy_writers ? 100 : kind.write_percent;
        workers.emplace_back(hammer, std::ref(load), static_cast<uint32_t>(t), write_percent);
        look("after creating worker " + std::to_string(t + 1));
    }
    for (int i = 0; i < kBystanderSleeps && !load.stop.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        look("after sleep " + std::to_string(i + 1));
    }
    load.stop.store(true);
    look("once the load stopped");
    const double waited_s = run_queue_wait_s();
    for (auto &worker : workers) worker.join();

    std::printf("the bystander's longest gap between looks: %.3f s (%s)\n", static_cast<double>(worst_us) * 1e-6,
                worst_where.c_str());
    EXPECT_LE(worst_us, std::chrono::microseconds(kBystanderBound).count())
        << "the bystander looked " << static_cast<double>(worst_us) * 1e-6 << " s after its previous look ("
        << worst_where << "), with " << workers.size() << " of " << kind.workers
        << " workers created; it waited " << waited_s << " s in all for the processor (the workers stop at a "
        << "second, so a gap reads about that long however long it would have lasted)";
    EXPECT_FALSE(load.workers_saw_the_bound_pass.load()) << "the workers saw the bystander's last look go stale";
    EXPECT_EQ(static_cast<int>(workers.size()), kind.workers);
    EXPECT_GT(load.reads.load(), 0);
    EXPECT_GT(load.writes.load(), 0);
    EXPECT_EQ(dll_test::lock_state(load.obj).readers, 0u);
    EXPECT_EQ(dll_test::lock_state(load.obj).writer, 0u);
}

INSTANTIATE_TEST_SUITE_P(Load, LockBystander,
                         testing::Values(BystanderCase{"Threads64Writes10Percent", 64, 0, 10},
                                         BystanderCase{"Threads256Writes10Percent", 256, 0, 10},
                                         BystanderCase{"BusyWriters8Readers64", 72, 8, 0}),
                         [](const testing::TestParamInfo<BystanderCase> &info) { return info.param.name; });

}  // namespace
