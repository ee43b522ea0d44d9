// The record lock, driven by real threads. Each test reaches the state it
// wants by observing it (the lock's counters, a thread asleep in the
// kernel), not by sleeping.
#include "cpu_choice.h"
#include "lock_slots.h"
#include "lock_state.h"
#include "thread_probe.h"
#include "write_trap.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dll_test::lock_clock_us;
using dll_test::lock_state;
using dll_test::PinnedToCpus;
using dll_test::ProbedThread;
using dll_test::WriteTrap;

// The most readers the count holds at once.
constexpr unsigned kReadLimit = 65535;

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

    // count readers of obj, each counting itself in once it has the read
    // side and holding it until may_leave.
    std::vector<std::unique_ptr<ProbedThread>> holding_readers(std::size_t count, std::atomic<std::size_t> &in,
                                                               const std::atomic<bool> &may_leave) {
        std::vector<std::unique_ptr<ProbedThread>> readers;
        for (std::size_t i = 0; i < count; ++i) {
            readers.push_back(std::make_unique<ProbedThread>([this, &in, &may_leave] {
                dll_rlock(&obj);
                in++;
                while (!may_leave) std::this_thread::yield();
                dll_unrlock(&obj);
            }));
        }
        return readers;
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

// Readers and a writer asleep behind a writer all get the lock in turn
// after its release, in whatever order they reach the lock word.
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

// A release wakes one of the writers queued behind it, not all of them: the
// others are never woken only to find the mark taken and sleep again, which
// their counts of sleeps would show. Each winner's release, made here on its
// behalf, wakes the next one alone in turn.
TEST_F(RecordLock, ReleaseWakesOneQueuedWriter) {
    dll_wlock(&obj);
    std::vector<std::unique_ptr<ProbedThread>> queued;
    for (int i = 0; i < 3; ++i) queued.push_back(std::make_unique<ProbedThread>([&] { dll_wlock(&obj); }));
    for (auto &writer : queued) ASSERT_TRUE(writer->wait_asleep());

    while (!queued.empty()) {
        std::vector<long> sleeps;
        for (auto &writer : queued) sleeps.push_back(writer->sleeps());
        dll_unwlock(&obj);
        auto winner = queued.end();
        ASSERT_TRUE(dll_test::eventually([&] {
            winner = std::find_if(queued.begin(), queued.end(), [](const auto &writer) { return writer->done(); });
            return winner != queued.end();
        }));
        EXPECT_EQ(lock_state(obj).writer, 1u);
        for (std::size_t i = 0; i < queued.size(); ++i) {
            if (queued[i] == *winner) continue;
            ASSERT_TRUE(queued[i]->wait_asleep());
            EXPECT_EQ(queued[i]->sleeps(), sleeps[i]) << "a writer that could not get in was woken";
        }
        queued.erase(winner);
    }
    dll_unwlock(&obj);
    EXPECT_EQ(lock_state(obj).writer, 0u);
}

// A waiter past the bound: it sleeps longer than the lock's bound, then a
// spurious wake-up of its queue lets it see how long it has waited and ask
// for its turn, and it goes back to sleep behind the mark.
void starve(dll_obj &obj, ProbedThread &waiter, dll::Queue queue) {
    std::this_thread::sleep_for(std::chrono::microseconds(2 * dll::kStarvedAfterUs));
    const long sleeps = waiter.sleeps();
    dll::LockWord(obj).wake_all(queue);
    ASSERT_TRUE(dll_test::eventually([&] { return waiter.sleeps() > sleeps; }));
    ASSERT_TRUE(waiter.wait_asleep());
}

// Once every waiter is in, the slot holds nothing of the record: no count
// left raised (every later release would call the kernel for nobody, and a
// count that wraps loses a wake-up), no grant, no hand-over.
void expect_slot_at_rest(const dll_obj &obj) {
    const dll::Sleepers &slot = dll::sleepers_of(obj);
    EXPECT_EQ(slot.readers.load(), 0u);
    EXPECT_EQ(slot.writers.load(), 0u);
    EXPECT_EQ(slot.drain.load(), 0u);
    EXPECT_EQ(slot.starved_readers.load(), 0u);
    EXPECT_EQ(slot.starved_writers.load(), 0u);
    EXPECT_EQ(slot.granted_to.load(), nullptr);
    EXPECT_EQ(slot.tickets.load(), 0u);
    EXPECT_EQ(slot.taking.load(), 0u);
    EXPECT_EQ(slot.handover.load(), nullptr);
    EXPECT_EQ(slot.readers_turn.load(), nullptr);
}

// Threads take the lock as they come while waits are short; a writer that
// has waited out the bound is handed the mark at the next release instead:
// the mark never reads 0 in between, and a writer arriving after the
// release queues behind the starved one rather than taking the lock first.
TEST_F(RecordLock, ReleaseHandsTheMarkToAStarvedWriter) {
    dll_wlock(&obj);
    ProbedThread queued([&] { dll_wlock(&obj); });
    ASSERT_TRUE(queued.wait_asleep());
    starve(obj, queued, dll::Queue::Writers);

    dll_unwlock(&obj);
    EXPECT_EQ(lock_state(obj).writer, 1u) << "the release cleared the mark";
    ProbedThread late(dll_test::write_once(obj));
    ASSERT_TRUE(queued.wait_done());
    ASSERT_TRUE(late.wait_asleep());
    EXPECT_EQ(lock_state(obj).readers, 0u);

    dll_unwlock(&obj);  // on behalf of queued, which holds the lock
    ASSERT_TRUE(late.wait_done());
    EXPECT_EQ(lock_state(obj).writer, 0u);
    expect_slot_at_rest(obj);
}

// Readers asleep behind a writer are in when its release returns, counted
// by the release before any of them runs, when they are a crowd and no
// writer sleeps behind the mark, or when one of them has waited out the
// bound, a writer asleep too: a writer that tries the lock the moment the
// mark clears, and one queued behind the mark, find them inside and wait
// for them to leave.
enum class GrantClaim { Crowd, StarvedReader };

class Grant : public RecordLock, public testing::WithParamInterface<GrantClaim> {};

TEST_P(Grant, ReleaseCountsTheSleepingReadersIn) {
    const std::size_t kReaders = GetParam() == GrantClaim::Crowd ? dll::kCrowd : 2;
    std::atomic<std::size_t> readers_in{0}, in_when_writer_entered{0};
    std::atomic<bool> readers_may_leave{false}, writer_ready{false};
    dll_wlock(&obj);
    const auto readers = holding_readers(kReaders, readers_in, readers_may_leave);
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_asleep());
    const auto write_after_readers = [&] {
        dll_wlock(&obj);
        in_when_writer_entered = std::min(in_when_writer_entered.load(), readers_in.load());
        dll_unwlock(&obj);
    };
    in_when_writer_entered = kReaders;
    std::unique_ptr<ProbedThread> queued;
    if (GetParam() == GrantClaim::StarvedReader) {
        queued = std::make_unique<ProbedThread>(write_after_readers);
        ASSERT_TRUE(queued->wait_asleep());
        starve(obj, *readers.front(), dll::Queue::Readers);
        // The wake-up that let it see its wait woke them all: a reader not
        // asleep again at the release is not let in by it.
        for (auto &reader : readers) ASSERT_TRUE(reader->wait_asleep());
    }
    ProbedThread writer([&] {
        writer_ready = true;
        while (lock_state(obj).writer != 0) {
        }
        write_after_readers();
    });
    ASSERT_TRUE(dll_test::eventually([&] { return writer_ready.load(); }));

    dll_unwlock(&obj);
    EXPECT_EQ(lock_state(obj).readers, kReaders) << "the release did not count the readers in";
    ASSERT_TRUE(dll_test::eventually([&] { return readers_in == kReaders; }));
    ASSERT_TRUE(dll_test::eventually([&] { return lock_state(obj).writer == 1 || writer.done(); }));
    EXPECT_FALSE(writer.done()) << "a writer went in beside the readers";
    readers_may_leave = true;
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_done());
    ASSERT_TRUE(writer.wait_done());
    if (queued) {
        ASSERT_TRUE(queued->wait_done());
    }
    EXPECT_EQ(in_when_writer_entered.load(), kReaders) << "a writer went in before the readers";
    EXPECT_EQ(lock_state(obj).writer, 0u);
    expect_slot_at_rest(obj);
}

INSTANTIATE_TEST_SUITE_P(RecordLock, Grant, testing::Values(GrantClaim::Crowd, GrantClaim::StarvedReader),
                         [](const testing::TestParamInfo<GrantClaim> &info) {
                             return info.param == GrantClaim::StarvedReader ? "StarvedReader" : "Crowd";
                         });

// On crowded CPUs (a crowd of sleepers for every CPU the releasing thread
// may run on, two or more) a release wakes nobody without the lock: it
// hands the mark, still set, to the writer asleep, and lets the readers
// asleep in beside it, which the writer then waits for, when the readers
// have not been let in for a while; else the readers sleep on until a
// later release. A writer that comes after the release queues.
struct CrowdedRelease {
    const char *name;
    int cpus;
    bool readers_just_let_in;
    bool readers_go_in;
};

void PrintTo(const CrowdedRelease &release, std::ostream *out) { *out << release.name; }

class OnACrowdedCpu : public RecordLock, public testing::WithParamInterface<CrowdedRelease> {};

TEST_P(OnACrowdedCpu, AReleaseHandsTheLockOn) {
    const CrowdedRelease &release = GetParam();
    const std::size_t crowd = dll::kCrowd * static_cast<std::size_t>(release.cpus);
    std::atomic<std::size_t> readers_in{0}, in_when_writer_entered{0};
    std::atomic<bool> readers_may_leave{false}, writer_may_leave{false};
    dll_wlock(&obj);
    const auto readers = holding_readers(crowd, readers_in, readers_may_leave);
    ProbedThread queued([&] {
        dll_wlock(&obj);
        in_when_writer_entered = readers_in.load();
        while (!writer_may_leave) std::this_thread::yield();
        dll_unwlock(&obj);
    });
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_asleep());
    ASSERT_TRUE(queued.wait_asleep());

    // Readers "just let in" stay so for kReadersLetInAfterUs. Should this
    // thread lose the CPU that long around the release, the release may
    // have found them kept waiting: then either choice is right, and the
    // test follows the one it made.
    bool readers_go_in = release.readers_go_in;
    {
        const PinnedToCpus pinned(release.cpus);
        if (!pinned.pinned()) {
            readers_may_leave = writer_may_leave = true;
            dll_unwlock(&obj);
            GTEST_SKIP() << "fewer than " << release.cpus << " CPUs to run on";
        }
        const uint32_t let_in_ago_us = release.readers_just_let_in ? 0 : 2 * dll::kReadersLetInAfterUs;
        const uint32_t let_in_at = lock_clock_us() - let_in_ago_us;
        dll::sleepers_of(obj).readers_let_in_at = let_in_at;
        dll_unwlock(&obj);
        if (!readers_go_in && lock_clock_us() - let_in_at >= dll::kReadersLetInAfterUs) {
            readers_go_in = lock_state(obj).readers != 0;
        }
    }
    EXPECT_EQ(lock_state(obj).writer, 1u) << "the release cleared the mark";
    EXPECT_EQ(lock_state(obj).readers, readers_go_in ? crowd : 0u)
        << (readers_go_in ? "the release did not count the readers in" : "the release let the readers in");
    ProbedThread late(dll_test::write_once(obj));
    // Expected rather than asserted until the threads may leave: one let in
    // unexpectedly would otherwise keep the others waiting for ever.
    if (readers_go_in) {
        EXPECT_TRUE(dll_test::eventually([&] { return readers_in == crowd; }));
        EXPECT_TRUE(queued.wait_asleep());  // draining the readers
    }
    EXPECT_TRUE(late.wait_asleep());
    readers_may_leave = writer_may_leave = true;
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_done());
    ASSERT_TRUE(queued.wait_done());
    ASSERT_TRUE(late.wait_done());
    EXPECT_EQ(in_when_writer_entered.load(), readers_go_in ? crowd : 0u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
    expect_slot_at_rest(obj);
}

INSTANTIATE_TEST_SUITE_P(RecordLock, OnACrowdedCpu,
                         testing::Values(CrowdedRelease{"TwoCpusReadersKeptWaiting", 2, false, true},
                                         CrowdedRelease{"TwoCpusReadersJustLetIn", 2, true, false}),
                         [](const testing::TestParamInfo<CrowdedRelease> &info) { return info.param.name; });

// A crowd on one CPU takes turns: a writer's release lets in at most
// kReadersPerTurn readers, the mark still set, and the writer asleep waits;
// the last of those readers out hands the mark to the writer, ahead of the
// readers still asleep; the writer's release lets those in, and the last
// of them out, with nobody left asleep, clears the mark. Every thread the
// turns wake goes in.
TEST_F(RecordLock, OnOneCrowdedCpuWritersAndReadersTakeTurns) {
    const PinnedToCpus pinned(1);  // the threads started below share this CPU
    ASSERT_TRUE(pinned.pinned());
    const std::size_t readers_total = dll::kReadersPerTurn + dll::kCrowd;
    std::atomic<std::size_t> readers_in{0}, in_when_writer_entered{0};
    std::atomic<bool> readers_may_leave{false}, writer_may_leave{false};
    dll_wlock(&obj);
    const auto readers = holding_readers(readers_total, readers_in, readers_may_leave);
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_asleep());
    ProbedThread writer([&] {
        dll_wlock(&obj);
        in_when_writer_entered = readers_in.load();
        while (!writer_may_leave) std::this_thread::yield();
        dll_unwlock(&obj);
    });
    ASSERT_TRUE(writer.wait_asleep());

    dll_unwlock(&obj);
    // Expected rather than asserted until the threads may leave: one let in
    // unexpectedly would otherwise keep the others waiting for ever.
    EXPECT_EQ(lock_state(obj).readers, dll::kReadersPerTurn) << "not one readers' turn";
    EXPECT_EQ(lock_state(obj).writer, 1u) << "the readers' turn cleared the mark";
    EXPECT_TRUE(dll_test::eventually([&] { return readers_in == dll::kReadersPerTurn; }));
    EXPECT_TRUE(writer.wait_asleep());
    readers_may_leave = true;
    EXPECT_TRUE(dll_test::eventually([&] { return in_when_writer_entered != 0; }));
    EXPECT_EQ(in_when_writer_entered.load(), dll::kReadersPerTurn) << "the writer did not go next";
    writer_may_leave = true;
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_done());
    ASSERT_TRUE(writer.wait_done());
    EXPECT_EQ(readers_in.load(), readers_total);
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
    expect_slot_at_rest(obj);
}

// A reader whose way out let a marked writer in, and that has not looked
// for a readers' turn yet when that writer's release gives one, finds the
// mark the turn left for its own readers while they are inside: it leaves
// the mark to them again, and the last of them out passes it on. The
// reader is held right after its count leaves the word (a breakpoint).
TEST_F(RecordLock, AReaderOutBeforeATurnLeavesTheMarkToTheTurnsReaders) {
    const PinnedToCpus pinned(1);  // the threads started below share this CPU
    ASSERT_TRUE(pinned.pinned());
    enum Trap { Unset, Armed, Unavailable };
    std::atomic<Trap> trap{Unset};
    std::atomic<bool> may_leave_early{false};
    ProbedThread out_early([&] {
        dll_rlock(&obj);
        const WriteTrap stop_after_write(&obj.readers);
        trap = stop_after_write.armed() ? Armed : Unavailable;
        while (!may_leave_early) std::this_thread::yield();
        dll_unrlock(&obj);
    });
    ASSERT_TRUE(dll_test::eventually([&] { return trap != Unset; }));
    if (trap == Unavailable) {
        may_leave_early = true;
        GTEST_SKIP() << "no hardware breakpoint to hold a thread with";
    }
    ASSERT_TRUE(dll::LockWord(obj).try_mark_writer());  // a writer's mark, the reader inside
    may_leave_early = true;
    ASSERT_TRUE(dll_test::eventually(WriteTrap::is_stopped));
    ASSERT_EQ(lock_state(obj).readers, 0u);  // the writer is in

    const std::size_t readers_total = dll::kReadersPerTurn + dll::kCrowd;
    std::atomic<std::size_t> readers_in{0};
    std::atomic<bool> readers_may_leave{false};
    const auto readers = holding_readers(readers_total, readers_in, readers_may_leave);
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_asleep());
    dll_unwlock(&obj);
    const dll::Sleepers &slot = dll::sleepers_of(obj);
    EXPECT_EQ(slot.readers_turn.load(), &obj) << "no readers' turn";
    EXPECT_TRUE(dll_test::eventually([&] { return readers_in == dll::kReadersPerTurn; }));

    WriteTrap::release();
    ASSERT_TRUE(out_early.wait_done());
    EXPECT_EQ(slot.readers_turn.load(), &obj) << "the reader out before the turn kept its mark";
    EXPECT_EQ(lock_state(obj).readers, dll::kReadersPerTurn) << "the turn's readers are miscounted";
    EXPECT_EQ(lock_state(obj).writer, 1u);
    readers_may_leave = true;
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_done());
    EXPECT_EQ(readers_in.load(), readers_total);
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
    expect_slot_at_rest(obj);
}

// Only a reader woken from its sleep takes a ticket: one that comes while
// a writer has the mark and a ticket is still left (its reader not yet run)
// queues behind the writer like any other.
TEST_F(RecordLock, AReaderThatDidNotSleepTakesNoTicket) {
    dll::Sleepers &slot = dll::sleepers_of(obj);
    dll_wlock(&obj);
    slot.granted_to = &obj;  // as if granted readers had not run yet
    slot.tickets = 1;
    ProbedThread late([&] { dll_rlock(&obj); });
    ASSERT_TRUE(late.wait_asleep()) << "a reader that never slept took a ticket";
    slot.tickets = 0;
    slot.granted_to = nullptr;
    dll_unwlock(&obj);
    ASSERT_TRUE(late.wait_done());
    dll_unrlock(&obj);  // on behalf of late
    expect_slot_at_rest(obj);
}

// Two records whose waiters share a slot.
class SharedSlot : public RecordLock {
protected:
    void SetUp() override {
        for (auto &candidate : others) {
            if (&dll::sleepers_of(candidate) == &dll::sleepers_of(obj)) other = &candidate;
        }
        ASSERT_NE(other, nullptr) << "no record of the array shares the slot";
    }

    // Holds record's write side with one of its readers asleep behind it;
    // the reader keeps the read side once it is in.
    std::unique_ptr<ProbedThread> reader_asleep_behind_writer(dll_obj &record) {
        dll_wlock(&record);
        auto reader = std::make_unique<ProbedThread>([&record] { dll_rlock(&record); });
        EXPECT_TRUE(reader->wait_asleep());
        return reader;
    }

    dll_obj others[256] = {};
    dll_obj *other = nullptr;
};

// A release counts in the readers asleep in its slot, the other record's
// too; its wake-up tells how many were the record's own, and the count is
// exact by the time the release returns: a writer that comes next waits for
// the reader that is in, and for no other.
TEST_F(SharedSlot, ReleaseCountsInOnlyItsOwnReaders) {
    const auto other_reader = reader_asleep_behind_writer(*other);
    const auto reader = reader_asleep_behind_writer(obj);
    starve(obj, *reader, dll::Queue::Readers);
    dll_unwlock(&obj);
    EXPECT_EQ(lock_state(obj).readers, 1u) << "the release counted in the other record's reader";
    ASSERT_TRUE(reader->wait_done());
    EXPECT_EQ(dll::sleepers_of(obj).granted_to.load(), nullptr) << "a ticket is left";

    ProbedThread writer(dll_test::write_once(obj));
    ASSERT_TRUE(writer.wait_asleep());
    dll_unrlock(&obj);  // on behalf of reader
    ASSERT_TRUE(writer.wait_done());
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(lock_state(*other).readers, 0u);

    dll_unwlock(other);
    ASSERT_TRUE(other_reader->wait_done());
    EXPECT_EQ(lock_state(*other).readers, 1u);
    dll_unrlock(other);  // on behalf of other_reader
    expect_slot_at_rest(obj);
}

// While a thread looks at the tickets of an earlier grant, a release grants
// nothing (the thread could take the new grant's tickets for the record it
// looked for): the mark clears, and the readers get in by themselves.
TEST_F(RecordLock, NoGrantWhileATicketIsLookedAt) {
    dll::Sleepers &slot = dll::sleepers_of(obj);
    dll_wlock(&obj);
    ProbedThread sleeper([&] { dll_rlock(&obj); });
    ASSERT_TRUE(sleeper.wait_asleep());
    starve(obj, sleeper, dll::Queue::Readers);
    slot.taking = 1;  // as if a reader were looking at the tickets
    dll_unwlock(&obj);
    EXPECT_EQ(slot.granted_to.load(), nullptr);
    ASSERT_TRUE(sleeper.wait_done());
    slot.taking = 0;
    EXPECT_EQ(lock_state(obj).readers, 1u);
    dll_unrlock(&obj);  // on behalf of sleeper
    expect_slot_at_rest(obj);
}

// A hand-over goes to a writer woken from its sleep behind the mark, never
// to one that finds the offer without having slept: the releasing writer
// counts on its wake-up to tell whether anyone will take the mark.
TEST_F(RecordLock, HandOverIsTakenOnlyAfterASleep) {
    dll::Sleepers &slot = dll::sleepers_of(obj);
    dll_wlock(&obj);
    slot.handover = &obj;  // offered by a release whose wake-up is on its way
    ProbedThread arriving([&] { dll_wlock(&obj); });
    ASSERT_TRUE(arriving.wait_asleep()) << "a writer that had not slept took the mark";
    EXPECT_EQ(slot.handover.load(), &obj);

    dll::LockWord(obj).wake_all(dll::Queue::Writers);  // the wake-up arrives
    ASSERT_TRUE(arriving.wait_done());
    EXPECT_EQ(slot.handover.load(), nullptr);
    EXPECT_EQ(lock_state(obj).writer, 1u);
    dll_unwlock(&obj);  // on behalf of arriving, which was handed the mark
    EXPECT_EQ(lock_state(obj).writer, 0u);
    expect_slot_at_rest(obj);
}

// ---- The waiters' slot ----

// Every count of the slot falls back to 0 once its waiters are in.
TEST_F(RecordLock, SleeperCountsFallBackOnceTheWaitersAreIn) {
    const dll::Sleepers &slot = dll::sleepers_of(obj);
    dll_rlock(&obj);
    ProbedThread draining(dll_test::write_once(obj));
    ASSERT_TRUE(draining.wait_asleep());
    ProbedThread reader(dll_test::read_once(obj));
    ProbedThread writer(dll_test::write_once(obj));
    ASSERT_TRUE(reader.wait_asleep());
    ASSERT_TRUE(writer.wait_asleep());
    EXPECT_EQ(slot.drain.load(), 1u);
    EXPECT_EQ(slot.readers.load(), 1u);
    EXPECT_EQ(slot.writers.load(), 1u);

    dll_unrlock(&obj);
    ASSERT_TRUE(draining.wait_done());
    ASSERT_TRUE(reader.wait_done());
    ASSERT_TRUE(writer.wait_done());
    expect_slot_at_rest(obj);
}

// A starved writer is woken even while another record of its slot hands its
// own mark over: the release, unable to offer the mark, clears it and wakes
// the writer as any release does.
TEST_F(RecordLock, StarvedWriterWokenWhileAnotherRecordOfItsSlotHandsOver) {
    dll::Sleepers &slot = dll::sleepers_of(obj);
    dll_obj other = DLL_OBJ_INITIALIZER("other.so", 0, nullptr, nullptr);
    dll_wlock(&obj);
    ProbedThread queued(dll_test::write_once(obj));
    ASSERT_TRUE(queued.wait_asleep());
    slot.starved_writers = 1;  // as if a writer had waited out the bound
    slot.handover = &other;      // the other record's hand-over, under way
    dll_unwlock(&obj);
    EXPECT_TRUE(queued.wait_done()) << "the release woke no writer";
    slot.handover = nullptr;
    slot.starved_writers = 0;
}

// The count holds its documented limit exactly, with the writer's mark
// beside it untouched, and a writer still waits for every one of them.
TEST_F(RecordLock, CountsReadersUpToTheLimit) {
    for (unsigned i = 0; i < kReadLimit; ++i) dll_rlock(&obj);
    EXPECT_EQ(lock_state(obj).readers, kReadLimit);
    EXPECT_EQ(lock_state(obj).writer, 0u);

    ProbedThread writer([&] { dll_wlock(&obj); });
    ASSERT_TRUE(dll_test::eventually([&] { return lock_state(obj).writer == 1; }));
    for (unsigned i = 1; i < kReadLimit; ++i) dll_unrlock(&obj);
    ASSERT_TRUE(writer.wait_asleep());
    EXPECT_EQ(lock_state(obj).readers, 1u);
    dll_unrlock(&obj);
    ASSERT_TRUE(writer.wait_done());
    dll_unwlock(&obj);
    EXPECT_EQ(lock_state(obj).writer, 0u);
}

// A reader beyond the limit waits, asleep, for one inside to leave, rather
// than wrap the count to 0 (which would let a writer in beside the 65,535).
// With two beyond it, each reader that leaves lets exactly one of them in,
// and the other sleeps on.
class BeyondTheReadLimit : public RecordLock, public testing::WithParamInterface<std::size_t> {};

TEST_P(BeyondTheReadLimit, EachWaitsForAReaderToLeave) {
    dll_test::set_lock_state(obj, {kReadLimit, 0});
    std::vector<std::unique_ptr<ProbedThread>> beyond;
    for (std::size_t i = 0; i < GetParam(); ++i) {
        beyond.push_back(std::make_unique<ProbedThread>([&] { dll_rlock(&obj); }));
    }
    for (auto &reader : beyond) ASSERT_TRUE(reader->wait_asleep());
    EXPECT_EQ(lock_state(obj).readers, kReadLimit);
    EXPECT_EQ(lock_state(obj).writer, 0u);

    auto readers_in = [&] {
        return static_cast<std::size_t>(
            std::count_if(beyond.begin(), beyond.end(), [](const auto &reader) { return reader->done(); }));
    };
    for (std::size_t in = 1; in <= beyond.size(); ++in) {
        dll_unrlock(&obj);  // on behalf of one of the readers inside
        ASSERT_TRUE(dll_test::eventually([&] { return readers_in() == in; }));
        for (auto &reader : beyond) {
            if (!reader->done()) {
                ASSERT_TRUE(reader->wait_asleep());
            }
        }
        EXPECT_EQ(readers_in(), in);
        EXPECT_EQ(lock_state(obj).readers, kReadLimit);
    }
}

INSTANTIATE_TEST_SUITE_P(RecordLock, BeyondTheReadLimit, testing::Values(std::size_t{1}, std::size_t{2}),
                         [](const testing::TestParamInfo<std::size_t> &info) {
                             return info.param == 1 ? "OneReader" : "TwoReaders";
                         });

// A writer that claims a full lock while a reader waits beyond the limit
// stays out while any reader is inside. The room a leaving reader makes
// does not let the waiting reader in either: it queues behind the writer,
// which the lock prefers, and gets in at the writer's release.
TEST_F(RecordLock, WriterClaimingAFullLockWaitsForEveryReader) {
    dll_test::set_lock_state(obj, {kReadLimit, 0});
    ProbedThread beyond([&] { dll_rlock(&obj); });
    ASSERT_TRUE(beyond.wait_asleep());
    ProbedThread writer([&] { dll_wlock(&obj); });
    ASSERT_TRUE(dll_test::eventually([&] { return lock_state(obj).writer == 1; }));
    ASSERT_TRUE(writer.wait_asleep());
    EXPECT_EQ(lock_state(obj).readers, kReadLimit);

    dll_unrlock(&obj);  // room for one
    ASSERT_TRUE(writer.wait_asleep());
    ASSERT_TRUE(beyond.wait_asleep());
    EXPECT_EQ(lock_state(obj).readers, kReadLimit - 1);
    for (unsigned i = 1; i < kReadLimit; ++i) dll_unrlock(&obj);
    ASSERT_TRUE(writer.wait_done());
    ASSERT_TRUE(beyond.wait_asleep());
    EXPECT_EQ(lock_state(obj).readers, 0u);

    dll_unwlock(&obj);  // on behalf of writer, which holds the lock
    ASSERT_TRUE(beyond.wait_done());
    EXPECT_EQ(lock_state(obj).readers, 1u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
    dll_unrlock(&obj);
}

// An unmatched dll_unrlock, with no reader inside, is a misuse the lock
// survives: the counters stay as they were (the read count borrows from
// nothing), the threads queued behind a writer are not woken, and writers
// still take the lock and release it afterwards.
enum class Holder { Nobody, Writer };

class UnmatchedReadRelease : public RecordLock, public testing::WithParamInterface<Holder> {};

TEST_P(UnmatchedReadRelease, ChangesNothing) {
    std::vector<std::unique_ptr<ProbedThread>> queued;
    if (GetParam() == Holder::Writer) {
        dll_wlock(&obj);
        queued.push_back(std::make_unique<ProbedThread>([&] { writer_session(); }));
        queued.push_back(std::make_unique<ProbedThread>([&] { reader_session(); }));
        for (auto &waiter : queued) ASSERT_TRUE(waiter->wait_asleep());
    }
    std::vector<long> sleeps;
    for (auto &waiter : queued) sleeps.push_back(waiter->sleeps());
    const dll_test::LockState before = lock_state(obj);

    EXPECT_EQ(dll_unrlock(&obj), 0);
    EXPECT_EQ(lock_state(obj).readers, before.readers);
    EXPECT_EQ(lock_state(obj).writer, before.writer);
    for (std::size_t i = 0; i < queued.size(); ++i) {
        ASSERT_TRUE(queued[i]->wait_asleep());
        EXPECT_EQ(queued[i]->sleeps(), sleeps[i]) << "the unmatched release woke a waiter";
    }

    if (GetParam() == Holder::Writer) dll_unwlock(&obj);
    for (auto &waiter : queued) ASSERT_TRUE(waiter->wait_done());
    ProbedThread writer([&] { writer_session(); });
    ASSERT_TRUE(writer.wait_done());
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
}

INSTANTIATE_TEST_SUITE_P(RecordLock, UnmatchedReadRelease, testing::Values(Holder::Nobody, Holder::Writer),
                         [](const testing::TestParamInfo<Holder> &info) {
                             return info.param == Holder::Nobody ? "Free" : "WriteHeld";
                         });

// What a writer wrote under the write lock, readers read whole under the
// read lock: the lock orders the accesses to the data it guards, which
// ThreadSanitizer checks, as well as keeping the sides apart.
TEST_F(RecordLock, ReadersSeeWhatTheWriterWrote) {
    struct {
        long first = 0, second = 0;
    } guarded;  // plain memory: only the lock orders its accesses
    constexpr long kWrites = 20000;
    std::atomic<bool> writing{true};
    std::atomic<long> torn{0}, seen_last{0};
    // Each reader reads once more after the writer is done, so that it sees
    // the last write however the threads were scheduled.
    auto read_until_done = [&] {
        for (bool last = false; !last;) {
            last = !writing;
            dll_rlock(&obj);
            if (guarded.first != guarded.second) torn++;
            if (last && guarded.first == kWrites) seen_last++;
            dll_unrlock(&obj);
        }
    };
    ProbedThread reader_one(read_until_done), reader_two(read_until_done);
    {
        ProbedThread writer([&] {
            for (long i = 1; i <= kWrites; ++i) {
                dll_wlock(&obj);
                guarded.first = i;
                guarded.second = i;
                dll_unwlock(&obj);
            }
        });
        ASSERT_TRUE(writer.wait_done());
    }
    writing = false;
    ASSERT_TRUE(reader_one.wait_done());
    ASSERT_TRUE(reader_two.wait_done());
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(seen_last.load(), 2);
}

// One side of the lock: how a waiter takes it and gives it back.
struct Side {
    const char *name;
    int32_t (*take)(dll_obj *);
    int32_t (*give)(dll_obj *);
};

constexpr Side kRead{"Reader", dll_rlock, dll_unrlock};
constexpr Side kWrite{"Writer", dll_wlock, dll_unwlock};

struct WaiterPair {
    Side first, second;
};

std::string name_of(const WaiterPair &pair) { return std::string(pair.first.name) + "And" + pair.second.name; }
void PrintTo(const WaiterPair &pair, std::ostream *out) { *out << name_of(pair); }

class ReleaseWithAWriterWaiting : public RecordLock, public testing::WithParamInterface<WaiterPair> {};

// After a release only one of two waiters may get in while the other is a
// writer: the other sleeps (or goes back to sleep, since each wait tests
// its condition again after waking) until the first one is out.
TEST_P(ReleaseWithAWriterWaiting, AdmitsOneAtATime) {
    const WaiterPair &pair = GetParam();
    dll_wlock(&obj);
    ProbedThread first([&] { pair.first.take(&obj); });
    ProbedThread second([&] { pair.second.take(&obj); });
    ASSERT_TRUE(first.wait_asleep());
    ASSERT_TRUE(second.wait_asleep());

    dll_unwlock(&obj);
    ASSERT_TRUE(dll_test::eventually([&] { return first.done() || second.done(); }));
    const bool first_in = first.done();
    const ProbedThread &out = first_in ? second : first;
    EXPECT_TRUE(out.wait_asleep());

    (first_in ? pair.first : pair.second).give(&obj);
    ASSERT_TRUE(out.wait_done());
    (first_in ? pair.second : pair.first).give(&obj);
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
}

INSTANTIATE_TEST_SUITE_P(Waiters, ReleaseWithAWriterWaiting,
                         testing::Values(WaiterPair{kWrite, kWrite}, WaiterPair{kRead, kWrite}),
                         [](const testing::TestParamInfo<WaiterPair> &info) { return name_of(info.param); });

// The tests below run once with the first writer holding the lock and once
// with it marked but still draining a reader.
enum class FirstWriter { Holding, Draining };

class BehindAWriter : public RecordLock, public testing::WithParamInterface<FirstWriter> {
protected:
    // Brings the first writer to its phase; while draining, it runs on a
    // thread of its own and waits for the reader this thread holds.
    void start_first_writer() {
        if (GetParam() == FirstWriter::Holding) {
            dll_wlock(&obj);
            return;
        }
        dll_rlock(&obj);
        first_writer = std::make_unique<ProbedThread>([&] { dll_wlock(&obj); });
        ASSERT_TRUE(dll_test::eventually([&] { return lock_state(obj).writer == 1; }));
        ASSERT_TRUE(first_writer->wait_asleep());
    }

    // Lets a draining first writer in; the waiters behind it must stay asleep.
    void let_first_writer_in(const std::vector<std::unique_ptr<ProbedThread>> &waiters) {
        if (GetParam() == FirstWriter::Holding) return;
        dll_unrlock(&obj);
        ASSERT_TRUE(first_writer->wait_done());
        for (auto &waiter : waiters) ASSERT_TRUE(waiter->wait_asleep());
    }

    std::unique_ptr<ProbedThread> first_writer;
};

TEST_P(BehindAWriter, SecondWriterWaits) {
    ASSERT_NO_FATAL_FAILURE(start_first_writer());
    std::vector<std::unique_ptr<ProbedThread>> second;
    second.push_back(std::make_unique<ProbedThread>([&] { dll_wlock(&obj); }));
    ASSERT_TRUE(second[0]->wait_asleep());
    ASSERT_NO_FATAL_FAILURE(let_first_writer_in(second));

    dll_unwlock(&obj);
    ASSERT_TRUE(second[0]->wait_done());
    EXPECT_EQ(lock_state(obj).writer, 1u);
    dll_unwlock(&obj);
    EXPECT_EQ(lock_state(obj).writer, 0u);
}

// Many readers asleep behind one writer all get in after its release, and
// the lock is free once they have left. (On one CPU they are a crowd, and
// go in as a readers' turn, the mark still set until the last one leaves.)
TEST_P(BehindAWriter, EveryBlockedReaderGetsIn) {
    ASSERT_NO_FATAL_FAILURE(start_first_writer());
    std::vector<std::unique_ptr<ProbedThread>> readers;
    for (int i = 0; i < 8; ++i) readers.push_back(std::make_unique<ProbedThread>([&] { dll_rlock(&obj); }));
    for (auto &reader : readers) ASSERT_TRUE(reader->wait_asleep());
    ASSERT_NO_FATAL_FAILURE(let_first_writer_in(readers));
    EXPECT_EQ(lock_state(obj).readers, 0u);

    dll_unwlock(&obj);
    for (auto &reader : readers) EXPECT_TRUE(reader->wait_done());
    EXPECT_EQ(lock_state(obj).readers, 8u);
    for (int i = 0; i < 8; ++i) dll_unrlock(&obj);
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(lock_state(obj).writer, 0u);
    expect_slot_at_rest(obj);
}

INSTANTIATE_TEST_SUITE_P(FirstWriter, BehindAWriter, testing::Values(FirstWriter::Holding, FirstWriter::Draining),
                         [](const testing::TestParamInfo<FirstWriter> &info) {
                             return info.param == FirstWriter::Holding ? "Holding" : "Draining";
                         });

}  // namespace
