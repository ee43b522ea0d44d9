#include "callback_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    std::string lib_name;
    std::string base;
    std::string load;
    std::string unload;
};

class CallbackNames : public testing::TestWithParam<NameCase> {};

TEST_P(CallbackNames, DerivedFromLibName) {
    const NameCase &c = GetParam();
    dll::NameBuffer base, load, unload;
    dll::form_base_name(c.lib_name.c_str(), base);
    dll::form_load_cb_name(base, load);
    dll::form_unload_cb_name(base, unload);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(load, c.load);
    EXPECT_EQ(unload, c.unload);
}

const std::string k255(255, 'n');

INSTANTIATE_TEST_SUITE_P(
    Table, CallbackNames,
    testing::Values(
        NameCase{"libx.so", "libx", "libx_zun_load_cb", "libx_zun_unload_cb"},
        NameCase{"libx.so.0", "libx.s", "libx.s_zun_load_cb", "libx.s_zun_unload_cb"},
        // Three characters: an empty base, the bare suffixes.
        NameCase{"q.s", "", "_zun_load_cb", "_zun_unload_cb"},
        // Shorter names than the suffix give an empty base, never an underrun.
        NameCase{"ab", "", "_zun_load_cb", "_zun_unload_cb"},
        NameCase{"", "", "_zun_load_cb", "_zun_unload_cb"},
        // 258 characters: the longest base that fits, 255 characters.
        NameCase{k255 + ".so", k255, (k255 + "_zun_load_cb").substr(0, 255),
                 (k255 + "_zun_unload_cb").substr(0, 255)},
        // Longer still: cut within the buffer.
        NameCase{k255 + "xyz.so", k255, (k255 + "_zun_load_cb").substr(0, 255),
                 (k255 + "_zun_unload_cb").substr(0, 255)},
        NameCase{std::string(4096, 'z'), std::string(255, 'z'),
                 std::string(255, 'z'), std::string(255, 'z')}));

// A record loaded with a null lib_name opens the program itself; its
// callbacks have the empty base, as the shortest names do.
TEST(CallbackNamesNull, NullLibNameGivesEmptyBase) {
    dll::NameBuffer base;
    base[0] = 'x';
    dll::form_base_name(nullptr, base);
    EXPECT_STREQ(base, "");
}

}  // namespace
