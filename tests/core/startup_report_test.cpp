// The service's start-up report, and the callbacks it lets run.
#include "database.h"
#include "db_view.h"
#include "fixture_callbacks.h"
#include "fixtures.h"
#include "internal_state.h"
#include "stdout_capture.h"
#include "test_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

using dll_test::callback_log;
using dll_test::TestRecord;

// What beta's load callback does besides logging, when a test sets it.
std::function<void()> &during_beta_load = dll_test::callback_script("beta load").action;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char *kBetaWarning = "Warning: libfix_beta_zun_load_cb defined but not libfix_beta_zun_unload_cb\n";

TEST(StartUpReport, EmptyDatabaseOnlySetsTheFlag) {
    dll_test::StdoutCapture out;
    dll_srv_inform_init_done();
    EXPECT_EQ(dll_db.init_done, 1);
    EXPECT_EQ(out.text(), "");
    // From now on a load runs its callback at once.
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"});
    ASSERT_EQ(dll_add_obj_2_db(alpha.get()), 0);
    EXPECT_THAT(callback_log(), ElementsAre("alpha load"));
}

TEST(StartUpReport, RunsLoadCallbacksNewestFirstSkippingNotOpened) {
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"});
    TestRecord failed(dll_test::kMissing, {"x"});
    TestRecord beta(dll_test::kBeta, {"beta_value"});
    dll_add_obj_2_db(alpha.get());
    dll_add_obj_2_db(failed.get());
    dll_add_obj_2_db(beta.get());
    EXPECT_THAT(callback_log(), IsEmpty());  // nothing before the report

    dll_test::StdoutCapture out;
    dll_srv_inform_init_done();
    EXPECT_THAT(callback_log(), ElementsAre("beta load", "alpha load"));
    EXPECT_EQ(out.text(), kBetaWarning);
    EXPECT_EQ(alpha->unload_cb, &libfix_alpha_zun_unload_cb);
    EXPECT_EQ(beta->unload_cb, nullptr);
    EXPECT_EQ(dll_db.init_done, 1);
}

TEST(StartUpReport, SecondReportDoesNothing) {
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"});
    dll_add_obj_2_db(alpha.get());
    dll_srv_inform_init_done();
    TestRecord beta(dll_test::kBeta, {"beta_value"});
    dll_test::StdoutCapture out;
    dll_add_obj_2_db(beta.get());  // its callback runs here, once
    dll_srv_inform_init_done();
    EXPECT_THAT(callback_log(), ElementsAre("alpha load", "beta load"));
    EXPECT_EQ(out.text(), kBetaWarning);
}

TEST(StartUpReport, LoadedAfterReportRunsCallbacksAtOnceAndOnRemoval) {
    dll_srv_inform_init_done();
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"});
    dll_add_obj_2_db(alpha.get());
    EXPECT_THAT(callback_log(), ElementsAre("alpha load"));
    ASSERT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), alpha.get());
    EXPECT_THAT(callback_log(), ElementsAre("alpha load", "alpha unload"));
}

// A record added while the walk runs stands at the head, which the walk has
// passed: it gets no load callback, neither from its load nor from the walk.
TEST(StartUpReport, RecordAddedDuringTheWalkGetsNoCallback) {
    TestRecord beta(dll_test::kBeta, {"beta_value"});
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"});
    dll_add_obj_2_db(beta.get());
    during_beta_load = [&] { EXPECT_EQ(dll_add_obj_2_db(alpha.get()), 0); };
    dll_srv_inform_init_done();
    EXPECT_THAT(callback_log(), ElementsAre("beta load"));
    EXPECT_NE(alpha->handle, nullptr);
    EXPECT_THAT(dll_test::db_records(), ElementsAre(alpha.get(), beta.get()));
}

// A record further down the list that a callback loads gets its load
// callback when the walk reaches it, once.
TEST(StartUpReport, RecordLoadedDuringTheWalkFurtherDownGetsOneCallback) {
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"});
    alpha.names[0] = "DFMX";
    TestRecord beta(dll_test::kBeta, {"beta_value"});
    ASSERT_EQ(dll_add_obj_2_db(alpha.get()), DLL_ERR_NAME_TABLE);
    dll_add_obj_2_db(beta.get());
    during_beta_load = [&] {
        alpha.names[0] = DLL_NAME_HEAD;
        EXPECT_EQ(dll_load_obj(alpha.get()), 0);
    };
    dll_srv_inform_init_done();
    EXPECT_THAT(callback_log(), ElementsAre("beta load", "alpha load"));
}

// A report made from within a load callback while the report runs does
// nothing: each load callback runs once. (Re-walking would run beta's
// callback again, and so on without bound; the cap only keeps such a fault
// from overflowing the stack.)
TEST(StartUpReport, ReportFromWithinALoadCallbackDoesNothing) {
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"});
    TestRecord beta(dll_test::kBeta, {"beta_value"});
    ASSERT_EQ(dll_add_obj_2_db(alpha.get()), 0);
    ASSERT_EQ(dll_add_obj_2_db(beta.get()), 0);
    int reports = 0;
    during_beta_load = [&reports] {
        if (++reports < 10) dll_srv_inform_init_done();
    };
    dll_srv_inform_init_done();
    EXPECT_THAT(callback_log(), ElementsAre("beta load", "alpha load"));
    EXPECT_EQ(dll_db.init_done, 1);
}

// Only opened records get their load callback: not one whose tables were
// refused, nor one the close pass has unloaded, though both have callbacks.
TEST(StartUpReport, SkipsRecordsNotOpened) {
    TestRecord refused(dll_test::kAlpha, {"alpha_one"});
    refused.names[0] = "DFMX";
    TestRecord closed(dll_test::kAlpha, {"alpha_one"});
    TestRecord beta(dll_test::kBeta, {"beta_value"});
    ASSERT_EQ(dll_add_obj_2_db(refused.get()), DLL_ERR_NAME_TABLE);
    ASSERT_EQ(dll_add_obj_2_db(closed.get()), 0);
    ASSERT_EQ(dll_close_unavail_libs(nullptr), 0);
    ASSERT_EQ(dll_add_obj_2_db(beta.get()), 0);
    dll_srv_inform_init_done();
    EXPECT_THAT(callback_log(), ElementsAre("beta load"));
    EXPECT_EQ(closed->unload_cb, nullptr);
}

// The walk takes a record's next only once its callback has returned: beta's
// callback takes alpha, beta's successor, out and adds it anew at the head,
// which the walk has passed, so the walk goes on with alpha's old successor.
TEST(StartUpReport, ReadsTheNextRecordAfterTheCallback) {
    TestRecord shortest("q.s", {"beta_value"});
    TestRecord alpha(dll_test::kAlpha, {"alpha_one"});
    TestRecord beta(dll_test::kBeta, {"beta_value"});
    for (TestRecord *rec : {&shortest, &alpha, &beta}) ASSERT_EQ(dll_add_obj_2_db(rec->get()), 0);
    bool moved = false;
    during_beta_load = [&] {
        if (std::exchange(moved, true)) return;
        EXPECT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), alpha.get());
        EXPECT_EQ(dll_add_obj_2_db(alpha.get()), 0);
    };
    dll_srv_inform_init_done();
    EXPECT_THAT(callback_log(), ElementsAre("beta load", "bare load"));
    EXPECT_THAT(dll_test::db_records(), ElementsAre(alpha.get(), beta.get(), shortest.get()));
}

TEST(StartUpReport, ThreeCharacterNameUsesBareCallbackNames) {
    TestRecord shortest("q.s", {"beta_value"});
    ASSERT_EQ(dll_add_obj_2_db(shortest.get()), 0);
    dll_srv_inform_init_done();
    EXPECT_EQ(shortest->unload_cb, &bare_unload_cb);
    ASSERT_EQ(dll_rm_obj_from_db("q.s"), shortest.get());
    EXPECT_THAT(callback_log(), ElementsAre("bare load", "bare unload"));
}

TEST(StartUpReport, VerboseTraces) {
    dll_test::set_verbose();
    dll_test::callback_script("beta load").result = 7;
    TestRecord empty(dll_test::kEmpty, {});
    TestRecord beta(dll_test::kBeta, {"beta_value"});
    dll_add_obj_2_db(empty.get());
    dll_add_obj_2_db(beta.get());
    dll_test::StdoutCapture out;
    dll_srv_inform_init_done();
    EXPECT_EQ(out.text(), std::string(kBetaWarning) +
                              "libfix_beta_zun_load_cb returned 7\n"
                              "libfix_empty_zun_load_cb is not defined\n");
}

}  // namespace
