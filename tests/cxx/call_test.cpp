// Typed calls through dll::call: arguments and result pass through, and the
// read side is held exactly for the call's duration, even when the function
// throws.
#include "dll_obj.hpp"
#include "lock_state.h"
#include "thread_probe.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace {

using dll_test::lock_state;

// probe_forward(observe, value) returns observe(value).
constexpr const char *kProbe = "libfix_probe.so";
using Forward = int(int (*)(int), int);

dll::record probe{kProbe, "probe_forward"};
dll_test::LockState seen_inside;

int note_lock_state(int value) {
    seen_inside = lock_state(*probe.get());
    return value * 2;
}

int fail(int) { throw std::runtime_error("plugin failure"); }

class CxxCall : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dll::load(probe)); }
};

TEST_F(CxxCall, HoldsTheReadSideForTheCallOnly) {
    EXPECT_EQ((dll::call<0, Forward>(probe, &note_lock_state, 21)), 42);
    EXPECT_EQ(seen_inside.readers, 1u);
    EXPECT_EQ(seen_inside.writer, 0u);
    EXPECT_EQ(lock_state(*probe.get()).readers, 0u);
}

TEST_F(CxxCall, ThrowingFunctionGivesTheReadSideBack) {
    EXPECT_THROW((dll::call<0, Forward>(probe, &fail, 1)), std::runtime_error);
    EXPECT_EQ(lock_state(*probe.get()).readers, 0u);
}

TEST_F(CxxCall, WaitsForTheWriter) {
    std::unique_lock writing(probe);
    int result = 0;
    dll_test::ProbedThread caller([&] { result = dll::call<0, Forward>(probe, &note_lock_state, 5); });
    ASSERT_TRUE(caller.wait_asleep());
    writing.unlock();
    ASSERT_TRUE(caller.wait_done());
    EXPECT_EQ(result, 10);
}

// A record never loaded has no address to call through: the call ends the
// process with a message naming the function and the library, instead of
// jumping through a null address.
TEST(CxxCallDeathTest, NeverLoadedRecordEndsWithAMessage) {
    dll::record<1> never_loaded{kProbe, "probe_forward"};
    EXPECT_DEATH((dll::call<0, Forward>(never_loaded, &note_lock_state, 1)),
                 "dll::call: probe_forward of libfix_probe.so was never resolved");
}

// A guard's addresses are those of the last load: null before the first,
// kept (and callable, the object staying mapped) after an unload.
TEST(CxxReadGuard, AddressesFollowTheLoads) {
    dll::record<1> rec{kProbe, "probe_forward"};
    {
        const dll::read_guard held(rec);
        EXPECT_FALSE(held.opened());
        EXPECT_EQ((held.fn<0, Forward>()), nullptr);
    }
    ASSERT_FALSE(dll::load(rec));
    {
        std::unique_lock writing(rec);
        ASSERT_FALSE(dll::unload(writing));
    }
    const dll::read_guard held(rec);
    EXPECT_FALSE(held.opened());
    ASSERT_NE((held.fn<0, Forward>()), nullptr);
    EXPECT_EQ((held.fn<0, Forward>()(&note_lock_state, 4)), 8);
}

}  // namespace
