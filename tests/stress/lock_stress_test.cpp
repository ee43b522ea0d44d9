// The record lock under load: 16 threads on one record at several write
// ratios, 64 threads crowded onto one or two CPUs, many records at once,
// and the same loads against planted faults (overlaps, and a lost wake-up
// that the watchdog must report), which the harness must catch to show
// that it can.
#include "lock_state.h"
#include "lock_stress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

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
};

void PrintTo(const Load &load, std::ostream *out) { *out << load.name; }

StressConfig config(const Load &load) {
    return {load.threads, load.ops_per_thread, load.write_percent, kStallLimit, load.cpus};
}

// Threads well beyond the CPUs: a woken waiter often waits for a CPU
// before it runs, so wake-ups race with new arrivals.
constexpr Load kCrowded[] = {
    {"Threads64On2CpusWrites10Percent", 64, 2, DLL_STRESS_CROWDED_OPS_PER_THREAD, 10},
    {"Threads64On2CpusWrites50Percent", 64, 2, DLL_STRESS_CROWDED_OPS_PER_THREAD, 50},
    {"Threads64On1CpuWrites10Percent", 64, 1, DLL_STRESS_CROWDED_OPS_PER_THREAD, 10},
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

TEST_P(PlantedFaultStress, IsCaught) {
    const auto &[fault, load] = GetParam();
    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);
    const auto result = LockStress(fault.ops, config(load)).run(obj);
    EXPECT_GT(result.violations, 0);
}

INSTANTIATE_TEST_SUITE_P(Fault, PlantedFaultStress,
                         testing::Combine(testing::ValuesIn(kPlantedFaults), testing::ValuesIn(kFaultLoads)),
                         [](const testing::TestParamInfo<std::tuple<PlantedFault, Load>> &info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// A planted lost wake-up: the write side's release clears the mark but
// wakes nobody, so the threads asleep behind the writer sleep for good. The
// watchdog must end the run with its report rather than let it hang.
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

}  // namespace
