// Load and unload callbacks around dll_load_obj and dll_unload_obj.
#include "database.h"
#include "fixture_callbacks.h"
#include "fixtures.h"
#include "internal_state.h"
#include "lock_state.h"
#include "stdout_capture.h"
#include "temp_dir.h"
#include "test_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using dll_test::callback_log;
using dll_test::callback_script;
using dll_test::TestRecord;
using testing::ElementsAre;
using testing::IsEmpty;

class Callbacks : public testing::Test {
protected:
    static void unload(TestRecord &rec) {
        dll_wlock(rec.get());
        ASSERT_EQ(dll_unload_obj(rec.get()), 0);
        dll_unwlock(rec.get());
    }

    // The records are never added, so the report only sets the flag.
    static void report_start_up() { dll_srv_inform_init_done(); }

    TestRecord alpha{dll_test::kAlpha, {"alpha_one"}};
    TestRecord beta{dll_test::kBeta, {"beta_value"}};
    TestRecord empty{dll_test::kEmpty, {}};
};

TEST_F(Callbacks, NoneBeforeStartUpReport) {
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    EXPECT_EQ(alpha->unload_cb, nullptr);  // not even looked up
    unload(alpha);
    EXPECT_THAT(callback_log(), IsEmpty());
    EXPECT_EQ(out.text(), "");
}

TEST_F(Callbacks, LoadAndUnloadAfterStartUpReport) {
    report_start_up();
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    EXPECT_THAT(callback_log(), ElementsAre("alpha load"));
    EXPECT_EQ(alpha->unload_cb, &libfix_alpha_zun_unload_cb);
    unload(alpha);
    EXPECT_THAT(callback_log(), ElementsAre("alpha load", "alpha unload"));
    EXPECT_EQ(alpha->unload_cb, &libfix_alpha_zun_unload_cb);  // kept after the unload
    EXPECT_EQ(out.text(), "");
}

// A record named by a path has the callbacks of its file name, and the close
// pass finds it by that name in whatever directory it is given.
TEST_F(Callbacks, RecordNamedByPathGoesByItsFileName) {
    report_start_up();
    TestRecord by_path(dll_test::fixture_path(dll_test::kAlpha), {"alpha_one"});
    ASSERT_EQ(dll_add_obj_2_db(by_path.get()), 0);
    EXPECT_THAT(callback_log(), ElementsAre("alpha load"));
    EXPECT_EQ(by_path->unload_cb, &libfix_alpha_zun_unload_cb);
    const dll_test::TempDir outgoing({std::string(dll_test::kAlpha) + ".0"});
    EXPECT_EQ(dll_close_unavail_libs(outgoing.path().c_str()), 0);
    EXPECT_EQ(by_path->handle, nullptr);
    EXPECT_THAT(callback_log(), ElementsAre("alpha load", "alpha unload"));
    EXPECT_EQ(dll_rm_obj_from_db(by_path->lib_name), by_path.get());
}

// No public call leaves the flag at anything but 0 or 1.
TEST_F(Callbacks, InitDoneCountsOnlyWhenExactlyOne) {
    dll_test::set_init_done_word(2);
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    unload(alpha);
    EXPECT_THAT(callback_log(), IsEmpty());
}

// The load callback runs after the write lock is released; the unload
// callback runs under the write lock its caller holds.
TEST_F(Callbacks, LockStateSeenByCallbacks) {
    report_start_up();
    int writer_in_load_cb = -1, writer_in_unload_cb = -1;
    callback_script("alpha load").action = [&] { writer_in_load_cb = int(dll_test::lock_state(alpha.obj).writer); };
    callback_script("alpha unload").action = [&] { writer_in_unload_cb = int(dll_test::lock_state(alpha.obj).writer); };
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    EXPECT_EQ(writer_in_load_cb, 0);
    unload(alpha);
    EXPECT_EQ(writer_in_unload_cb, 1);
}

// The unload callback runs while the record is still opened: the record is
// marked not opened only once the callback has returned.
TEST_F(Callbacks, UnloadCallbackSeesTheRecordOpened) {
    report_start_up();
    ASSERT_EQ(dll_add_obj_2_db(alpha.get()), 0);
    bool opened_in_unload_cb = false;
    std::string listed_in_unload_cb;
    callback_script("alpha unload").action = [&] {
        opened_in_unload_cb = alpha->handle != nullptr;
        dll_test::StdoutCapture out;
        dll_print_resolved_lib();
        listed_in_unload_cb = out.text();
    };
    ASSERT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), alpha.get());
    EXPECT_THAT(callback_log(), ElementsAre("alpha load", "alpha unload"));
    EXPECT_TRUE(opened_in_unload_cb);
    // Removal unlinks the record first: the listing no longer holds it. The
    // close pass unloads it in place.
    EXPECT_EQ(listed_in_unload_cb, "Service's DLL database \"opened\" list:\n    empty\n");
    ASSERT_EQ(dll_add_obj_2_db(alpha.get()), 0);
    ASSERT_EQ(dll_close_unavail_libs(nullptr), 0);
    EXPECT_EQ(listed_in_unload_cb,
              "Service's DLL database \"opened\" list:\n    libfix_alpha.so: number of functions = 1\n");
    EXPECT_EQ(alpha->handle, nullptr);
}

TEST_F(Callbacks, MissingUnloadCallbackWarnsAndLoadStillRuns) {
    report_start_up();
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(beta.get()), 0);
    EXPECT_THAT(callback_log(), ElementsAre("beta load"));
    EXPECT_EQ(beta->unload_cb, nullptr);
    unload(beta);
    EXPECT_EQ(out.text(), "Warning: libfix_beta_zun_load_cb defined but not libfix_beta_zun_unload_cb\n");
}

// A record not in the database is the caller's to change between loads:
// loaded as alpha it records alpha's unload callback; loaded again as the
// empty object, which has no load callback, it keeps it and runs it.
TEST_F(Callbacks, MissingLoadCallbackKeepsUnloadCallback) {
    report_start_up();
    TestRecord rec(dll_test::kAlpha, {});
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    unload(rec);
    rec.lib_name = dll_test::kEmpty;
    rec->lib_name = rec.lib_name.c_str();
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec->unload_cb, &libfix_alpha_zun_unload_cb);
    unload(rec);
    EXPECT_THAT(callback_log(), ElementsAre("alpha load", "alpha unload", "alpha unload"));
}

TEST_F(Callbacks, VerboseTraces) {
    report_start_up();
    dll_test::set_verbose();
    callback_script("alpha load").result = 5;
    callback_script("alpha unload").result = -3;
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
    report_start_up();
    callback_script("alpha load").result = 5;
    callback_script("alpha unload").result = 6;
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(alpha.get()), 0);
    unload(alpha);
    EXPECT_EQ(out.text(), "");
}

// Callbacks are looked up in the global scope only: an object's own
// callbacks stay out of it, since the object is opened without global
// visibility, and never run.
TEST_F(Callbacks, ObjectsOwnCallbacksAreNotInTheGlobalScope) {
    report_start_up();
    TestRecord own(dll_test::kOwnCallbacks, {"own_callback_runs"});
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(own.get()), 0);
    EXPECT_EQ(own.function(1)(), 0);
    EXPECT_EQ(own->unload_cb, nullptr);
    unload(own);
    EXPECT_EQ(own.function(1)(), 0);
    EXPECT_EQ(out.text(), "");
}

}  // namespace
