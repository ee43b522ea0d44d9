// The record's writer-preferring reader/writer lock, built on futex(2).
//
// Where its state lives. The record's layout is frozen (callers build it
// with DLL_OBJ_INITIALIZER and older builds of the library read it), and
// readers and writer are observable: writer reads 0 or 1, readers the
// holders of the read side. So the lock's own word is those two fields and
// nothing more, and everything else a waiter needs lives outside the
// record, in a static table of slots hashed by the record's address.
//
// State. readers and writer form one aligned 32-bit word W (lock_word.h),
// changed only by atomic read-modify-writes; writer, the mark, is 0 or 1.
// Threads sleep on W itself, in four futex queues told apart by bit mask:
// R, readers behind a marked writer; X, writers behind a marked writer;
// D, the marked writer waiting for the readers to leave; F, readers waiting
// for room beside 65,535 others. A slot, one cache line, holds a count for
// R, X and D: nr, nx, nd; a count covers every thread that may be about to
// sleep or asleep in its queue, and records sharing a slot only cost a
// spare wake-up (F's count, nf, is process-wide: it only fills with 65,535
// readers inside). The slot also holds the hand-over H: the record whose
// mark a releasing writer is handing, still set, to a writer it woke; and
// the turns (below): SR and SW, a record whose reader or writer has waited
// out the bound, and RT, a record whose readers have their turn now.
//
// Turns. Threads take the lock as they come: a release clears the mark
// and wakes the queues, and whoever gets there first goes in. That keeps
// the lock busy, but on one or two CPUs a thread can lose every race for a
// long time. So a waiter that has waited out the bound (kStarvedAfterUs, a
// few milliseconds) asks for its turn, and the next release gives it: to a
// starved writer the mark, handed over (H); to starved readers a turn RT,
// during which the mark is clear and writers hold back until a starved
// reader is in. Readers' turns come first: a reader that has waited out
// the bound goes in ahead of the next writer, as a release that wakes
// everyone let it.
//
// dll_rlock
//   1. CAS W from (readers, 0) to (readers + 1, 0), first guessing the free
//      word and then the word as the failed CAS returned it; done when it
//      succeeds. A marked W (writer 1) is never changed here; at 65,535
//      readers, go to 3.
//   2. Marked: nr += 1; w = load W; if writer(w) == 1, futex-wait(W, w, R);
//      nr -= 1. Past the bound, set SR to this record (if SR is free). Go
//      to 1. Once in, a reader that set SR clears it and ends RT: RT = null,
//      turn_changes += 1, and if any writer holds back, wake them.
//   3. Full: nf += 1; w = load W; if w == (65535, 0), futex-wait(W, w, F);
//      nf -= 1; go to 1.
// dll_unrlock
//   CAS W from (readers, writer) to (readers - 1, writer) while readers is
//   not 0; at readers 0 (a release with nothing to release) change and wake
//   nothing. If readers was 1 and writer 1 (the last reader out of a
//   draining writer) and nd != 0, futex-wake(W, D, 1); if readers was 65535
//   and nf != 0, futex-wake(W, F, all).
// dll_wlock
//   0. While RT is this record: hold back (held_back += 1; g = turn_changes;
//      if RT is still this record, futex-wait(turn_changes, g), up to the
//      safety limit kReadersTurnUs, after which the writer ends RT itself;
//      held_back -= 1).
//   1. old = fetch-or W with writer 1; if writer(old) == 0 the mark is now
//      ours: go to 3.
//   2. Taken: nx += 1; w = load W; if writer(w) == 1, futex-wait(W, w, X);
//      nx -= 1. If the wait slept and was woken, and CAS H from this record
//      to null succeeds, the mark was handed over to us: go to 3. Past the
//      bound, set SW to this record (if SW is free). Hold back as in 0,
//      then go to 1. Once it has the mark, a writer that set SW clears it.
//   3. Drain: if readers(load W) == 0, done: write-held. Else, if the
//      thread may run on more than one CPU, look at W up to kDrainLooks - 1
//      more times, done as soon as readers == 0 (on one CPU the readers
//      cannot leave while this thread looks, so it goes straight to 4).
//   4. While readers(load W) != 0: nd += 1; w = load W; if readers(w) != 0,
//      futex-wait(W, w, D); nd -= 1. Then done: write-held.
// dll_unwlock
//   1. Readers' turn: if SR is this record and CAS SR from it to null
//      succeeds, CAS RT from null to this record, then go to 3.
//   2. Writer's turn: if SW is this record, nx != 0 and CAS H from null to
//      this record succeeds, futex-wake(W, X, 1); if it woke a writer, done:
//      the mark stays set and that writer takes it from H. Else CAS H from
//      this record back to null; if that fails, a woken writer took the
//      mark: done.
//   3. fetch-and W clearing writer; if nr != 0, futex-wake(W, R, all);
//      if nx != 0, futex-wake(W, X, 1).
//   The release does not yield the CPU to the readers it woke: with dozens
//   of them on one or two CPUs, the releasing writer then waited tens of
//   milliseconds for the CPU to come back.
//
// futex-wait(W, w, q) sleeps in queue q only if W still equals w, which the
// kernel tests atomically with queueing; it may also return spuriously,
// and every wait above is followed by a test of its condition.
// futex-wake(W, q, n) wakes up to n threads already asleep in queue q and
// says how many it woke. On a kernel without futex bit masks (before Linux
// 2.6.25) the queues are one: every wake-up wakes every thread asleep on W
// and says it woke none of q (futex.h), so waking is never short, and a
// release takes no hand-over as given: it withdraws H unless a woken writer
// took it.
//
// Why no wake-up is lost. Every access to W, the counts, H and the turns
// is seq_cst. A sleeper raises its count before it reads W; a waker changes
// W before it reads the count. In the single order of these operations,
// either the waker reads the raised count and wakes the queue, or the
// sleeper's read of W comes after the waker's change and so sees it (and
// does not sleep, or its futex-wait finds W changed and returns at once).
// If W came back to w in between: for R and X, another writer has taken
// the mark since, and its release wakes the queue again; for D it cannot,
// since no reader enters while the sleeping writer holds the mark; for F,
// a reader has come in since, and the next of the 65,535 to leave wakes F
// again. A hand-over changes no W, but it never needs to: either the
// wake-up reached a sleeping writer, which returns and finds H set before
// anything can clear it, or the release withdraws H and goes on to step 3
// as if it had not tried. Holding back is the same pattern on turn_changes:
// the writer counts itself in held_back before it reads RT, and the reader
// ending RT changes turn_changes before it reads held_back.
//
// Why a readers' turn ends. The release takes SR by CAS while it still
// holds the mark, and a starved reader clears SR only once it is in: so
// the reader that asked is still waiting, behind this very mark, when RT
// is set. Writers hold back, the mark clears, and that reader goes in and
// ends RT. A writer that had passed step 0 before RT was set may take the
// mark first; the reader then waits for its release, asks again, and goes
// in under the same RT. The safety limit is there should that argument
// ever fail, so that no writer waits for good.
//
// Why the mark has one holder. H names a record only while its mark is
// set and nobody holds it: the releasing writer sets H while it holds the
// mark, and after that only one CAS of H back to null can succeed. That
// CAS is the mark changing hands: to the writer that makes it, or back to
// the releaser, which then clears the mark. Turns never touch W: they only
// decide who tries it.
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
#include "futex.h"
#include "lock_slots.h"
#include "lock_word.h"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

using dll::kStarvedAfterUs;
using dll::LockWord;
using dll::Queue;
using dll::Sleepers;
using dll::sleepers_of;

namespace {

// How often a marked writer looks at the count before it goes to sleep:
// a few microseconds, which is how long readers usually take to leave.
constexpr int kDrainLooks = 200;

// How long writers hold back at most while starved readers go in. The turn
// ends when a reader that asked for it is in, which the release that gave
// it makes sure is still waiting; the limit is only a safety net.
constexpr uint32_t kReadersTurnUs = 1000000;

// A monotonic clock in microseconds, modulo 2^32 (differences of up to 71
// minutes are exact). The system call, since glibc's clock_gettime is newer
// than the oldest glibc the library runs on; only waits ask for it.
uint32_t now_us() noexcept {
    struct timespec now {};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec) * 1000000u + static_cast<uint32_t>(now.tv_nsec / 1000);
}

// Time since a moment taken with now_us.
uint32_t elapsed_us(uint32_t since) noexcept { return now_us() - since; }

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

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");

uint32_t *futex_word(std::atomic<uint32_t> &word) noexcept { return reinterpret_cast<uint32_t *>(&word); }

// The kernel's futex operations are found out when the library is loaded,
// before any thread can wait, so that they are asked for once.
[[gnu::constructor]] void find_the_kernels_futex() noexcept { dll::futex::kind(); }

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

// Asks for obj's turn on behalf of a waiter that has waited out the bound;
// another record of the slot may hold the request, and then it waits.
void ask_for_turn(std::atomic<const dll_obj *> &request, const dll_obj &obj) noexcept {
    const dll_obj *none = nullptr;
    if (request.load() != &obj) request.compare_exchange_strong(none, &obj);
}

// Withdraws obj's request once the waiter that made it is in: a waiter still
// starved asks again at its next wake-up.
void drop_turn(std::atomic<const dll_obj *> &request, const dll_obj &obj) noexcept {
    const dll_obj *mine = &obj;
    if (request.load() == &obj) request.compare_exchange_strong(mine, nullptr);
}

// Ends obj's readers' turn, if it has one, and wakes the writers holding
// back. A writer that holds back counts itself in held_back before it
// reads the turn, and the turn changes before held_back is read here, so a
// writer either sees the turn over or is woken (the argument at the top).
void end_readers_turn(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *mine = &obj;
    if (sleepers.readers_turn.load() != &obj || !sleepers.readers_turn.compare_exchange_strong(mine, nullptr)) return;
    sleepers.turn_changes.fetch_add(1);
    if (sleepers.held_back.load() != 0) dll::futex::wake(futex_word(sleepers.turn_changes), FUTEX_BITSET_MATCH_ANY, INT_MAX);
}

// The reader's way in while a writer is marked: queue behind it, and once
// it has waited out the bound, ask that the readers go in at the next
// release; once in, a reader that asked ends the turn. Kept out of line,
// so that the way in without a writer stays a leaf call.
[[gnu::noinline]] void wait_behind_writer(dll_obj &obj) noexcept {
    LockWord word(obj);
    Sleepers &sleepers = sleepers_of(obj);
    const uint32_t since = now_us();
    bool starved = false;
    do {
        wait_once(word, sleepers.readers, Queue::Readers, marked);
        if (!starved && elapsed_us(since) >= kStarvedAfterUs) starved = true;
        if (starved) ask_for_turn(sleepers.starved_readers, obj);
    } while (!word.try_add_reader());
    if (!starved) return;
    drop_turn(sleepers.starved_readers, obj);
    end_readers_turn(sleepers, obj);
}

[[gnu::noinline]] void wake_draining_writer(dll_obj &obj) noexcept {
    if (sleepers_of(obj).drain.load() != 0) LockWord(obj).wake_one(Queue::Drain);
}

// Takes obj's mark if a releasing writer is handing it over.
bool take_handover(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *offered = &obj;
    return sleepers.handover.load() == &obj && sleepers.handover.compare_exchange_strong(offered, nullptr);
}

// While obj's starved readers have their turn, a writer holds back, asleep,
// until a reader that asked for it is in; if none gets in within the turn's
// time (a writer that had claimed the mark before the turn began keeps it
// from them), the writer ends the turn itself.
[[gnu::noinline]] void hold_back_for_readers(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const uint32_t since = now_us();
    sleepers.held_back.fetch_add(1);
    for (;;) {
        const uint32_t seen = sleepers.turn_changes.load();
        if (sleepers.readers_turn.load() != &obj) break;
        const uint32_t waited = elapsed_us(since);
        if (waited >= kReadersTurnUs) {
            end_readers_turn(sleepers, obj);
            break;
        }
        dll::futex::wait_for(futex_word(sleepers.turn_changes), seen, kReadersTurnUs - waited);
    }
    sleepers.held_back.fetch_sub(1);
}

// The writer's way to the mark: set it while it is clear, or be handed it
// after a sleep behind another writer, which a release does only for a
// writer that has waited out the bound and asked for it.
[[gnu::noinline]] void wait_for_mark(LockWord &word, Sleepers &sleepers, const dll_obj &obj) noexcept {
    const uint32_t since = now_us();
    bool starved = false;
    do {
        if (wait_once(word, sleepers.writers, Queue::Writers, marked) && take_handover(sleepers, obj)) break;
        if (!starved && elapsed_us(since) >= kStarvedAfterUs) starved = true;
        if (starved) ask_for_turn(sleepers.starved_writer, obj);
        if (sleepers.readers_turn.load() == &obj) hold_back_for_readers(sleepers, obj);
    } while (!word.try_mark_writer());
    if (starved) drop_turn(sleepers.starved_writer, obj);
}

void claim_mark(LockWord &word, const dll_obj &obj) noexcept {
    Sleepers &sleepers = sleepers_of(obj);
    if (sleepers.readers_turn.load() == &obj) hold_back_for_readers(sleepers, obj);
    if (!word.try_mark_writer()) wait_for_mark(word, sleepers, obj);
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

// Starved readers go in at this release ahead of the next writer: writers
// that come meanwhile hold back (hold_back_for_readers) until one of them is
// in. The release takes the request while it holds the mark, so the reader
// that made it is still waiting, behind this very mark, and ends the turn
// once in; a request already withdrawn gives no turn.
void give_readers_their_turn(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *mine = &obj;
    if (!sleepers.starved_readers.compare_exchange_strong(mine, nullptr)) return;
    const dll_obj *none = nullptr;
    sleepers.readers_turn.compare_exchange_strong(none, &obj);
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
    if (sleepers.starved_readers.load() == obj) {
        give_readers_their_turn(sleepers, *obj);
    } else if (sleepers.starved_writer.load() == obj && sleepers.writers.load() != 0 &&
               hand_over(word, sleepers, *obj)) {
        return 0;
    }
    word.clear_writer();
    if (sleepers.readers.load() != 0) word.wake_all(Queue::Readers);
    // One writer: the others stay asleep until the next release.
    if (sleepers.writers.load() != 0) word.wake_one(Queue::Writers);
    return 0;
}

}  // extern "C"
