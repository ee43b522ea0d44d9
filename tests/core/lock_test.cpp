// The record lock, driven by real threads. Each test reaches the state it
// wants by observing it (the lock's counters, a thread asleep in the
// kernel), not by sleeping.
#include "lock_state.h"
#include "thread_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using dll_test::lock_state;
using dll_test::ProbedThread;

class RecordLock : public testing::Test {
protected:
    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);

    // Sessions count who is inside, and note any overlap of a writer with
    // anyone else.
    void reader_session() {
        dll_rlock(&obj);
        readers_inside++;
        if (writers_inside != 0) violations++;
        readers_inside--;
        dll_unrlock(&obj);
    }
    void writer_session() {
        dll_wlock(&obj);
        if (writers_inside++ != 0 || readers_inside != 0) violations++;
        writers_inside--;
        dll_unwlock(&obj);
    }

    std::atomic<int> readers_inside{0}, writers_inside{0}, violations{0};
};

TEST_F(RecordLock, ReadersShare) {
    EXPECT_EQ(dll_rlock(&obj), 0);
    ProbedThread second([&] { dll_rlock(&obj); });
    ASSERT_TRUE(second.wait_done());
    EXPECT_EQ(lock_state(obj).readers, 2u);
    EXPECT_EQ(dll_unrlock(&obj), 0);
    EXPECT_EQ(dll_unrlock(&obj), 0);
    EXPECT_EQ(lock_state(obj).readers, 0u);
}

TEST_F(RecordLock, WriterWaitsForEveryReaderAndNewReadersQueue) {
    dll_rlock(&obj);
    dll_rlock(&obj);  // two holders, as two threads would be
    ProbedThread writer([&] { dll_wlock(&obj); });
    ASSERT_TRUE(dll_test::eventually([&] { return lock_state(obj).writer == 1; }));
    ASSERT_TRUE(writer.wait_asleep());

    ProbedThread late_reader([&] { dll_rlock(&obj); });
    ASSERT_TRUE(late_reader.wait_asleep());  // queued behind the marked writer

    dll_unrlock(&obj);
    EXPECT_EQ(lock_state(obj).readers, 1u);
    ASSERT_TRUE(writer.wait_asleep());  // one reader still in
    dll_unrlock(&obj);
    ASSERT_TRUE(writer.wait_done());
    EXPECT_EQ(lock_state(obj).readers, 0u);
    ASSERT_TRUE(late_reader.wait_asleep());

    dll_unwlock(&obj);
    ASSERT_TRUE(late_reader.wait_done());
    EXPECT_EQ(lock_state(obj).readers, 1u);
    dll_unrlock(&obj);
}

TEST_F(RecordLock, SecondWriterWaits) {
    dll_wlock(&obj);
    ProbedThread second([&] { dll_wlock(&obj); });
    ASSERT_TRUE(second.wait_asleep());
    dll_unwlock(&obj);
    ASSERT_TRUE(second.wait_done());
    EXPECT_EQ(lock_state(obj).writer, 1u);
    dll_unwlock(&obj);
    EXPECT_EQ(lock_state(obj).writer, 0u);
}

// Release wakes every waiter: readers and a writer asleep behind a writer
// all get the lock in turn, in whatever order they win the mutex.
TEST_F(RecordLock, ReleaseWakesEveryWaiter) {
    dll_wlock(&obj);
    std::vector<std::unique_ptr<ProbedThread>> waiters;
    waiters.push_back(std::make_unique<ProbedThread>([&] { reader_session(); }));
    waiters.push_back(std::make_unique<ProbedThread>([&] { reader_session(); }));
    waiters.push_back(std::make_unique<ProbedThread>([&] { writer_session(); }));
    for (auto &waiter : waiters) ASSERT_TRUE(waiter->wait_asleep());

    dll_unwlock(&obj);
    for (auto &waiter : waiters) EXPECT_TRUE(waiter->wait_done());
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
}

// Many readers asleep behind one writer all get in after its release.
TEST_F(RecordLock, EveryBlockedReaderGetsIn) {
    dll_wlock(&obj);
    std::vector<std::unique_ptr<ProbedThread>> readers;
    for (int i = 0; i < 8; ++i) readers.push_back(std::make_unique<ProbedThread>([&] { dll_rlock(&obj); }));
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_asleep());
    dll_unwlock(&obj);
    for (auto &reader : readers) EXPECT_TRUE(reader->wait_done());
    EXPECT_EQ(lock_state(obj).readers, 8u);
    for (int i = 0; i < 8; ++i) dll_unrlock(&obj);
}

}  // namespace
