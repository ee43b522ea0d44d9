// Records built by the C++ layer, as the library reads them: static, member
// and empty records load, and function I is the I-th name given.
#include "dll_obj.hpp"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Names in an order of their own, so that a wrong index shows.
dll::record shuffled_alpha{dll_test::kAlpha, "alpha_three", "alpha_one", "alpha_two"};

struct Plugin {
    dll::record<1> beta{dll_test::kBeta, "beta_value"};
    int calls = 0;
};

TEST(CxxRecord, StaticRecordLoadsAndNumbersItsFunctionsInOrder) {
    ASSERT_FALSE(dll::load(shuffled_alpha));
    const dll::read_guard held(shuffled_alpha);
    ASSERT_TRUE(held.opened());
    EXPECT_EQ((held.fn<0, int()>()()), 3);
    EXPECT_EQ((held.fn<1, int()>()()), 1);
    EXPECT_EQ((held.fn<2, int()>()()), 2);
}

TEST(CxxRecord, MemberRecordLoads) {
    Plugin plugin;
    ASSERT_FALSE(dll::load(plugin.beta));
    EXPECT_EQ((dll::call<0, int()>(plugin.beta)), 42);
}

TEST(CxxRecord, RecordOfNoFunctionsLoads) {
    dll::record empty{dll_test::kEmpty};
    EXPECT_EQ(empty.get()->func_num, 0);
    ASSERT_FALSE(dll::load(empty));
    EXPECT_TRUE(dll::read_guard(empty).opened());
}

// The C view of the record: what a C caller or the listings see.
TEST(CxxRecord, CarriesTheMarkedTablesAndTheNames) {
    const dll::record<2> rec{"libplugin.so", "plugin_count", "plugin_scale"};
    const dll_obj &obj = *rec.get();
    EXPECT_STREQ(obj.lib_name, "libplugin.so");
    ASSERT_EQ(obj.func_num, 2);
    EXPECT_STREQ(obj.func_names[0], DLL_NAME_HEAD);
    EXPECT_STREQ(obj.func_names[1], "plugin_count");
    EXPECT_STREQ(obj.func_names[2], "plugin_scale");
    EXPECT_STREQ(obj.func_names[3], DLL_NAME_TAIL);
    EXPECT_EQ(obj.func_addrs[0], DLL_ADDR_HEAD);
    EXPECT_EQ(obj.func_addrs[1], nullptr);
    EXPECT_EQ(obj.func_addrs[2], nullptr);
    EXPECT_EQ(obj.func_addrs[3], DLL_ADDR_TAIL);
    EXPECT_EQ(obj.handle, nullptr);
    EXPECT_EQ(obj.next, nullptr);
    EXPECT_EQ(obj.unload_cb, nullptr);
}

}  // namespace
