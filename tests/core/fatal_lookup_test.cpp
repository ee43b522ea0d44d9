// A function that cannot be resolved ends the process, after the object is
// closed and the lock given back, with standard output flushed.
#include "fixtures.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

using dll_test::TestRecord;

dll_obj *dying;  // the record whose state the abort handler reports

// Reports, on standard error, the record's state at the moment of the abort.
void report_state_on_abort(int) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "aborted: handle=%s writer=%u\n",
                                dying->handle == nullptr ? "null" : "set", unsigned{dying->writer});
    if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
}

// Runs the load with standard output sent to standard error, so that the
// death test sees what was printed, and only if it was flushed.
void load_and_die(TestRecord &rec) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    dying = rec.get();
    std::signal(SIGABRT, report_state_on_abort);
    dll_load_obj(rec.get());
    std::fprintf(stderr, "load returned\n");
    std::exit(0);
}

TEST(FatalLookupDeathTest, MissingFunctionPrintsBothMessagesAndAborts) {
    TestRecord rec(dll_test::fixture_path(dll_test::kAlpha), {"alpha_one", "no_such_function", "alpha_two"});
    EXPECT_EXIT(load_and_die(rec), testing::KilledBySignal(SIGABRT),
                "dlsym failed: no_such_function \\[[^]\n]*undefined symbol: no_such_function\\] \n"
                "dlsym error: [^\n]*undefined symbol: no_such_function\n"
                "aborted: handle=null writer=0\n");
}

// A null address draws no message, not even a stale error left pending by
// an earlier failed call of the loader.
TEST(FatalLookupDeathTest, NullAddressAbortsWithoutMessage) {
    TestRecord rec(dll_test::fixture_path(dll_test::kNullSymbol), {"real_function", "null_function"});
    const auto leave_stale_error_and_load = [&] {
        dlopen(dll_test::fixture_path(dll_test::kMissing).c_str(), RTLD_NOW);
        load_and_die(rec);
    };
    EXPECT_EXIT(leave_stale_error_and_load(), testing::KilledBySignal(SIGABRT), "^aborted: handle=null writer=0\n");
}

// A null entry among the names cannot be resolved either: the same end,
// without handing the null name to the loader.
TEST(FatalLookupDeathTest, NullNameAbortsWithoutMessage) {
    TestRecord rec(dll_test::fixture_path(dll_test::kAlpha), {"alpha_one", nullptr, "alpha_two"});
    EXPECT_EXIT(load_and_die(rec), testing::KilledBySignal(SIGABRT), "^aborted: handle=null writer=0\n");
}

// The functions before the failing one were resolved into the table, in
// order, and the failing lookup's result was stored before it was judged.
TEST(FatalLookupDeathTest, StoresEachResultBeforeJudgingIt) {
    TestRecord rec(dll_test::fixture_path(dll_test::kNullSymbol), {"real_function", "null_function"});
    rec.addrs[2] = &rec;  // anything but null
    EXPECT_EXIT(
        {
            std::signal(SIGABRT, [](int) {
                std::fprintf(stderr, "second entry %s\n", dying->func_addrs[2] == nullptr ? "null" : "set");
            });
            dying = rec.get();
            dll_load_obj(rec.get());
        },
        testing::KilledBySignal(SIGABRT), "second entry null");
}

// Fatal, yet no stale loader error is taken for a lookup's failure: an
// earlier failed open leaves an error pending that must not kill the next
// good load.
TEST(FatalLookup, StaleLoaderErrorIsNotALookupFailure) {
    TestRecord missing(dll_test::fixture_path(dll_test::kMissing), {"alpha_one"});
    ASSERT_EQ(dll_load_obj(missing.get()), DLL_ERR_OPEN);
    TestRecord rec(dll_test::fixture_path(dll_test::kAlpha), {"alpha_one"});
    EXPECT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec.function(1)(), 1);
}

}  // namespace
