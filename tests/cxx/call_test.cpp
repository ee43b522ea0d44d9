// Typed calls through dll::call and read_guard::fn: arguments and result pass
// through, the read side is held exactly for the call's duration, even when
// the function throws, and no code of the plugin runs, nor is its address
// handed out, while the record is not opened.
#include "dll_obj.hpp"
#include "fixtures.h"
#include "lock_state.h"
#include "thread_probe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <stdexcept>

namespace {

using dll_test::lock_state;

// probe_forward(observe, value) returns observe(value); probe_notify(observe,
// value) calls observe(value).
constexpr const char *kProbe = "libfix_probe.so";
enum : std::size_t { kForward, kNotify };
using Forward = int(int (*)(int), int);
using Notify = void(void (*)(int), int);

dll::record probe{kProbe, "probe_forward", "probe_notify"};
dll_test::LockState seen_inside;

int note_lock_state(int value) {
    seen_inside = lock_state(*probe.get());
    return value * 2;
}

int fail(int) { throw std::runtime_error("plugin failure"); }

// The plugin ran when these moved: how often, and with which value last.
int runs = 0;
int last_value = 0;

int count_forwarded(int value) {
    ++runs;
    last_value = value;
    return value + 1;
}

void count_notified(int value) {
    ++runs;
    last_value = value;
}

class CxxCall : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dll::load(probe)); }
};

TEST_F(CxxCall, HoldsTheReadSideForTheCallOnly) {
    EXPECT_EQ((dll::call<kForward, Forward>(probe, &note_lock_state, 21)), 42);
    EXPECT_EQ(seen_inside.readers, 1u);
    EXPECT_EQ(seen_inside.writer, 0u);
    EXPECT_EQ(lock_state(*probe.get()).readers, 0u);
}

TEST_F(CxxCall, ThrowingFunctionGivesTheReadSideBack) {
    EXPECT_THROW((void)(dll::call<kForward, Forward>(probe, &fail, 1)), std::runtime_error);
    EXPECT_EQ(lock_state(*probe.get()).readers, 0u);
}

TEST_F(CxxCall, WaitsForTheWriter) {
    std::unique_lock writing(probe);
    std::optional<int> result;
    dll_test::ProbedThread caller([&] { result = dll::call<kForward, Forward>(probe, &note_lock_state, 5); });
    ASSERT_TRUE(caller.wait_asleep());
    writing.unlock();
    ASSERT_TRUE(caller.wait_done());
    EXPECT_EQ(result, 10);
}

// The call tests whether the record is opened under the read side it calls
// under: a call that found the record opened and then waited for a writer
// that unloads it runs nothing.
TEST_F(CxxCall, UnloadWhileTheCallWaitsRunsNothing) {
    std::unique_lock writing(probe);
    std::optional<int> result = -1;
    dll_test::ProbedThread caller([&] { result = dll::call<kForward, Forward>(probe, &count_forwarded, 5); });
    ASSERT_TRUE(caller.wait_asleep());
    ASSERT_FALSE(dll::unload(writing));
    writing.unlock();
    ASSERT_TRUE(caller.wait_done());
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(runs, 0);
}

// A record in each state its loads and unloads leave it in. Both kinds of
// call run the plugin, and fn gives the object's own addresses, exactly
// while the record is opened; otherwise the calls come back empty (false for
// a function returning void) without running it, and fn gives null.
struct State {
    const char *name;
    const char *lib_name;
    void (*reach)(dll::record<2> &rec);
    bool opened;
};

void unload(dll::record<2> &rec) {
    std::unique_lock writing(rec);
    EXPECT_FALSE(dll::unload(writing));
}

const State kStates[] = {
    {"never loaded", kProbe, [](dll::record<2> &) {}, false},
    {"its file missing", dll_test::kMissing,
     [](dll::record<2> &rec) { EXPECT_EQ(dll::load(rec), dll::errc::open); }, false},
    {"loaded", kProbe, [](dll::record<2> &rec) { EXPECT_FALSE(dll::load(rec)); }, true},
    {"unloaded", kProbe,
     [](dll::record<2> &rec) {
         EXPECT_FALSE(dll::load(rec));
         unload(rec);
     },
     false},
    {"loaded again", kProbe,
     [](dll::record<2> &rec) {
         EXPECT_FALSE(dll::load(rec));
         unload(rec);
         EXPECT_FALSE(dll::load(rec));
     },
     true},
};

TEST(CxxCallStates, RunThePluginOnlyWhileTheRecordIsOpened) {
    for (const State &state : kStates) {
        SCOPED_TRACE(state.name);
        dll::record<2> rec{state.lib_name, "probe_forward", "probe_notify"};
        state.reach(rec);
        runs = 0;
        last_value = 0;

        const std::optional<int> forwarded = dll::call<kForward, Forward>(rec, &count_forwarded, 7);
        EXPECT_EQ(forwarded, state.opened ? std::optional<int>(8) : std::nullopt);
        EXPECT_EQ(runs, state.opened ? 1 : 0);
        EXPECT_EQ((dll::call<kNotify, Notify>(rec, &count_notified, 9)), state.opened);
        EXPECT_EQ(runs, state.opened ? 2 : 0);
        EXPECT_EQ(last_value, state.opened ? 9 : 0);

        const dll::read_guard held(rec);
        EXPECT_EQ(held.opened(), state.opened);
        void *const forward = reinterpret_cast<void *>(held.fn<kForward, Forward>());
        void *const notify = reinterpret_cast<void *>(held.fn<kNotify, Notify>());
        if (state.opened) {
            EXPECT_EQ(forward, dlsym(rec.get()->handle, "probe_forward"));
            EXPECT_EQ(notify, dlsym(rec.get()->handle, "probe_notify"));
        } else {
            EXPECT_EQ(forward, nullptr);
            EXPECT_EQ(notify, nullptr);
        }
    }
}

// The object stays mapped after an unload: an address the caller copied
// while the record was opened still runs, though no guard hands it out.
TEST(CxxReadGuard, CopiedAddressOutlivesTheUnloadButIsNotHandedOut) {
    dll::record<2> rec{kProbe, "probe_forward", "probe_notify"};
    ASSERT_FALSE(dll::load(rec));
    Forward *copied = nullptr;
    {
        const dll::read_guard held(rec);
        copied = held.fn<kForward, Forward>();
    }
    ASSERT_NE(copied, nullptr);
    unload(rec);
    {
        const dll::read_guard held(rec);
        EXPECT_EQ((held.fn<kForward, Forward>()), nullptr);
    }
    EXPECT_EQ(copied(&count_forwarded, 4), 5);
    EXPECT_EQ(runs, 1);
}

}  // namespace
