// The four listings, compared with their exact output.
#include "fixtures.h"
#include "internal_state.h"
#include "stdout_capture.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using dll_test::TestRecord;

// Checks the database listings by comparing their whole printed text, so spacing, order and counts
// all matter. Each listing runs through this helper, which captures standard output during the
// call, checks the returned status and hands back the text. A wrong status is a non-fatal failure,
// so the caller's text comparison still runs. The tests share one process-wide database, and the
// expected text depends on which records are in it and on the order they were added.
std::string output_of(const std::function<int32_t()> &listing, int32_t expected_status = 0) {
    dll_test::StdoutCapture out;
    EXPECT_EQ(listing(), expected_status);
    return out.text();
}

std::string all() { return output_of(dll_print_all_lib); }
std::string opened() { return output_of(dll_print_resolved_lib); }
std::string not_opened() { return output_of(dll_print_unresolved_lib); }
std::string named(const char *name) { return output_of([name] { return dll_print_named_lib(name); }); }

// Builds the expected form of an address: lower-case hex without padding, so null gives "0x0".
// Formatting through uintptr_t avoids %p, whose output is implementation-defined. The buffer has
// room to spare: a 64-bit address takes at most 2 + 16 characters and the terminator.
std::string hex(const void *address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(address));
    return text;
}

// Holds only while no record is in the database, so a record left behind by another test would
// fail it. A named lookup says "not found" where the other three say "empty".
TEST(Listings, EmptyDatabase) {
    EXPECT_EQ(all(), "Service's DLL database:\n    empty\n");
    EXPECT_EQ(opened(), "Service's DLL database \"opened\" list:\n    empty\n");
    EXPECT_EQ(not_opened(), "Service's DLL database \"not opened\" list:\n    empty\n");
    EXPECT_EQ(named("libx.so"), "Library function symbols: libx.so\n    not found\n");
}

TEST(Listings, NullNameIsRefusedSilently) {
    // Even the header line is absent: the captured text must be empty, not just free of entries.
    EXPECT_EQ(output_of([] { return dll_print_named_lib(nullptr); }, DLL_ERR_NULL_ARG), "");
}

// Three records added as alpha, missing, beta. Listings print the newest first, so the expected
// order is beta, missing, alpha.
class MixedDatabase : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dll_add_obj_2_db(alpha.get()), 0);
        // The add reports the failed open yet keeps the record, which is how the database gets its
        // "not opened" entry.
        ASSERT_EQ(dll_add_obj_2_db(missing.get()), DLL_ERR_OPEN);
        ASSERT_EQ(dll_add_obj_2_db(beta.get()), 0);
    }
    TestRecord alpha{dll_test::kAlpha, {"alpha_one", "alpha_two"}};
    TestRecord missing{dll_test::kMissing, {"gone"}};
    TestRecord beta{dll_test::kBeta, {"beta_value"}};
};

TEST_F(MixedDatabase, EveryListing) {
    EXPECT_EQ(all(),
              "Service's DLL database:\n"
              "    libfix_beta.so (opened): number of functions = 1\n"
              "    libfix_missing.so (not opened): number of functions = 1\n"
              "    libfix_alpha.so (opened): number of functions = 2\n");
    EXPECT_EQ(opened(),
              "Service's DLL database \"opened\" list:\n"
              "    libfix_beta.so: number of functions = 1\n"
              "    libfix_alpha.so: number of functions = 2\n");
    EXPECT_EQ(not_opened(),
              "Service's DLL database \"not opened\" list:\n"
              "    libfix_missing.so: number of functions = 1\n");
    // The expected addresses are read from the record because loading fills them in at run time.
    // Functions sit at indexes 1 and 2, matching the printed numbers; index 0 is not a function
    // slot.
    EXPECT_EQ(named(dll_test::kAlpha), "Library function symbols: libfix_alpha.so\n"
                                       "    1: alpha_one " + hex(alpha.addrs[1]) + "\n"
                                       "    2: alpha_two " + hex(alpha.addrs[2]) + "\n");
}

TEST_F(MixedDatabase, AllOpenedLeavesNotOpenedListEmpty) {
    ASSERT_EQ(dll_rm_obj_from_db(dll_test::kMissing), missing.get());
    EXPECT_EQ(not_opened(), "Service's DLL database \"not opened\" list:\n    empty\n");
}

TEST_F(MixedDatabase, NoneOpenedLeavesOpenedListEmpty) {
    // A null directory closes both opened libraries.
    ASSERT_EQ(dll_close_unavail_libs(nullptr), 0);
    EXPECT_EQ(opened(), "Service's DLL database \"opened\" list:\n    empty\n");
}

// Opened means a non-null handle, whatever else the record holds: here a
// record whose file does not exist.
TEST_F(MixedDatabase, HandleAloneDecidesOpened) {
    dll_test::mark_opened(missing.obj);
    // The missing record shows up between beta and alpha: its place comes from when it was added,
    // not from when it became opened.
    EXPECT_EQ(opened(),
              "Service's DLL database \"opened\" list:\n"
              "    libfix_beta.so: number of functions = 1\n"
              "    libfix_missing.so: number of functions = 1\n"
              "    libfix_alpha.so: number of functions = 2\n");
}

TEST(NamedListing, NamesakesPrintedNewestFirstAndUnloadedTablesAsTheyStand) {
    TestRecord older(dll_test::kMissing, {"f"});
    TestRecord newer(dll_test::kMissing, {"g", "h"});
    // Never loaded: the addresses are whatever the caller put there.
    older.addrs[1] = reinterpret_cast<void *>(uintptr_t{0xBEEF});
    // A null address is still listed, as 0x0.
    newer.addrs[1] = nullptr;
    newer.addrs[2] = reinterpret_cast<void *>(uintptr_t{0xA5A5A5A5});
    dll_add_obj_2_db(older.get());
    dll_add_obj_2_db(newer.get());
    // Both records match the name, and numbering restarts with each: 1 and 2 for the newer one,
    // then 1 again for the older.
    EXPECT_EQ(named(dll_test::kMissing),
              "Library function symbols: libfix_missing.so\n"
              "    1: g 0x0\n"
              "    2: h 0xa5a5a5a5\n"
              "    1: f 0xbeef\n");
}

// "not found" depends on whether a record matched, not on whether a function line was printed, so
// a match with zero functions gives the header alone.
TEST(NamedListing, RecordWithoutFunctionsCountsAsFound) {
    TestRecord empty(dll_test::kEmpty, {});
    ASSERT_EQ(dll_add_obj_2_db(empty.get()), 0);
    EXPECT_EQ(named(dll_test::kEmpty), "Library function symbols: libfix_empty.so\n");
    EXPECT_EQ(all(), "Service's DLL database:\n    libfix_empty.so (opened): number of functions = 0\n");
}

// One name is a character short and the other has a suffix, so a prefix comparison in either
// direction would wrongly match.
TEST(NamedListing, OnlyExactNamesMatch) {
    TestRecord rec(dll_test::kMissing, {"f"});
    dll_add_obj_2_db(rec.get());
    EXPECT_EQ(named("libfix_missing.s"), "Library function symbols: libfix_missing.s\n    not found\n");
    EXPECT_EQ(named("libfix_missing.so.0"), "Library function symbols: libfix_missing.so.0\n    not found\n");
}

// Addresses are printed at the full width of a pointer, never truncated.
TEST(NamedListing, WideAddressesPrintedWhole) {
    if (sizeof(void *) <= 4) GTEST_SKIP() << "pointers are 32 bits wide";
    TestRecord rec(dll_test::kMissing, {"f"});
    // The value needs 37 bits; cut to 32 it would print as 0x3456789a.
    rec.addrs[1] = reinterpret_cast<void *>(static_cast<uintptr_t>(0x123456789aULL));
    dll_add_obj_2_db(rec.get());
    EXPECT_EQ(named(dll_test::kMissing), "Library function symbols: libfix_missing.so\n    1: f 0x123456789a\n");
}

// Names of every length the record allows and beyond, printed whole.
class LongNames : public testing::TestWithParam<std::size_t> {};

TEST_P(LongNames, PrintedWhole) {
    // Parentheses are needed here: braces would choose the initializer-list constructor instead of
    // repeating 'n'.
    const std::string name(GetParam(), 'n');
    TestRecord rec(name, {"f"});
    EXPECT_EQ(dll_add_obj_2_db(rec.get()), DLL_ERR_OPEN);
    EXPECT_EQ(named(name.c_str()), "Library function symbols: " + name + "\n    1: f 0x0\n");
    EXPECT_EQ(all(), "Service's DLL database:\n    " + name + " (not opened): number of functions = 1\n");
    EXPECT_EQ(not_opened(), "Service's DLL database \"not opened\" list:\n    " + name + ": number of functions = 1\n");
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNames, testing::Values(1, 2, 3, 255, 256, 258, 259, 4096),
                         [](const testing::TestParamInfo<std::size_t> &info) {
                             // Test name suffixes must be unique and may hold only letters, digits
                             // and underscores; length 255 gives "lib_name_of_255".
                             return "lib_name_of_" + std::to_string(info.param);
                         });

// Records whose tables were refused when they were added stay in the
// database: found, with no entries to print, and listed as not opened.
TEST(NamedListing, RefusedTablesCountAsFoundWithNothingToPrint) {
    TestRecord no_names(dll_test::kAlpha, {"alpha_one"});
    no_names->func_names = nullptr;
    TestRecord no_addrs(dll_test::kBeta, {"beta_value"});
    no_addrs->func_addrs = nullptr;
    // A negative count is reported as a name table error, although both tables are present.
    TestRecord negative(dll_test::kEmpty, {"f"});
    negative->func_num = -1;
    EXPECT_EQ(dll_add_obj_2_db(no_names.get()), DLL_ERR_NAME_TABLE);
    EXPECT_EQ(dll_add_obj_2_db(no_addrs.get()), DLL_ERR_ADDR_TABLE);
    EXPECT_EQ(dll_add_obj_2_db(negative.get()), DLL_ERR_NAME_TABLE);

    EXPECT_EQ(named(dll_test::kAlpha), "Library function symbols: libfix_alpha.so\n");
    EXPECT_EQ(named(dll_test::kBeta), "Library function symbols: libfix_beta.so\n");
    EXPECT_EQ(named(dll_test::kEmpty), "Library function symbols: libfix_empty.so\n");
    // The count is printed as it stands in the record, even -1.
    EXPECT_EQ(all(), "Service's DLL database:\n"
                     "    libfix_empty.so (not opened): number of functions = -1\n"
                     "    libfix_beta.so (not opened): number of functions = 1\n"
                     "    libfix_alpha.so (not opened): number of functions = 1\n");
}

// A null function name is printed as such, never handed to printf.
TEST(NamedListing, NullFunctionNamePrintedAsNull) {
    // The null sits between two real names to show that the listing carries on past it and keeps
    // counting, so "g" is still number 3.
    TestRecord rec(dll_test::kMissing, {"f", nullptr, "g"});
    EXPECT_EQ(dll_add_obj_2_db(rec.get()), DLL_ERR_OPEN);
    EXPECT_EQ(named(dll_test::kMissing),
              "Library function symbols: libfix_missing.so\n    1: f 0x0\n    2: (null) 0x0\n    3: g 0x0\n");
}

}  // namespace
