// The record's writer-preferring reader/writer lock, built on futex(2).
//
// State. readers and writer form one aligned 32-bit word W (lock_word.h),
// changed only by atomic read-modify-writes; writer, the mark, is 0 or 1.
// Threads sleep on W itself, in three futex queues told apart by bit mask:
// R, readers behind a marked writer; X, writers behind a marked writer;
// D, the marked writer waiting for the readers to leave. Beside W, outside
// the record, a static table of slots, one cache line each and a slot per
// hash of the record's address. A slot holds a count for each queue: nr,
// nx, nd; a count covers every thread that may be about to sleep or asleep
// in its queue, and records sharing a slot only cost a spare wake-up. And
// it holds the hand-over H: the record whose mark a releasing writer is
// handing, still set, to a writer it woke, or null.
// The record's mutex and condition variables are not used.
//
// dll_rlock
//   1. CAS W from (readers, 0) to (readers + 1, 0), first guessing the free
//      word and then the word as the failed CAS returned it; done when it
//      succeeds. A marked W (writer 1) is never changed here.
//   2. Marked: nr += 1; w = load W; if writer(w) == 1, futex-wait(W, w, R);
//      nr -= 1; go to 1.
// dll_unrlock
//   old = fetch-sub W one reader; if readers(old) == 1 and writer(old) == 1
//   (the last reader out of a draining writer) and nd != 0,
//   futex-wake(W, D, 1).
// dll_wlock
//   1. old = fetch-or W with writer 1; if writer(old) == 0 the mark is now
//      ours: go to 3.
//   2. Taken: nx += 1; w = load W; if writer(w) == 1, futex-wait(W, w, X);
//      nx -= 1. If the wait slept and was woken, and CAS H from this record
//      to null succeeds, the mark was handed over to us: go to 3. Else go
//      to 1.
//   3. Drain: if readers(load W) == 0, done: write-held. Else, if the
//      thread may run on more than one CPU, look at W up to kDrainLooks - 1
//      more times, done as soon as readers == 0 (on one CPU the readers
//      cannot leave while this thread looks, so it goes straight to 4).
//   4. While readers(load W) != 0: nd += 1; w = load W; if readers(w) != 0,
//      futex-wait(W, w, D); nd -= 1. Then done: write-held.
// dll_unwlock
//   1. Hand over: if nx != 0 and CAS H from null to this record succeeds,
//      futex-wake(W, X, 1); if it woke a writer, done: the mark stays set
//      and that writer takes it from H. Else CAS H from this record back to
//      null; if that fails, a woken writer took the mark: done.
//   2. fetch-and W clearing writer; if nr != 0, futex-wake(W, R, all);
//      if nx != 0, futex-wake(W, X, 1).
//   The release does not yield the CPU to the readers it woke: with dozens
//   of them on one or two CPUs, the releasing writer then waited tens of
//   milliseconds for the CPU to come back.
//
// futex-wait(W, w, q) sleeps in queue q only if W still equals w, which the
// kernel tests atomically with queueing; it may also return spuriously,
// and every wait above is followed by a test of its condition.
// futex-wake(W, q, n) wakes up to n threads already asleep in queue q and
// says how many it woke.
//
// Why no wake-up is lost. Every access to W, the counts and H is seq_cst.
// A sleeper raises its count before it reads W; a waker changes W before
// it reads the count. In the single order of these operations, either the
// waker reads the raised count and wakes the queue, or the sleeper's read
// of W comes after the waker's change and so sees it (and does not sleep,
// or its futex-wait finds W changed and returns at once). If W came back
// to w in between: for R and X, another writer has taken the mark since,
// and its release wakes the queue again; for D it cannot, since no reader
// enters while the sleeping writer holds the mark. A hand-over changes no
// W, but it never needs to: either the wake-up reached a sleeping writer,
// which returns and finds H set before anything can clear it, or the
// release withdraws H and goes on to step 2 as if it had not tried.
//
// Why the mark has one holder. H names a record only while its mark is
// set and nobody holds it: the releasing writer sets H while it holds the
// mark, and after that only one CAS of H back to null can succeed. That
// CAS is the mark changing hands: to the writer that makes it, or back to
// the releaser, which then clears the mark.
//
// Why writers take turns. A woken writer tries the mark again; if a writer
// that never slept took it first, the woken one sleeps again. That is why
// a release with writers asleep hands the mark over rather than clearing
// it: a writer arriving meanwhile finds it set and queues, and only a
// writer that was woken may take H. On one or two CPUs the releaser would
// otherwise take the mark back, over and over, before the writer it woke
// got the CPU, and the writers asleep waited for seconds. futex wakes the
// longest asleep first, so writers get the mark in about the order they
// queued for it. While writers hand the mark on, readers stay queued: the
// lock prefers writers.
//
// Holding: the mark and the count in W are all there is to it; nothing is
// held between these calls but the lock itself, and nothing is held across
// the caller's work, a callback or the loader. Entering reads W (or H) with
// an atomic read-modify-write or load that follows the releasing thread's
// read-modify-write, which orders the protected data (acquire / release).
//
// tests/model/record_lock.pml models this protocol for spin; a change here
// changes the model with it.
#include "dll_obj.h"
#include "lock_word.h"

#include <sched.h>

#include <atomic>
#include <cstdint>

using dll::LockWord;
using dll::Queue;

namespace {

// How often a marked writer looks at the count before it goes to sleep:
// a few microseconds, which is how long readers usually take to leave.
constexpr int kDrainLooks = 200;

void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Whether the calling thread may run on one CPU only. The answer changes
// whenever the thread is pinned, so it is asked afresh each time; only the
// drain asks. The mask is read bit by bit rather than with CPU_COUNT, whose
// glibc helper is newer than the oldest glibc the library runs on.
bool pinned_to_one_cpu() noexcept {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
    int allowed = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed < 2; ++cpu) allowed += CPU_ISSET(cpu, &cpus) ? 1 : 0;
    return allowed == 1;
}

// True once the readers have left, false if they are still inside after
// kDrainLooks looks, or after the first on one CPU: looking pays only if a
// reader can leave meanwhile, on another CPU.
bool drained_soon(const LockWord &word) noexcept {
    if (word.counts().readers == 0) return true;
    if (pinned_to_one_cpu()) return false;
    for (int look = 1; look < kDrainLooks; ++look) {
        cpu_relax();
        if (word.counts().readers == 0) return true;
    }
    return false;
}

// The threads that may be asleep in each queue of the records that share
// a slot, so that a release makes no system call when nobody sleeps, and
// the mark being handed over, if any.
struct alignas(64) Sleepers {
    std::atomic<uint32_t> readers{0}, writers{0}, drain{0};
    std::atomic<const dll_obj *> handover{nullptr};
};

constexpr unsigned kSlotBits = 6;
Sleepers sleepers_table[1u << kSlotBits];

Sleepers &sleepers_of(const dll_obj &obj) noexcept {
    // Fibonacci hashing of the address; the low bits of records alike.
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&obj) >> 3);
    return sleepers_table[(address * 2654435769u) >> (32 - kSlotBits)];
}

// One turn of a wait: counted among the sleepers before looking at the
// word (see the top of the file), asleep only while the word still holds
// what made the thread wait. True if the thread slept and was woken.
template <typename Blocked>
bool wait_once(LockWord &word, std::atomic<uint32_t> &sleepers, Queue queue, Blocked blocked) noexcept {
    sleepers.fetch_add(1);
    const uint32_t seen = word.load();
    const bool woken = blocked(LockWord::decode(seen)) && word.sleep(seen, queue);
    sleepers.fetch_sub(1);
    return woken;
}

bool marked(dll::LockCounts counts) noexcept { return counts.writer != 0; }
bool readers_inside(dll::LockCounts counts) noexcept { return counts.readers != 0; }

// The reader's way in while a writer is marked: queue behind it. Kept out
// of line, so that the way in without a writer stays a leaf call.
[[gnu::noinline]] void wait_behind_writer(dll_obj &obj) noexcept {
    LockWord word(obj);
    Sleepers &sleepers = sleepers_of(obj);
    do {
        wait_once(word, sleepers.readers, Queue::Readers, marked);
    } while (!word.try_add_reader());
}

[[gnu::noinline]] void wake_draining_writer(dll_obj &obj) noexcept {
    if (sleepers_of(obj).drain.load() != 0) LockWord(obj).wake_one(Queue::Drain);
}

// Takes obj's mark if a releasing writer is handing it over.
bool take_handover(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *offered = &obj;
    return sleepers.handover.load() == &obj && sleepers.handover.compare_exchange_strong(offered, nullptr);
}

// The writer's way to the mark: set it while it is clear, or be handed it
// after a sleep behind another writer.
void claim_mark(LockWord &word, const dll_obj &obj) noexcept {
    Sleepers &sleepers = sleepers_of(obj);
    while (!word.try_mark_writer()) {
        if (wait_once(word, sleepers.writers, Queue::Writers, marked) && take_handover(sleepers, obj)) return;
    }
}

// Hands the mark, still set, to a writer asleep behind it; false if no
// writer was woken to take it, or another record of the slot is handing
// over its own, and the mark is still the caller's.
bool hand_over(LockWord &word, Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *none = nullptr;
    if (!sleepers.handover.compare_exchange_strong(none, &obj)) return false;
    if (word.wake_one(Queue::Writers)) return true;
    const dll_obj *offered = &obj;
    return !sleepers.handover.compare_exchange_strong(offered, nullptr);  // failed: a woken writer took it
}

}  // namespace

extern "C" {

int32_t dll_rlock(dll_obj *obj) noexcept {
    if (!LockWord(*obj).try_add_reader()) wait_behind_writer(*obj);
    return 0;
}

int32_t dll_unrlock(dll_obj *obj) noexcept {
    if (LockWord(*obj).remove_reader()) wake_draining_writer(*obj);
    return 0;
}

int32_t dll_wlock(dll_obj *obj) noexcept {
    LockWord word(*obj);
    claim_mark(word, *obj);
    if (drained_soon(word)) return 0;
    std::atomic<uint32_t> &drain_sleepers = sleepers_of(*obj).drain;
    while (readers_inside(word.counts())) wait_once(word, drain_sleepers, Queue::Drain, readers_inside);
    return 0;
}

int32_t dll_unwlock(dll_obj *obj) noexcept {
    LockWord word(*obj);
    Sleepers &sleepers = sleepers_of(*obj);
    if (sleepers.writers.load() != 0 && hand_over(word, sleepers, *obj)) return 0;
    word.clear_writer();
    if (sleepers.readers.load() != 0) word.wake_all(Queue::Readers);
    // One writer: the others stay asleep until the next release.
    if (sleepers.writers.load() != 0) word.wake_one(Queue::Writers);
    return 0;
}

}  // extern "C"
