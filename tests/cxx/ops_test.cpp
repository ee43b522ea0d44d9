// The C operations through the C++ wrappers: their statuses as error codes,
// and unloading only under a held write side.
#include "dll_obj.hpp"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

TEST(CxxLoad, ReportsTheLibraryStatus) {
    dll::record missing{dll_test::kMissing, "anything"};
    EXPECT_EQ(dll::load(missing), dll::errc::open);

    dll::record beta{dll_test::kBeta, "beta_value"};
    EXPECT_FALSE(dll::load(beta));
    EXPECT_EQ(dll::load(beta), dll::errc::state);
}

TEST(CxxUnload, NeedsTheWriteSideHeld) {
    dll::record beta{dll_test::kBeta, "beta_value"};
    ASSERT_FALSE(dll::load(beta));

    std::unique_lock writing(beta, std::defer_lock);
    EXPECT_EQ(dll::unload(writing), std::errc::operation_not_permitted);
    EXPECT_TRUE(dll::read_guard(beta).opened());

    writing.lock();
    EXPECT_FALSE(dll::unload(writing));
    EXPECT_EQ(dll::unload(writing), dll::errc::state);
    writing.unlock();
    EXPECT_FALSE(dll::read_guard(beta).opened());
}

}  // namespace
