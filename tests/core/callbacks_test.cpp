// Load and unload callbacks around dll_load_obj and dll_unload_obj.
#include "database.h"
#include "fixtures.h"
#include "lock_state.h"
#include "stdout_capture.h"
#include "test_record.h"

#include <gtest/gtest.h>

namespace {
int alpha_loads, alpha_unloads, beta_loads;
int32_t alpha_load_result, alpha_unload_result;
dll_obj *probed;  // whose lock state the alpha callbacks record
int writer_in_load_cb = -1, writer_in_unload_cb = -1;

int writer_mark(dll_obj *obj) { return obj == nullptr ? -1 : static_cast<int>(dll_test::lock_state(*obj).writer); }
}  // namespace

// The callbacks live in the test program, exported to the global scope.
extern "C" {
int32_t libfix_alpha_zun_load_cb(void) {
    writer_in_load_cb = writer_mark(probed);
    return ++alpha_loads, alpha_load_result;
}
int32_t libfix_alpha_zun_unload_cb(void) {
    writer_in_unload_cb = writer_mark(probed);
    return ++alpha_unloads, alpha_unload_result;
}
int32_t libfix_beta_zun_load_cb(void) { return ++beta_loads, 0; }
}

namespace {

using dll_test::TestRecord;

class Callbacks : public testing::Test {
protected:
    void SetUp() override { alpha_loads = alpha_unloads = beta_loads = 0; }

    static void unload(TestRecord &rec) {
        dll_wlock(rec.get());
        ASSERT_EQ(dll_unload_obj(rec.get()), 0);
        dll_unwlock(rec.get());
    }

    TestRecord alpha{dll_test::kAlpha, {"alpha_one"}};
    TestRecord beta{dll_test::kBeta, {"beta_value"}};
    TestRecord empty{dll_test::kEmpty, {}};
};

TEST_F(Callbacks, NoneBeforeStartUpReport) {
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    EXPECT_EQ(alpha->unload_cb, nullptr);  // not even looked up
    unload(alpha);
    EXPECT_EQ(alpha_loads, 0);
    EXPECT_EQ(alpha_unloads, 0);
    EXPECT_EQ(out.text(), "");
}

TEST_F(Callbacks, LoadAndUnloadAfterStartUpReport) {
    dll_db.init_done = 1;
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    EXPECT_EQ(alpha_loads, 1);
    EXPECT_EQ(alpha->unload_cb, &libfix_alpha_zun_unload_cb);
    unload(alpha);
    EXPECT_EQ(alpha_unloads, 1);
    EXPECT_EQ(alpha->unload_cb, &libfix_alpha_zun_unload_cb);  // kept after the unload
    EXPECT_EQ(out.text(), "");
}

TEST_F(Callbacks, InitDoneCountsOnlyWhenExactlyOne) {
    dll_db.init_done = 2;
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    unload(alpha);
    EXPECT_EQ(alpha_loads, 0);
    EXPECT_EQ(alpha_unloads, 0);
}

// The load callback runs after the write lock is released; the unload
// callback runs under the write lock its caller holds.
TEST_F(Callbacks, LockStateSeenByCallbacks) {
    dll_db.init_done = 1;
    probed = alpha.get();
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    EXPECT_EQ(writer_in_load_cb, 0);
    unload(alpha);
    EXPECT_EQ(writer_in_unload_cb, 1);
}

TEST_F(Callbacks, MissingUnloadCallbackWarnsAndLoadStillRuns) {
    dll_db.init_done = 1;
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(beta.get()), 0);
    EXPECT_EQ(beta_loads, 1);
    EXPECT_EQ(beta->unload_cb, nullptr);
    unload(beta);
    EXPECT_EQ(out.text(), "Warning: libfix_beta_zun_load_cb defined but not libfix_beta_zun_unload_cb\n");
}

TEST_F(Callbacks, MissingLoadCallbackKeepsUnloadCallback) {
    dll_db.init_done = 1;
    empty->unload_cb = &libfix_alpha_zun_unload_cb;
    ASSERT_EQ(dll_load_obj(empty.get()), 0);
    EXPECT_EQ(empty->unload_cb, &libfix_alpha_zun_unload_cb);
    unload(empty);
    EXPECT_EQ(alpha_unloads, 1);
}

TEST_F(Callbacks, VerboseTraces) {
    dll_db.init_done = 1;
    dll_db.verbose = 1;
    alpha_load_result = 5;
    alpha_unload_result = -3;
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    unload(alpha);
    ASSERT_EQ(dll_load_obj(empty.get()), 0);
    unload(empty);
    EXPECT_EQ(out.text(),
              "1: dlsym alpha_one\n"
              "libfix_alpha_zun_load_cb returned 5\n"
              "libfix_alpha_zun_unload_cb returned -3\n"
              "libfix_empty_zun_load_cb is not defined\n"
              "libfix_empty_zun_unload_cb is not defined\n");
}

TEST_F(Callbacks, NonZeroResultsAreQuietWithoutVerbose) {
    dll_db.init_done = 1;
    alpha_load_result = 5;
    alpha_unload_result = 6;
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    unload(alpha);
    EXPECT_EQ(out.text(), "");
}

}  // namespace
