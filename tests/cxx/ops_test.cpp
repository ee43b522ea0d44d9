// The C operations through the C++ wrappers: their statuses as error codes,
// the record a removal hands back, and unloading only under a held write
// side.
#include "db_view.h"
#include "dll_obj.hpp"
#include "fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using dll_test::db_records;
using testing::ElementsAre;

// The temporary guard holds the read side only until the return expression ends, so the answer is
// a snapshot and no lock outlives the call.
bool opened(dll::record<1> &rec) { return dll::read_guard(rec).opened(); }

TEST(CxxLoad, ReportsTheLibraryStatus) {
    dll::record missing{dll_test::kMissing, "anything"};
    EXPECT_EQ(dll::load(missing), dll::errc::open);

    dll::record beta{dll_test::kBeta, "beta_value"};
    // Success is an empty error code, which converts to false.
    EXPECT_FALSE(dll::load(beta));
    EXPECT_EQ(dll::load(beta), dll::errc::state);
}

TEST(CxxUnload, NeedsTheWriteSideHeld) {
    dll::record beta{dll_test::kBeta, "beta_value"};
    ASSERT_FALSE(dll::load(beta));

    // With defer_lock the lock names beta but does not own its write side, so the unload is
    // refused and beta stays opened.
    std::unique_lock writing(beta, std::defer_lock);
    EXPECT_EQ(dll::unload(writing), std::errc::operation_not_permitted);
    EXPECT_TRUE(dll::read_guard(beta).opened());

    writing.lock();
    EXPECT_FALSE(dll::unload(writing));
    // The first unload leaves the write side held, so this one passes the ownership check and
    // fails on the record's state instead.
    EXPECT_EQ(dll::unload(writing), dll::errc::state);
    // opened() takes the read side itself, so the write side has to be released first.
    writing.unlock();
    EXPECT_FALSE(opened(beta));
}

TEST(CxxAdd, ReportsTheRegistrationOrLoadStatus) {
    dll::record unnamed{""};
    dll::record missing{dll_test::kMissing, "anything"};
    dll::record beta{dll_test::kBeta, "beta_value"};
    EXPECT_EQ(dll::add(unnamed), dll::errc::no_name);
    EXPECT_EQ(dll::add(missing), dll::errc::open);
    EXPECT_FALSE(dll::add(beta));
    // Newest first: beta was added last, missing stays registered although its load failed, and
    // unnamed never got in.
    EXPECT_THAT(db_records(), ElementsAre(beta.get(), missing.get()));
    EXPECT_TRUE(opened(beta));
}

TEST(CxxRemove, HandsBackTheRecordUnloaded) {
    dll::record beta{dll_test::kBeta, "beta_value"};
    ASSERT_FALSE(dll::add(beta));
    EXPECT_EQ(dll::remove_from_db(dll_test::kMissing), nullptr);
    EXPECT_EQ(dll::remove_from_db(dll_test::kBeta), beta.get());
    EXPECT_FALSE(opened(beta));
    EXPECT_TRUE(db_records().empty());
}

TEST(CxxPasses, ReportTheirStatus) {
    dll::record beta{dll_test::kBeta, "beta_value"};
    ASSERT_FALSE(dll::add(beta));
    EXPECT_EQ(dll::close_unavailable("/nonexistent/dll_obj_dir"), dll::errc::scan_dir);
    EXPECT_TRUE(opened(beta));
    // A null directory closes every opened record, while the failed scan above closed none.
    EXPECT_FALSE(dll::close_unavailable(nullptr));
    EXPECT_FALSE(opened(beta));
    // Closing left beta registered, so the open pass finds it and loads it again.
    EXPECT_FALSE(dll::open_available());
    EXPECT_TRUE(opened(beta));

    dll::record missing{dll_test::kMissing, "anything"};
    EXPECT_EQ(dll::add(missing), dll::errc::open);
    // The failed add left missing registered, so the pass tries it again and reports the same
    // failure.
    EXPECT_EQ(dll::open_available(), dll::errc::open);
}

}  // namespace
