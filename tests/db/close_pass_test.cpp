// The directory-driven close pass: which opened records a listing closes.
#include "db_view.h"
#include "directory_match_rule.h"
#include "fixtures.h"
#include "internal_state.h"
#include "lock_state.h"
#include "stdout_capture.h"
#include "temp_dir.h"
#include "test_record.h"
#include "thread_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <functional>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using dll_test::TempDir;
using dll_test::TestRecord;
using testing::ElementsAre;

// Records added (oldest first) and marked opened: no file has their names,
// and the close pass decides by the handle alone and never closes an object.
class OpenedRecords {
public:
    explicit OpenedRecords(const std::vector<std::string> &names) {
        for (const auto &name : names) {
            records_.push_back(std::make_unique<TestRecord>(name, std::initializer_list<const char *>{}));
            dll_add_obj_2_db(records_.back()->get());
            dll_test::mark_opened(records_.back()->obj);
        }
    }
    // The names of the records the pass has closed, newest first.
    std::vector<std::string> closed() const {
        std::vector<std::string> names;
        for (const dll_obj *obj : dll_test::db_records()) {
            if (obj->handle == nullptr) names.emplace_back(obj->lib_name);
        }
        return names;
    }
    TestRecord &operator[](size_t i) { return *records_[i]; }

private:
    std::vector<std::unique_ptr<TestRecord>> records_;
};

struct ListingCase {
    std::string label;
    std::vector<std::string> entries;
    std::vector<std::string> records;  // oldest first, all opened
    std::vector<std::string> closed;   // newest first
};

void PrintTo(const ListingCase &c, std::ostream *os) { *os << c.label; }

class CloseListing : public testing::TestWithParam<ListingCase> {};

TEST_P(CloseListing, ClosesExactlyTheMatchingRecords) {
    const ListingCase &c = GetParam();
    TempDir dir(c.entries);
    OpenedRecords records(c.records);
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    EXPECT_EQ(records.closed(), c.closed);
}

const std::vector<std::string> kX = {"libx.so"};
const std::vector<std::string> kNone = {};

INSTANTIATE_TEST_SUITE_P(
    Table, CloseListing,
    testing::Values(
        ListingCase{"dot_zero_closes_only_its_record", {"libx.so.0"}, {"libx.so", "liby.so"}, kX},
        ListingCase{"exact_name", {"libx.so"}, kX, kX},
        ListingCase{"one_more_character", {"libx.so~"}, kX, kX},
        ListingCase{"dot_zero_and_more", {"libx.so.0.1"}, kX, kX},
        ListingCase{"dot_zero_one", {"libx.so.01"}, kX, kX},
        ListingCase{"other_version", {"libx.so.1"}, kX, kNone},
        ListingCase{"dot_ten", {"libx.so.10"}, kX, kNone},
        ListingCase{"underscore_suffix", {"libx.so_old"}, kX, kNone},
        ListingCase{"shorter_name", {"libx.s"}, kX, kNone},
        ListingCase{"other_library", {"liby.so"}, kX, kNone},
        // A match beside an entry that begins with the name but fails the
        // rule is still found, on either side of it.
        ListingCase{"match_right_of_a_failing_entry", {"libx.so.1", "libx.so~"}, kX, kX},
        ListingCase{"match_left_of_a_failing_entry", {"libx.so-1", "libx.so.0"}, kX, kX},
        ListingCase{"zero_before_one", {"libx.so.0", "libx.so.1"}, kX, kX},
        ListingCase{"match_among_many_failing",
                    {"libx.so.1", "libx.so.2", "libx.so.3", "libx.so.4", "libx.so.5", "libx.so.6", "libx.so~"},
                    kX, kX},
        ListingCase{"match_among_other_libraries",
                    {"liba.so", "libb.so", "libc.so.0", "libx.so.0", "liby.so.0", "libz.so"},
                    {"libx.so", "libq.so", "libz.so", "libc.so"}, {"libc.so", "libz.so", "libx.so"}},
        // A record named by a path goes by its file name, in any directory.
        ListingCase{"path_matched_by_its_file_name", {"libx.so.0"}, {"/opt/lib/libx.so", "/opt/lib/liby.so"},
                    {"/opt/lib/libx.so"}},
        ListingCase{"path_by_the_same_rule", {"libx.so.1", "lib"}, {"/opt/lib/libx.so", "/libx.so"}, kNone},
        ListingCase{"hidden_entries_ignored", {".libx.so", "liby.so"}, kX, kNone},
        // Bytes above 0x7f sort after '~' in byte order.
        ListingCase{"high_bytes", {"libx.so\xc3\xa9", "libx.so\xc3"}, kX, kX}),
    [](const testing::TestParamInfo<ListingCase> &info) { return info.param.label; });

TEST(ClosePass, NullDirectoryClosesEveryOpenedRecordNewestFirst) {
    dll_test::set_verbose();
    OpenedRecords records({"liba.so", "libb.so", "libc.so"});
    dll_wlock(records[1].get());  // not opened: skipped
    ASSERT_EQ(dll_unload_obj(records[1].get()), 0);
    dll_unwlock(records[1].get());
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_close_unavail_libs(nullptr), 0);
    EXPECT_EQ(out.text(), "in dll_close_unavail_libs\nlibc.so is closed\nliba.so is closed\n");
}

TEST(ClosePass, RealObjectsUnloadedUnderTheWriteLock) {
    dll_srv_inform_init_done();
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"}), beta(dll_test::kBeta, {"beta_value"});
    ASSERT_EQ(dll_add_obj_2_db(alpha.get()), 0);
    ASSERT_EQ(dll_add_obj_2_db(beta.get()), 0);
    TempDir dir({std::string(dll_test::kBeta) + ".0"});
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    EXPECT_EQ(beta->handle, nullptr);
    EXPECT_NE(alpha->handle, nullptr);
    EXPECT_EQ(dll_test::lock_state(beta.obj).writer, 0u);
}

TEST(ClosePass, HiddenOnlyDirectoryClosesNothing) {
    TempDir dir({".hidden", ".libx.so"});
    OpenedRecords records(kX);
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    EXPECT_THAT(records.closed(), testing::IsEmpty());
}

// Paths the pass cannot scan: DLL_ERR_SCAN_DIR, and nothing is closed.
struct UnscannableCase {
    const char *label;
    std::function<std::string(const TempDir &)> path;
};

void PrintTo(const UnscannableCase &c, std::ostream *os) { *os << c.label; }

class Unscannable : public testing::TestWithParam<UnscannableCase> {};

TEST_P(Unscannable, ClosesNothing) {
    OpenedRecords records(kX);
    TempDir dir({"file"});
    const std::string path = GetParam().path(dir);
    EXPECT_EQ(dll_close_unavail_libs(path.c_str()), DLL_ERR_SCAN_DIR) << path;
    EXPECT_THAT(records.closed(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unscannable,
    testing::Values(UnscannableCase{"missing", [](const TempDir &d) { return d.path() + "/none"; }},
                    UnscannableCase{"regular_file", [](const TempDir &d) { return d.path() + "/file"; }},
                    UnscannableCase{"below_regular_file", [](const TempDir &d) { return d.path() + "/file/x"; }},
                    UnscannableCase{"empty_path", [](const TempDir &) { return std::string(); }},
                    UnscannableCase{"path_too_long",
                                    [](const TempDir &d) { return d.path() + std::string(5000, '/'); }}),
    [](const testing::TestParamInfo<UnscannableCase> &info) { return std::string(info.param.label); });

TEST(ClosePass, UnreadableDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads a directory whatever its mode";
    OpenedRecords records(kX);
    TempDir dir;
    const std::string path = dir.path() + "/locked";
    ASSERT_EQ(mkdir(path.c_str(), 0), 0);
    EXPECT_EQ(dll_close_unavail_libs(path.c_str()), DLL_ERR_SCAN_DIR);
    EXPECT_THAT(records.closed(), testing::IsEmpty());
}

// Entries of the longest names a file system allows, against lib_names
// around them: matched by the usual rule, and traced whole.
TEST(ClosePass, LongestEntryNames) {
    const std::string a(255, 'a'), b(254, 'b'), c(253, 'c'), d(253, 'd'), f(255, 'f');
    TempDir dir({a, b + "~", c + ".0", d + "xy", f});
    struct Case {
        std::string lib_name;
        bool closed;
    };
    const std::vector<Case> cases = {
        {a, true},                      // the whole entry
        {b, true},                      // one character shorter
        {c, true},                      // followed by ".0"
        {d, false},                     // two characters shorter
        {f + "f", false},               // longer than the entry
        {std::string(4096, 'f'), false},
    };
    std::vector<std::string> names;
    for (const Case &entry : cases) names.push_back(entry.lib_name);
    OpenedRecords records(names);
    dll_test::set_verbose();  // the traces print the long names too
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    const std::string printed = out.text();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(records[i]->handle == nullptr, cases[i].closed) << cases[i].lib_name.size();
        EXPECT_THAT(printed, testing::HasSubstr(cases[i].lib_name + (cases[i].closed ? " is closed\n" : "")));
    }
}

TEST(ClosePass, EmptyDatabase) {
    TempDir dir({"libx.so"});
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    EXPECT_EQ(dll_close_unavail_libs(nullptr), 0);
}

TEST(ClosePass, VerboseTracesEveryComparison) {
    dll_test::set_verbose();
    TempDir dir({"libx.so.1"});
    OpenedRecords records(kX);
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    // One entry: one comparison.
    EXPECT_EQ(out.text(), "in dll_close_unavail_libs\ncompare libx.so against libx.so.1\n");
}

// The search stays logarithmic: a large listing costs a few comparisons.
TEST(ClosePass, SearchIsLogarithmic) {
    dll_test::set_verbose();
    std::vector<std::string> entries;
    for (int i = 0; i < 1024; ++i) entries.push_back("libentry" + std::to_string(1000 + i) + ".so");
    TempDir dir(entries);
    OpenedRecords records({"libentry1500.so"});
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    const std::string text = out.text();
    const auto comparisons = std::count(text.begin(), text.end(), '\n') - 2;  // heading, closed line
    EXPECT_LE(comparisons, 2 * 11);
    EXPECT_THAT(records.closed(), ElementsAre("libentry1500.so"));
}

// An unload that fails ends the pass: the record was unloaded by another
// party between the pass's test and its taking of the lock.
TEST(ClosePass, FirstFailingUnloadStopsThePass) {
    dll_test::set_verbose();
    OpenedRecords records({"liba.so", "libb.so", "libc.so"});
    dll_obj *const b = records[1].get();
    dll_wlock(b);
    int32_t status = -1;
    std::string output;
    {
        dll_test::StdoutCapture out;
        dll_test::ProbedThread pass([&] { status = dll_close_unavail_libs(nullptr); });
        ASSERT_TRUE(pass.wait_asleep());  // waiting for b's write lock
        // Reading b's lock word, which the pass changed atomically when it
        // queued for the lock, orders the pass's test of b before this
        // unload, as the other party's own wait for the lock would.
        (void)dll_test::lock_state(*b);
        ASSERT_EQ(dll_unload_obj(b), 0);
        dll_unwlock(b);
        ASSERT_TRUE(pass.wait_done());
        output = out.text();
    }
    EXPECT_EQ(status, DLL_ERR_STATE);
    EXPECT_EQ(output, "in dll_close_unavail_libs\nlibc.so is closed\nlibb.so can't be closed\n");
    EXPECT_NE(records[0]->handle, nullptr);  // never looked at
}

// The pass against the plain statement of the matching rule, over listings
// drawn at random from names around one library name.
TEST(ClosePass, RandomListingsAgreeWithTheRule) {
    const std::string lib = "libx.so";
    const std::vector<std::string> pool = {
        "libx.so", "libx.so.0", "libx.so.0.1", "libx.so.1", "libx.so~", "libx.so-1", "libx.so_old", "libx.s",
        "libx.sp", "libw.so", "liby.so", "libx.so.", "libx.so0", "libx.so.00", "libx.so.10", "libx.so.0~",
        "libx.soa.0", "libx.so..", "libx.so.1.0", ".libx.so", "libx", "libx.so\x7f", "libx.so\xff", "a", "z"};
    std::mt19937 random(20261222);
    OpenedRecords records({lib});
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> entries;
        for (const std::string &name : pool) {
            if (random() % 4 == 0) entries.push_back(name);
        }
        TempDir dir(entries);
        dll_test::mark_opened(records[0].obj);
        ASSERT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
        ASSERT_EQ(records[0]->handle == nullptr, dll_test::listing_names_file(entries, lib))
            << "listing: " << testing::PrintToString(entries);
    }
}

// The listing is sorted in byte order whatever the locale, so that the
// byte-wise search agrees with it.
TEST(ClosePass, LocaleCollationDoesNotHideEntries) {
    const char *chosen = nullptr;
    for (const char *candidate : {"en_US.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, candidate) != nullptr && std::strcoll("B", "a") > 0) {
            chosen = candidate;
            break;
        }
    }
    if (chosen == nullptr) GTEST_SKIP() << "no installed locale collates differently from byte order";
    // Collation puts libx.so~ before LIBX.SO.0, byte order after it; a
    // search by bytes over the collated order would miss libx.so~.
    TempDir dir({"libx.so~", "LIBX.SO.0"});
    OpenedRecords records(kX);
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    std::setlocale(LC_ALL, "C");
    EXPECT_THAT(records.closed(), ElementsAre("libx.so")) << "locale " << chosen;
}

}  // namespace
