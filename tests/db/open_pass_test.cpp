// The batch open pass over records that fail, are refused, or load.
#include "db_view.h"
#include "fixtures.h"
#include "internal_state.h"
#include "stdout_capture.h"
#include "test_record.h"
#include "update_loop.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

using dll_test::TestRecord;

TestRecord failing() { return TestRecord(dll_test::kMissing, {"anything"}); }
TestRecord loading() { return TestRecord(dll_test::kAlpha, {"alpha_one"}); }
TestRecord refusable() { return TestRecord(dll_test::kBeta, {"beta_value"}); }
// Spoils the address table's head guard, so that every load refuses it.
void refuse(TestRecord &rec) { rec.addrs[0] = nullptr; }

// Adds records so that the pass walks them in the order given.
void add_in_walk_order(std::initializer_list<TestRecord *> records) {
    std::vector<TestRecord *> order(records);
    for (auto it = order.rbegin(); it != order.rend(); ++it) dll_add_obj_2_db((*it)->get());
}

// Takes every record back to not opened, so the pass has work to do.
void close_all() { ASSERT_EQ(dll_close_unavail_libs(nullptr), 0); }

TEST(OpenPass, EmptyDatabase) { EXPECT_EQ(dll_open_avail_libs(), 0); }

TEST(OpenPass, AllOpenedLoadsNothing) {
    TestRecord a = loading();
    add_in_walk_order({&a});
    void *const handle = a->handle;
    a.addrs[1] = nullptr;
    EXPECT_EQ(dll_open_avail_libs(), 0);
    EXPECT_EQ(a->handle, handle);
    EXPECT_EQ(a.addrs[1], nullptr);
}

TEST(OpenPass, ReloadsClosedRecords) {
    TestRecord a = loading(), b = loading();
    add_in_walk_order({&a, &b});
    close_all();
    EXPECT_EQ(dll_open_avail_libs(), 0);
    EXPECT_NE(a->handle, nullptr);
    EXPECT_NE(b->handle, nullptr);
}

// An open failure does not stop the walk, and is reported whichever record
// comes after it.
TEST(OpenPass, OpenFailureReportedInEitherOrder) {
    for (bool failing_first : {true, false}) {
        SCOPED_TRACE(failing_first ? "failing record first" : "loading record first");
        TestRecord bad = failing(), good = loading();
        if (failing_first) {
            add_in_walk_order({&bad, &good});
        } else {
            add_in_walk_order({&good, &bad});
        }
        close_all();
        EXPECT_EQ(dll_open_avail_libs(), DLL_ERR_OPEN);
        EXPECT_NE(good->handle, nullptr);
        EXPECT_EQ(bad->handle, nullptr);
        EXPECT_EQ(dll_rm_obj_from_db(dll_test::kMissing), bad.get());
        EXPECT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), good.get());
        ASSERT_TRUE(dll_test::db_records().empty());
    }
}

// A refused table stops the pass with its code: older records after it stay
// not opened, every time.
TEST(OpenPass, RefusedTableStopsThePass) {
    TestRecord before = loading(), bad = refusable(), after = loading();
    refuse(bad);
    add_in_walk_order({&before, &bad, &after});
    close_all();
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(dll_open_avail_libs(), DLL_ERR_ADDR_TABLE);
        EXPECT_NE(before->handle, nullptr);
        EXPECT_EQ(after->handle, nullptr);
    }
}

TEST(OpenPass, RefusedTableWinsOverAnEarlierOpenFailure) {
    TestRecord bad_open = failing(), bad_table = refusable();
    refuse(bad_table);
    add_in_walk_order({&bad_open, &bad_table});
    EXPECT_EQ(dll_open_avail_libs(), DLL_ERR_ADDR_TABLE);
}

// The loader's text for a file it cannot open.
std::string loader_error_of(const char *file) {
    dlerror();
    if (dlopen(file, RTLD_NOW) != nullptr) return "";
    const char *const error = dlerror();
    return error != nullptr ? error : "";
}

TEST(OpenPass, VerboseTraces) {
    dll_test::set_verbose();
    TestRecord bad_open = failing(), good = loading(), bad_table = refusable();
    refuse(bad_table);
    {
        dll_test::StdoutCapture quiet;  // the adds trace their lookups too
        add_in_walk_order({&bad_open, &good, &bad_table});
        close_all();
    }
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_open_avail_libs(), DLL_ERR_ADDR_TABLE);
    // While the debug marker file exists (another test, or a user, may
    // create it) the failed open prints the loader's text too; the debug
    // marker tests check that line, here it is left out.
    const std::string loader_line = "dlopen error: " + loader_error_of(dll_test::kMissing) + "\n";
    std::string traces = out.text();
    if (const auto at = traces.find(loader_line); at != std::string::npos) traces.erase(at, loader_line.size());
    EXPECT_EQ(traces,
              "in dll_open_avail_libs\n"
              "lib: libfix_missing.so\n"
              "lib: libfix_alpha.so\n"
              "1: dlsym alpha_one\n"
              "lib: libfix_beta.so\n"
              "lib: libfix_beta.so load failed with 0x415a0008\n");
}

// A field update in place while threads call, short: each kind of install
// once (a fresh copy, nothing, an old file again), then the removal. The
// stress tests run the long loop.
TEST(OpenPass, FieldUpdateInPlaceWhileThreadsCall) { dll_test::UpdateLoop().run(6); }

}  // namespace
