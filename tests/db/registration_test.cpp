// Putting records into the database and taking them out by name.
#include "db_view.h"
#include "fixture_callbacks.h"
#include "fixtures.h"
#include "lock_state.h"
#include "test_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using dll_test::db_records;
using dll_test::TestRecord;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(Add, RefusesNullRecordAndMissingName) {
    EXPECT_EQ(dll_add_obj_2_db(nullptr), DLL_ERR_NULL_ARG);
    TestRecord unnamed("", {});
    EXPECT_EQ(dll_add_obj_2_db(unnamed.get()), DLL_ERR_NO_NAME);
    unnamed->lib_name = nullptr;
    EXPECT_EQ(dll_add_obj_2_db(unnamed.get()), DLL_ERR_NO_NAME);
    EXPECT_THAT(db_records(), IsEmpty());
}

// A removed record still holds its old successor in next; added again to
// an empty database it is the whole list.
TEST(Add, FirstRecordIsTheWholeList) {
    TestRecord p(dll_test::kAlpha, {"alpha_one"}), q(dll_test::kBeta, {"beta_value"});
    ASSERT_EQ(dll_add_obj_2_db(q.get()), 0);
    ASSERT_EQ(dll_add_obj_2_db(p.get()), 0);
    ASSERT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), p.get());
    ASSERT_EQ(dll_rm_obj_from_db(dll_test::kBeta), q.get());
    ASSERT_EQ(p->next, q.get());
    ASSERT_EQ(dll_add_obj_2_db(p.get()), 0);
    EXPECT_THAT(db_records(), ElementsAre(p.get()));
    EXPECT_EQ(p->next, nullptr);
    EXPECT_NE(p->handle, nullptr);
}

TEST(Add, KeepsRecordsWhateverTheLoadReturned) {
    TestRecord refused(dll_test::kAlpha, {"alpha_one"});
    refused.names[0] = "DFMX";
    TestRecord missing(dll_test::kMissing, {"anything"});
    TestRecord twin(dll_test::kAlpha, {"alpha_one"});
    TestRecord loaded(dll_test::kAlpha, {"alpha_two"});
    EXPECT_EQ(dll_add_obj_2_db(refused.get()), DLL_ERR_NAME_TABLE);
    EXPECT_EQ(dll_add_obj_2_db(missing.get()), DLL_ERR_OPEN);
    EXPECT_EQ(dll_add_obj_2_db(twin.get()), 0);
    EXPECT_EQ(dll_add_obj_2_db(loaded.get()), 0);
    // Newest first, duplicates kept.
    EXPECT_THAT(db_records(), ElementsAre(loaded.get(), twin.get(), missing.get(), refused.get()));
    EXPECT_EQ(refused->handle, nullptr);
    EXPECT_EQ(missing->handle, nullptr);
}

// Adding a record that is already in the database, wherever it stands, is
// refused with nothing changed: no load, and the list as it was (linking it
// again would make the list a cycle). P is loadable but not opened (its
// table was refused, then mended), Q opened, R not opened (no such file).
class AddAgain : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        p.names[0] = "DFMX";
        ASSERT_EQ(dll_add_obj_2_db(p.get()), DLL_ERR_NAME_TABLE);
        p.names[0] = DLL_NAME_HEAD;
        ASSERT_EQ(dll_add_obj_2_db(q.get()), 0);
        ASSERT_EQ(dll_add_obj_2_db(r.get()), DLL_ERR_OPEN);
    }

    // At most `limit` records from head on, so that a cycle cannot hang the test.
    static std::vector<const dll_obj *> first_records(std::size_t limit) {
        std::vector<const dll_obj *> records;
        for (const dll_obj *obj = dll_db.head; obj != nullptr && records.size() < limit; obj = obj->next) {
            records.push_back(obj);
        }
        return records;
    }

    TestRecord p{dll_test::kAlpha, {"alpha_one"}}, q{dll_test::kBeta, {"beta_value"}}, r{dll_test::kMissing, {}};
};

TEST_P(AddAgain, IsRefusedAndChangesNothing) {
    TestRecord *const again = GetParam() == 0 ? &r : GetParam() == 1 ? &q : &p;
    void *const q_handle = q->handle;
    EXPECT_EQ(dll_add_obj_2_db(again->get()), DLL_ERR_STATE);
    EXPECT_EQ(first_records(4), (std::vector<const dll_obj *>{r.get(), q.get(), p.get()}));
    EXPECT_EQ(p->handle, nullptr);
    EXPECT_EQ(q->handle, q_handle);
    EXPECT_EQ(r->handle, nullptr);
}

std::string position_name(const testing::TestParamInfo<int> &info) {
    const char *const positions[] = {"head", "middle", "last"};
    return positions[info.param];
}

INSTANTIATE_TEST_SUITE_P(Position, AddAgain, testing::Values(0, 1, 2), position_name);

// Removal from the list R, Q, P: which record goes, and what stays.
struct RemoveCase {
    const char *label;
    int removed;  // 0 = R, 1 = Q, 2 = P, -1 = none
    std::vector<int> left;
};

class Remove : public testing::TestWithParam<RemoveCase> {
protected:
    void SetUp() override {
        // Only the names matter here: the objects do not exist.
        for (auto *rec : {&p, &q, &r}) ASSERT_EQ(dll_add_obj_2_db(rec->get()), DLL_ERR_OPEN);
    }
    dll_obj *by_index(int i) { return i == 0 ? r.get() : i == 1 ? q.get() : p.get(); }

    TestRecord p{"libp.so", {}}, q{"libq.so", {}}, r{"libr.so", {}};
};

TEST_P(Remove, UnlinksOnlyTheNamedRecord) {
    const RemoveCase &c = GetParam();
    dll_obj *const expected = c.removed < 0 ? nullptr : by_index(c.removed);
    dll_obj *const old_next = expected == nullptr ? nullptr : expected->next;
    dll_obj *const removed = dll_rm_obj_from_db(c.label);
    EXPECT_EQ(removed, expected);
    if (removed != nullptr) {
        EXPECT_EQ(removed->next, old_next);  // left as it was
    }
    std::vector<const dll_obj *> left;
    for (int i : c.left) left.push_back(by_index(i));
    EXPECT_EQ(db_records(), left);
    // Every record left is refused as in the database, the last one too,
    // whose next is null; the removed one goes in again.
    for (int i : c.left) EXPECT_EQ(dll_add_obj_2_db(by_index(i)), DLL_ERR_STATE) << i;
    if (removed != nullptr) {
        EXPECT_EQ(dll_add_obj_2_db(removed), DLL_ERR_OPEN);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Remove,
    testing::Values(RemoveCase{"libq.so", 1, {0, 2}}, RemoveCase{"libr.so", 0, {1, 2}},
                    RemoveCase{"libp.so", 2, {0, 1}},
                    // Prefixes and extensions of a name remove nothing.
                    RemoveCase{"libq.s", -1, {0, 1, 2}}, RemoveCase{"libq.so.0", -1, {0, 1, 2}},
                    RemoveCase{"libq.so ", -1, {0, 1, 2}}, RemoveCase{"", -1, {0, 1, 2}}),
    [](const testing::TestParamInfo<RemoveCase> &info) { return "case" + std::to_string(info.index); });

TEST(RemoveEdge, NullNameAndEmptyDatabase) {
    EXPECT_EQ(dll_rm_obj_from_db("libx.so"), nullptr);
    TestRecord rec(dll_test::kAlpha, {});
    ASSERT_EQ(dll_add_obj_2_db(rec.get()), 0);
    EXPECT_EQ(dll_rm_obj_from_db(nullptr), nullptr);
    EXPECT_THAT(db_records(), ElementsAre(rec.get()));
}

TEST(RemoveEdge, NewerOfTwoNamesakesGoesFirst) {
    TestRecord older(dll_test::kAlpha, {}), newer(dll_test::kAlpha, {});
    dll_add_obj_2_db(older.get());
    dll_add_obj_2_db(newer.get());
    EXPECT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), newer.get());
    EXPECT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), older.get());
    EXPECT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), nullptr);
}

TEST(RemoveEdge, UnloadsAndCanBeAddedAgain) {
    TestRecord rec(dll_test::kAlpha, {"alpha_one"});
    ASSERT_EQ(dll_add_obj_2_db(rec.get()), 0);
    ASSERT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), rec.get());
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(dll_test::lock_state(rec.obj).writer, 0u);
    EXPECT_EQ(dll_add_obj_2_db(rec.get()), 0);
    EXPECT_THAT(db_records(), ElementsAre(rec.get()));
}

// Neither a record whose tables were refused nor one that the close pass
// has unloaded, which still holds its unload callback, runs one at removal.
TEST(RemoveEdge, RecordNotOpenedIsRemovedWithoutCallback) {
    dll_srv_inform_init_done();
    TestRecord refused(dll_test::kAlpha, {"alpha_one"});
    refused.names[0] = "DFMX";
    ASSERT_EQ(dll_add_obj_2_db(refused.get()), DLL_ERR_NAME_TABLE);
    EXPECT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), refused.get());
    EXPECT_THAT(dll_test::callback_log(), IsEmpty());

    TestRecord closed(dll_test::kAlpha, {"alpha_one"});
    ASSERT_EQ(dll_add_obj_2_db(closed.get()), 0);
    ASSERT_EQ(dll_close_unavail_libs(nullptr), 0);
    ASSERT_EQ(closed->unload_cb, &libfix_alpha_zun_unload_cb);
    EXPECT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), closed.get());
    EXPECT_THAT(dll_test::callback_log(), ElementsAre("alpha load", "alpha unload"));
}

TEST(RemoveEdge, AfterStartUpRunsBothCallbacks) {
    dll_srv_inform_init_done();
    TestRecord rec(dll_test::kAlpha, {"alpha_one"});
    ASSERT_EQ(dll_add_obj_2_db(rec.get()), 0);
    EXPECT_THAT(dll_test::callback_log(), ElementsAre("alpha load"));
    ASSERT_EQ(dll_rm_obj_from_db(dll_test::kAlpha), rec.get());
    EXPECT_THAT(dll_test::callback_log(), ElementsAre("alpha load", "alpha unload"));
}

// The record leaves the list before its write lock is taken, so a reader
// still holding it finishes while it is already out.
TEST(RemoveEdge, UnlinksBeforeWaitingForReaders) {
    TestRecord rec(dll_test::kAlpha, {"alpha_one"});
    ASSERT_EQ(dll_add_obj_2_db(rec.get()), 0);
    dll_rlock(rec.get());
    std::atomic<dll_obj *> removed{nullptr};
    std::thread remover([&] { removed = dll_rm_obj_from_db(dll_test::kAlpha); });
    ASSERT_TRUE(dll_test::eventually([&] { return dll_test::lock_state(rec.obj).writer == 1; }));
    EXPECT_THAT(db_records(), IsEmpty());
    EXPECT_NE(rec->handle, nullptr);  // not unloaded under the reader's feet
    EXPECT_EQ(removed.load(), nullptr);
    dll_unrlock(rec.get());
    remover.join();
    EXPECT_EQ(removed.load(), rec.get());
    EXPECT_EQ(rec->handle, nullptr);
}

}  // namespace
