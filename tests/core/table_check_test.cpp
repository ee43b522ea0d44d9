// The table checks that dll_load_obj makes before it opens anything.
#include "fixtures.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace {

using dll_test::TestRecord;

// Marker texts at addresses other than the header's literals.
char head_copy[] = "DFM";
char tail_copy[] = "END";
// The extended texts begin with the right marker and the short ones stop one character early, so a
// check that compares only the characters both strings have would wrongly accept either kind.
char head_extended[] = "DFMX";
char tail_extended[] = "ENDX";
char head_short[] = "DF";
char tail_short[] = "EN";

// spoil changes a record with valid tables in place just before the load; expected is the status
// that load must then return, 0 meaning that the record opens.
struct TableCase {
    std::string label;
    std::function<void(TestRecord &)> spoil;
    int32_t expected;
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.label; }

class TableCheck : public testing::TestWithParam<TableCase> {};

// The cases run against a real object: a record whose tables pass is opened,
// one whose tables fail is left exactly as it was.
TEST_P(TableCheck, JudgesTablesBeforeOpening) {
    const TableCase &c = GetParam();
    // Two functions give tables of four slots: 0 holds the head marker, 1 and 2 the functions, 3
    // the tail marker. That is why the cases below alter slots 0 and 3.
    TestRecord rec(dll_test::fixture_path(dll_test::kAlpha), {"alpha_one", "alpha_two"});
    c.spoil(rec);
    // Copied after spoil, so that the comparisons below measure what the load changed and not what
    // the case itself did, such as setting func_addrs to null.
    const dll_obj before = rec.obj;

    EXPECT_EQ(dll_load_obj(rec.get()), c.expected);
    if (c.expected == 0) {
        EXPECT_NE(rec->handle, nullptr);
        EXPECT_EQ(rec.function(1)(), 1);
        EXPECT_EQ(rec.function(2)(), 2);
    } else {
        EXPECT_EQ(rec->handle, nullptr);
        EXPECT_EQ(rec->readers, before.readers);
        EXPECT_EQ(rec->writer, before.writer);
        EXPECT_EQ(rec->func_addrs, before.func_addrs);
        // The cases that null the table pointer are left out here. In the others, an empty first
        // function slot shows that no address was stored before the tables were refused.
        if (rec->func_addrs != nullptr) {
            EXPECT_EQ(rec.addrs[1], nullptr);
        }
    }
}

void set_name(TestRecord &r, size_t i, const char *s) { r.names[i] = s; }
void set_addr(TestRecord &r, size_t i, uintptr_t v) { r.addrs[i] = reinterpret_cast<void *>(v); }

// The last argument names each test after its label, so labels must be unique and hold only
// letters, digits and underscores. For count_too_small, func_num 1 puts the closing marker in slot
// 2, where the name table has alpha_two. The one-bit cases flip bit 0 of the head guard and bit 31
// of the tail guard, so a check that ignores either of these is caught.
INSTANTIATE_TEST_SUITE_P(
    Table, TableCheck,
    testing::Values(
        TableCase{"valid", [](TestRecord &) {}, 0},
        TableCase{"markers_at_other_addresses",
                  [](TestRecord &r) { set_name(r, 0, head_copy), set_name(r, 3, tail_copy); }, 0},
        TableCase{"null_name_table", [](TestRecord &r) { r->func_names = nullptr; }, DLL_ERR_NAME_TABLE},
        TableCase{"head_marker_extended", [](TestRecord &r) { set_name(r, 0, head_extended); },
                  DLL_ERR_NAME_TABLE},
        TableCase{"head_marker_short", [](TestRecord &r) { set_name(r, 0, head_short); }, DLL_ERR_NAME_TABLE},
        TableCase{"head_marker_null", [](TestRecord &r) { set_name(r, 0, nullptr); }, DLL_ERR_NAME_TABLE},
        TableCase{"tail_marker_extended", [](TestRecord &r) { set_name(r, 3, tail_extended); },
                  DLL_ERR_NAME_TABLE},
        TableCase{"tail_marker_short", [](TestRecord &r) { set_name(r, 3, tail_short); }, DLL_ERR_NAME_TABLE},
        TableCase{"tail_marker_null", [](TestRecord &r) { set_name(r, 3, nullptr); }, DLL_ERR_NAME_TABLE},
        TableCase{"markers_swapped",
                  [](TestRecord &r) { set_name(r, 0, DLL_NAME_TAIL), set_name(r, 3, DLL_NAME_HEAD); },
                  DLL_ERR_NAME_TABLE},
        // The count says one function fewer: the closing marker is not where it looks.
        TableCase{"count_too_small", [](TestRecord &r) { r->func_num = 1; }, DLL_ERR_NAME_TABLE},
        TableCase{"count_negative", [](TestRecord &r) { r->func_num = -1; }, DLL_ERR_NAME_TABLE},
        TableCase{"count_most_negative", [](TestRecord &r) { r->func_num = INT32_MIN; }, DLL_ERR_NAME_TABLE},
        TableCase{"null_addr_table", [](TestRecord &r) { r->func_addrs = nullptr; }, DLL_ERR_ADDR_TABLE},
        TableCase{"head_guard_wrong", [](TestRecord &r) { set_addr(r, 0, DLL_GUARD_TAIL_WORD); },
                  DLL_ERR_ADDR_TABLE},
        TableCase{"head_guard_one_bit", [](TestRecord &r) { set_addr(r, 0, DLL_GUARD_HEAD_WORD ^ 1u); },
                  DLL_ERR_ADDR_TABLE},
        TableCase{"head_guard_zero", [](TestRecord &r) { set_addr(r, 0, 0); }, DLL_ERR_ADDR_TABLE},
        TableCase{"tail_guard_one_bit", [](TestRecord &r) { set_addr(r, 3, DLL_GUARD_TAIL_WORD ^ 0x80000000u); },
                  DLL_ERR_ADDR_TABLE},
        TableCase{"tail_guard_wrong", [](TestRecord &r) { set_addr(r, 3, DLL_GUARD_HEAD_WORD); },
                  DLL_ERR_ADDR_TABLE},
        TableCase{"tail_guard_zero", [](TestRecord &r) { set_addr(r, 3, 0); }, DLL_ERR_ADDR_TABLE},
        // The name table is judged first.
        TableCase{"both_tables_wrong",
                  [](TestRecord &r) { set_name(r, 0, head_extended), set_addr(r, 0, 0); }, DLL_ERR_NAME_TABLE},
        TableCase{"both_tables_null",
                  [](TestRecord &r) { r->func_names = nullptr, r->func_addrs = nullptr; }, DLL_ERR_NAME_TABLE}),
    [](const testing::TestParamInfo<TableCase> &info) { return info.param.label; });

// On builds with pointers wider than 32 bits the guard is the zero-extended
// word, compared whole: a guard with the right low half and other high bits
// is wrong.
TEST(TableCheckWide, GuardComparedAsWholeWord) {
    // With 32-bit pointers the cast below would drop bit 32 and leave the correct guard, so there
    // would be nothing to refuse.
    if (sizeof(void *) <= 4) GTEST_SKIP() << "pointers are 32 bits wide";
    TestRecord rec(dll_test::fixture_path(dll_test::kAlpha), {"alpha_one"});
    const uint64_t high_bits = uint64_t{1} << 32;
    rec.addrs[0] = reinterpret_cast<void *>(static_cast<uintptr_t>(high_bits | DLL_GUARD_HEAD_WORD));
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_ADDR_TABLE);
}

// A count of zero is valid, unlike the negative ones above: the tail markers then stand in slot 1,
// directly after the head.
TEST(TableCheckZero, NoFunctionsOnlyMarkers) {
    const char *names[] = {DLL_NAME_HEAD, DLL_NAME_TAIL};
    void *addrs[] = {DLL_ADDR_HEAD, DLL_ADDR_TAIL};
    // A named string keeps the characters behind c_str() alive for as long as obj is used.
    const std::string path = dll_test::fixture_path(dll_test::kEmpty);
    dll_obj obj = DLL_OBJ_INITIALIZER(path.c_str(), 0, names, addrs);
    ASSERT_EQ(dll_load_obj(&obj), 0);
    EXPECT_NE(obj.handle, nullptr);
    EXPECT_EQ(addrs[0], DLL_ADDR_HEAD);
    EXPECT_EQ(addrs[1], DLL_ADDR_TAIL);
}

}  // namespace
