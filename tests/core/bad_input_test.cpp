// Bad input, one case per row: null and empty names, names around the
// 256-byte name buffers, refused tables left in the database, paths the
// close pass cannot scan and directory entries of the longest names. Each
// ends with its status or a sound result; under the sanitizers nothing is
// read or written out of bounds. (Null records, the markers and guards, and
// the name derivation have tables of their own beside this one.)
#include "fixture_callbacks.h"
#include "fixtures.h"
#include "internal_state.h"
#include "stdout_capture.h"
#include "temp_dir.h"
#include "test_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// Callback names as lib_names of each length leave them: three characters or
// fewer leave an empty base. The cut_ functions are named as a cut at 255
// characters would leave the names of longer ones: they must never run,
// since the names are formed in full (up to 258 characters) or not at all.
#define N10 "nnnnnnnnnn"
#define N50 N10 N10 N10 N10 N10
#define N252 N50 N50 N50 N50 N50 "nn"
extern "C" {
int32_t cut_255() __asm__(N252 "_zu");  // base of 252 characters
int32_t cut_256() __asm__(N252 "n_z");  // base of 253
int32_t cut_258() __asm__(N252 "nnn");  // the longest base, 255: the base itself
int32_t cut_255() { return dll_test::log_callback("cut 255"); }
int32_t cut_256() { return dll_test::log_callback("cut 256"); }
int32_t cut_258() { return dll_test::log_callback("cut 258"); }
// A function of the test program itself, for records that open the program.
int bad_input_probe(void) { return 7; }
}

namespace {

using dll_test::callback_log;
using dll_test::TempDir;
using dll_test::TestRecord;
using testing::ElementsAre;
using testing::IsEmpty;

std::string named(const std::string &name) {
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_print_named_lib(name.c_str()), 0);
    return out.text();
}

std::string listed_all() {
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_print_all_lib(), 0);
    return out.text();
}

// ---- Names ----

// A lib_name of `length` characters, whose file does not exist, through
// add, the named listing, the start-up report and removal.
void lib_name_of_length(std::size_t length, std::vector<std::string> callbacks) {
    const std::string name(length, 'n');
    TestRecord rec(name, {"f"});
    EXPECT_EQ(dll_add_obj_2_db(rec.get()), DLL_ERR_OPEN);
    EXPECT_EQ(named(name), "Library function symbols: " + name + "\n    1: f 0x0\n");
    EXPECT_EQ(listed_all(), "Service's DLL database:\n    " + name + " (not opened): number of functions = 1\n");
    dll_test::mark_opened(rec.obj);
    dll_srv_inform_init_done();
    EXPECT_EQ(dll_rm_obj_from_db(name.c_str()), rec.get());
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(callback_log(), callbacks);
}

// A null or empty lib_name: add refuses it, while a load hands it to the
// loader unchanged, which opens the program itself; its callbacks have the
// empty base.
void program_itself(const char *lib_name) {
    TestRecord rec("", {"bad_input_probe"});
    rec->lib_name = lib_name;
    EXPECT_EQ(dll_add_obj_2_db(rec.get()), DLL_ERR_NO_NAME);
    dll_srv_inform_init_done();
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec.function(1)(), 7);
    EXPECT_EQ(rec->unload_cb, &bare_unload_cb);
    dll_wlock(rec.get());
    EXPECT_EQ(dll_unload_obj(rec.get()), 0);
    dll_unwlock(rec.get());
    EXPECT_THAT(callback_log(), ElementsAre("bare load", "bare unload"));
}

// ---- Tables left in the database after their load refused them ----

void refused_tables_in_database() {
    TestRecord no_names(dll_test::kAlpha, {"alpha_one"});
    no_names->func_names = nullptr;
    TestRecord no_addrs(dll_test::kBeta, {"beta_value"});
    no_addrs->func_addrs = nullptr;
    TestRecord negative(dll_test::kEmpty, {"f"});
    negative->func_num = -1;
    EXPECT_EQ(dll_add_obj_2_db(no_names.get()), DLL_ERR_NAME_TABLE);
    EXPECT_EQ(dll_add_obj_2_db(no_addrs.get()), DLL_ERR_ADDR_TABLE);
    EXPECT_EQ(dll_add_obj_2_db(negative.get()), DLL_ERR_NAME_TABLE);

    // Found, with no entries to print.
    EXPECT_EQ(named(dll_test::kAlpha), "Library function symbols: libfix_alpha.so\n");
    EXPECT_EQ(named(dll_test::kBeta), "Library function symbols: libfix_beta.so\n");
    EXPECT_EQ(named(dll_test::kEmpty), "Library function symbols: libfix_empty.so\n");
    EXPECT_EQ(listed_all(), "Service's DLL database:\n"
                            "    libfix_empty.so (not opened): number of functions = -1\n"
                            "    libfix_beta.so (not opened): number of functions = 1\n"
                            "    libfix_alpha.so (not opened): number of functions = 1\n");
    // The open pass stops at the first refusal, the newest record.
    EXPECT_EQ(dll_open_avail_libs(), DLL_ERR_NAME_TABLE);
    EXPECT_EQ(no_names->handle, nullptr);
    EXPECT_EQ(no_addrs->handle, nullptr);
}

// A null function name is printed as such, never handed to printf.
void null_function_name_listed() {
    TestRecord rec(dll_test::kMissing, {"f", nullptr, "g"});
    EXPECT_EQ(dll_add_obj_2_db(rec.get()), DLL_ERR_OPEN);
    EXPECT_EQ(named(dll_test::kMissing),
              "Library function symbols: libfix_missing.so\n    1: f 0x0\n    2: (null) 0x0\n    3: g 0x0\n");
}

// ---- Directories the close pass cannot scan ----

void scan_fails(const std::function<std::string(const TempDir &)> &make_path) {
    TempDir dir;
    const std::string path = make_path(dir);
    TestRecord rec(dll_test::kAlpha, {"alpha_one"});
    ASSERT_EQ(dll_add_obj_2_db(rec.get()), 0);
    EXPECT_EQ(dll_close_unavail_libs(path.c_str()), DLL_ERR_SCAN_DIR);
    EXPECT_NE(rec->handle, nullptr);
}

void unreadable_directory() {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads a directory whatever its mode";
    scan_fails([](const TempDir &dir) {
        const std::string path = dir.path() + "/locked";
        EXPECT_EQ(mkdir(path.c_str(), 0), 0);
        return path;
    });
}

// ---- Directory entries of the longest names ----

void longest_entries() {
    TempDir dir;
    const std::string a(255, 'a'), b(254, 'b'), c(253, 'c'), d(253, 'd'), f(255, 'f');
    for (const std::string &entry : {a, b + "~", c + ".0", d + "xy", f}) dir.add(entry);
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
    std::vector<std::unique_ptr<TestRecord>> records;
    for (const Case &c : cases) {
        records.push_back(std::make_unique<TestRecord>(c.lib_name, std::initializer_list<const char *>{}));
        EXPECT_EQ(dll_add_obj_2_db(records.back()->get()), DLL_ERR_OPEN);
        dll_test::mark_opened(records.back()->obj);
    }
    dll_test::set_verbose();  // the traces print the long names too
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_close_unavail_libs(dir.path().c_str()), 0);
    const std::string printed = out.text();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ((*records[i])->handle == nullptr, cases[i].closed) << cases[i].lib_name.size();
        EXPECT_THAT(printed, testing::HasSubstr(cases[i].lib_name + (cases[i].closed ? " is closed\n" : "")));
    }
}

struct BadInput {
    std::string label;
    std::function<void()> check;
};

void PrintTo(const BadInput &c, std::ostream *os) { *os << c.label; }

class BadInputTable : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTable, EndsWithItsStatusOrSoundly) { GetParam().check(); }

std::vector<BadInput> cases() {
    std::vector<BadInput> rows = {
        {"lib_name_null", [] { program_itself(nullptr); }},
        {"lib_name_empty", [] { program_itself(""); }},
        {"refused_tables_in_database", refused_tables_in_database},
        {"null_function_name_listed", null_function_name_listed},
        {"scan_regular_file", [] { scan_fails([](const TempDir &d) { return d.add("plain"); }); }},
        {"scan_below_regular_file", [] { scan_fails([](const TempDir &d) { return d.add("plain") + "/sub"; }); }},
        {"scan_missing", [] { scan_fails([](const TempDir &d) { return d.path() + "/missing"; }); }},
        {"scan_empty_path", [] { scan_fails([](const TempDir &) { return std::string(); }); }},
        {"scan_path_too_long", [] { scan_fails([](const TempDir &d) { return d.path() + std::string(5000, '/'); }); }},
        {"scan_unreadable", unreadable_directory},
        {"longest_directory_entries", longest_entries},
    };
    const std::vector<std::string> bare = {"bare load", "bare unload"};
    const std::vector<std::pair<std::size_t, std::vector<std::string>>> lengths = {
        {1, bare}, {2, bare}, {3, bare}, {255, {}}, {256, {}}, {258, {}}, {259, {}}, {4096, {}}};
    for (const auto &length : lengths) {
        rows.push_back({"lib_name_of_" + std::to_string(length.first),
                        [length] { lib_name_of_length(length.first, length.second); }});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<BadInput> &info) { return info.param.label; });

}  // namespace
