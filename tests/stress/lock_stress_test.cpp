// The record lock under load: 16 threads on one record at several write
// ratios, and the same load against planted faults, which the harness must
// catch to show that it can.
#include "lock_state.h"
#include "lock_stress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using dll_test::LockOps;
using dll_test::LockStress;
using dll_test::StressConfig;

constexpr int kThreads = 16;
constexpr std::chrono::seconds kStallLimit{20};

StressConfig config(int write_percent) {
    return {kThreads, DLL_STRESS_OPS_PER_THREAD, write_percent, kStallLimit};
}

class LibraryLockStress : public testing::TestWithParam<int> {};

TEST_P(LibraryLockStress, NoOverlapAndNoHang) {
    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);
    const auto result = LockStress(dll_test::kLibraryLock, config(GetParam())).run(obj);

    EXPECT_EQ(result.violations, 0);
    EXPECT_EQ(result.reads + result.writes, long{kThreads} * DLL_STRESS_OPS_PER_THREAD);
    EXPECT_GT(result.writes, 0);
    EXPECT_EQ(dll_test::lock_state(obj).readers, 0u);
    EXPECT_EQ(dll_test::lock_state(obj).writer, 0u);
}

INSTANTIATE_TEST_SUITE_P(WritePercent, LibraryLockStress, testing::Values(1, 10, 50),
                         [](const testing::TestParamInfo<int> &info) {
                             return "Writes" + std::to_string(info.param) + "Percent";
                         });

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

class PlantedFaultStress : public testing::TestWithParam<PlantedFault> {};

TEST_P(PlantedFaultStress, IsCaught) {
    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);
    const auto result = LockStress(GetParam().ops, config(50)).run(obj);
    EXPECT_GT(result.violations, 0);
}

INSTANTIATE_TEST_SUITE_P(Fault, PlantedFaultStress, testing::ValuesIn(kPlantedFaults),
                         [](const testing::TestParamInfo<PlantedFault> &info) { return info.param.name; });

}  // namespace
