// Loading and unloading one record.
#include "fixtures.h"
#include "internal_state.h"
#include "lock_state.h"
#include "stdout_capture.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using dll_test::TestRecord;

TestRecord alpha() {
    return TestRecord(dll_test::fixture_path(dll_test::kAlpha), {"alpha_one", "alpha_two", "alpha_three"});
}

TEST(Load, ResolvesEveryFunction) {
    TestRecord rec(dll_test::fixture_path(dll_test::kAlpha), {"alpha_three", "alpha_one", "alpha_two"});
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_NE(rec->handle, nullptr);
    EXPECT_EQ(rec.function(1)(), 3);
    EXPECT_EQ(rec.function(2)(), 1);
    EXPECT_EQ(rec.function(3)(), 2);
    EXPECT_EQ(rec.addrs[0], DLL_ADDR_HEAD);
    EXPECT_EQ(rec.addrs[4], DLL_ADDR_TAIL);
    EXPECT_EQ(dll_test::lock_state(rec.obj).writer, 0u);
    EXPECT_EQ(dll_test::lock_state(rec.obj).readers, 0u);
}

TEST(Load, NullRecord) {
    EXPECT_EQ(dll_load_obj(nullptr), DLL_ERR_NULL_ARG);
    EXPECT_EQ(dll_unload_obj(nullptr), DLL_ERR_NULL_ARG);
}

TEST(Load, StateErrorsLeaveTheRecordAlone) {
    TestRecord rec = alpha();
    EXPECT_EQ(dll_unload_obj(rec.get()), DLL_ERR_STATE);
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    void *const handle = rec->handle;
    rec.addrs[1] = nullptr;  // a second load would write it again
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_STATE);
    EXPECT_EQ(rec->handle, handle);
    EXPECT_EQ(rec.addrs[1], nullptr);
}

TEST(Load, UnloadKeepsAddressesAndMapping) {
    TestRecord rec = alpha();
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    ASSERT_EQ(dll_wlock(rec.get()), 0);
    EXPECT_EQ(dll_unload_obj(rec.get()), 0);
    ASSERT_EQ(dll_unwlock(rec.get()), 0);
    EXPECT_EQ(rec->handle, nullptr);
    // The object stays mapped: the old addresses still work.
    EXPECT_EQ(rec.function(2)(), 2);
}

TEST(Load, ReloadResolvesAfresh) {
    TestRecord rec = alpha();
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    void *const first = rec.addrs[3];
    dll_wlock(rec.get());
    ASSERT_EQ(dll_unload_obj(rec.get()), 0);
    dll_unwlock(rec.get());
    rec.addrs[3] = nullptr;
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec.addrs[3], first);
    EXPECT_NE(rec->handle, nullptr);
}

TEST(Load, OpenFailureLeavesRecordNotOpened) {
    TestRecord rec(dll_test::fixture_path(dll_test::kMissing), {"anything"});
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_OPEN);
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(rec.addrs[1], nullptr);
    EXPECT_EQ(dll_test::lock_state(rec.obj).writer, 0u);
    // The record can be tried again.
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_OPEN);
}

// Every undefined symbol is bound at the open: an object calling a function
// that no object defines fails to open, before any of its functions is
// looked up (lazy binding would open it and fail only at the call).
TEST(Load, OpenBindsEverySymbolAtOnce) {
    TestRecord rec(dll_test::kUnbound, {"unbound_caller"});
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_OPEN);
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(rec.addrs[1], nullptr);
}

TEST(Load, BareNameFoundThroughLoaderSearchPath) {
    TestRecord rec(dll_test::kBeta, {"beta_value"});
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec.function(1)(), 42);
}

TEST(Load, VerboseTracesEveryLookup) {
    dll_test::set_verbose();
    TestRecord rec = alpha();
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(out.text(), "1: dlsym alpha_one\n2: dlsym alpha_two\n3: dlsym alpha_three\n");
}

TEST(Load, QuietWithoutVerbose) {
    TestRecord rec = alpha();
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(out.text(), "");
}

// The load happens under the write lock: it waits for a reader to leave, and
// a reader arriving meanwhile waits for the load to finish.
TEST(Load, TakesTheWriteLock) {
    TestRecord rec = alpha();
    dll_rlock(rec.get());
    std::atomic<int32_t> load_status{-1};
    std::thread loader([&] { load_status = dll_load_obj(rec.get()); });
    ASSERT_TRUE(dll_test::eventually([&] { return dll_test::lock_state(rec.obj).writer == 1; }));
    EXPECT_EQ(load_status.load(), -1);
    EXPECT_EQ(rec->handle, nullptr);

    std::atomic<bool> reader_in{false};
    std::thread late_reader([&] {
        dll_rlock(rec.get());
        reader_in = true;
        // Inside, the record is completely loaded.
        EXPECT_NE(rec->handle, nullptr);
        EXPECT_EQ(rec.function(1)(), 1);
        dll_unrlock(rec.get());
    });
    dll_unrlock(rec.get());
    loader.join();
    late_reader.join();
    EXPECT_EQ(load_status.load(), 0);
    EXPECT_TRUE(reader_in.load());
}

}  // namespace
