// A record's lock through the standard guards and through read_guard: each
// holds the side it names, seen in the lock's state and in who must wait.
#include "dll_obj.hpp"
#include "lock_state.h"
#include "thread_probe.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace {

using dll_test::lock_state;
using dll_test::ProbedThread;

// No test here loads the record: its lock works without an opened library. GoogleTest builds a new
// fixture for each test, so each starts with a free lock.
class CxxRecordLock : public testing::Test {
protected:
    dll::record<1> rec{"libplugin.so", "plugin_count"};
    // Must stay declared after rec, because members are initialised in declaration order.
    dll_obj &obj = *rec.get();
};

TEST_F(CxxRecordLock, SharedLockHoldsTheReadSide) {
    {
        std::shared_lock reading(rec);
        EXPECT_EQ(lock_state(obj).readers, 1u);
        ProbedThread second_reader([&] { std::shared_lock also_reading(rec); });
        ASSERT_TRUE(second_reader.wait_done());  // readers share
        ProbedThread writer([&] { std::unique_lock writing(rec); });
        ASSERT_TRUE(writer.wait_asleep());
        // Released by hand while the guard is still in scope; the shared_lock then owns nothing,
        // and its destructor does not unlock a second time.
        reading.unlock();
        ASSERT_TRUE(writer.wait_done());
    }
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
}

TEST_F(CxxRecordLock, UniqueLockHoldsTheWriteSide) {
    std::unique_lock writing(rec);
    EXPECT_EQ(lock_state(obj).writer, 1u);
    ProbedThread reader([&] { const dll::read_guard held(rec); });
    ASSERT_TRUE(reader.wait_asleep());
    writing.unlock();
    ASSERT_TRUE(reader.wait_done());
    EXPECT_EQ(lock_state(obj).writer, 0u);
    EXPECT_EQ(lock_state(obj).readers, 0u);
}

TEST_F(CxxRecordLock, ReadGuardHoldsTheReadSideWhileItLives) {
    // read_guard can be neither copied nor moved, so the optional builds it in place; reset() then
    // ends its life at a chosen point without a nested scope.
    std::optional<dll::read_guard<1>> held(std::in_place, rec);
    EXPECT_EQ(lock_state(obj).readers, 1u);
    ProbedThread writer([&] { std::unique_lock writing(rec); });
    ASSERT_TRUE(writer.wait_asleep());
    EXPECT_EQ(lock_state(obj).writer, 1u);  // marked, waiting for the guard
    held.reset();
    ASSERT_TRUE(writer.wait_done());
    EXPECT_EQ(lock_state(obj).readers, 0u);
}

}  // namespace
