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
// sleep or asleep in its queue (a reader stays counted in nr until it has
// tried the lock after its sleep), and records sharing a slot only cost a
// spare wake-up (F's count, nf, is process-wide: it only fills with 65,535
// readers inside). The slot also holds the hand-over H, the record whose
// mark is being handed, still set, to a writer that was asleep; T, the
// record whose readers have their turn; and the counts of readers and of
// writers that have waited out the bound (sr, sw).
//
// Who goes in. Threads take the lock as they come: a release clears the
// mark and wakes the queues, and whoever gets there first goes in. That
// keeps the lock busy, but where threads outnumber the CPUs a thread woken
// is only made runnable, and by the time it runs the lock is taken again:
// it waits for the CPU over and over, each time a full round of the
// threads that are runnable. So a release chooses, while it still holds
// the mark:
// - a writer has waited out the bound (kStarvedAfterUs, a few ms; sw != 0)
//   and writers sleep: the mark is handed over (H) to one of them, so that
//   everyone else queues behind it and the CPU comes round to it quickly;
// - else readers sleep behind the mark, a crowd of them (kCrowd) or some
//   that have waited out the bound: they get a turn (T). Writers hold back,
//   asleep, while it lasts; it lasts until every reader asleep at the
//   release has had its try, and the last of them hands the mark to a
//   writer queued behind an earlier mark, if there is one, so that the
//   writers go in next, as they would have;
// - else nothing: the mark clears and the threads race.
// A writer that was itself handed the mark gives the readers their turn,
// so that hand-overs and turns alternate and neither side shuts the other
// out. A writer that has waited out the bound no longer holds back. On one
// CPU a release with a crowd of sleepers (kCrowd, readers and writers
// together) never lets them race: the releasing thread has the CPU and
// would win every race until its time slice ends, so the release gives the
// readers their turn if any sleep, else hands the mark to a writer. The
// slot stays crowded so until a release finds nobody asleep: the crowd is
// still there while a few of its threads are between two sleeps. With
// fewer sleepers they race: a handful of threads get the CPU round soon
// enough, and handing over would cost them throughput for nothing.
//
// dll_rlock
//   1. CAS W from (readers, 0) to (readers + 1, 0), first guessing the free
//      word and then the word as the failed CAS returned it; done when it
//      succeeds. A marked W (writer 1) is never changed here; at 65,535
//      readers, go to 3.
//   2. Marked: nr += 1; w = load W; if writer(w) == 1, futex-wait(W, w, R);
//      try step 1 once; past the bound, sr += 1 (once). nr -= 1; if that
//      left nr at the pending flag alone (P, below), end the turn. In: done
//      (sr -= 1 if raised); else go to 2.
//   3. Full: nf += 1; w = load W; if w == (65535, 0), futex-wait(W, w, F);
//      nf -= 1; go to 1.
// dll_unrlock
//   CAS W from (readers, writer) to (readers - 1, writer) while readers is
//   not 0; at readers 0 (a release with nothing to release) change and wake
//   nothing. If readers was 1 and writer 1 (the last reader out of a
//   draining writer) and nd != 0, futex-wake(W, D, 1); if readers was 65535
//   and nf != 0, futex-wake(W, F, all).
// dll_wlock
//   0. While T is this record, hold back: look at T a few times (not on
//      one CPU), then held_back += 1 and, while T is this record, g =
//      turn_changes, futex-wait(turn_changes, g) up to the limit
//      kReadersTurnUs, after which the writer ends the turn itself; after
//      each wait, if CAS H from this record to null succeeds, the turn's
//      end handed the mark to us: go to 3. held_back -= 1.
//   1. old = fetch-or W with writer 1; if writer(old) == 0 the mark is now
//      ours: go to 3.
//   2. Taken: nx += 1; w = load W; if writer(w) == 1, futex-wait(W, w, X);
//      nx -= 1. If the wait slept and was woken, and CAS H from this record
//      to null succeeds, the mark was handed over to us: go to 3. Past the
//      bound, sw += 1 (once); until then, hold back as in 0. Go to 1. Once
//      it has the mark, a writer that raised sw lowers it.
//   3. Drain: while readers(load W) != 0, look a few times (not on one
//      CPU), then: nd += 1; w = load W; if readers(w) != 0, futex-wait(W, w,
//      D); nd -= 1. Then done: write-held.
// dll_unwlock
//   1. Unless this writer was handed the mark (on a crowded CPU: one CPU
//      with nr + nx >= kCrowd, or crowded since and somebody still asleep;
//      there, unless nr != 0): if nx != 0, sw != 0 (crowded: always) and
//      CAS H from null to this record succeeds, futex-wake(W, X, 1); if it
//      woke a writer, done: the mark stays set and that writer takes it
//      from H. Else CAS H from this record back to null; if that fails, a
//      woken writer took the mark: done.
//   2. If nr >= kCrowd, or nr != 0 and sr != 0 (crowded: nr != 0), begin
//      a turn: CAS T from null to this record (another record's turn in the
//      slot: no turn); then set P, nr's top bit, by CAS while nr counts a
//      reader (none left: finish the turn at once, below).
//   3. fetch-and W clearing writer; if nr != 0, futex-wake(W, R, all);
//      if nx != 0, futex-wake(W, X, 1).
// End of a turn: the last reader counted in nr CASes nr from P to 0, or a
// writer past the limit clears P whatever nr counts. Whoever cleared P
// finishes the turn: if it is a reader of T's record and nx != 0, it
// fetch-ors the mark and, if that was clear, hands it over as in
// dll_unwlock 1, clearing it as in 3 if no writer was woken. Then, in every
// case, T = null, turn_changes += 1, and if held_back != 0,
// futex-wake(turn_changes, all).
//   The release does not yield the CPU to the threads it woke: with dozens
//   of them on one or two CPUs, the releasing writer then waited tens of
//   milliseconds for the CPU to come back, and on one CPU the hand-over
//   already makes the next thread to run one that gets in.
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
// Why no wake-up is lost. Every access to W, the counts, H and T is
// seq_cst. A sleeper raises its count before it reads W; a waker changes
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
// anything can clear it, or the offer is withdrawn and the mark cleared as
// if it had not been made. Holding back is the same pattern on
// turn_changes: the writer counts itself in held_back before it reads T,
// and the end of the turn changes turn_changes before it reads held_back.
// A wake-up on turn_changes is never taken to say who will take a
// hand-over: writers of another record of the slot can still be asleep
// there, so a turn's end offers the mark only with a wake-up of its own
// record's queue X.
//
// Why a turn ends, and only the turn it should. A turn lasts while nr
// counts a reader besides P, and ends at the reader whose decrement leaves
// P alone, which it makes only after its try: every reader asleep at the
// release has tried the lock by then, and writers can go. The end is the
// CAS of nr from P to 0, so it fails if a reader has counted itself in
// since (that reader then ends the turn), and a stale decrement cannot end
// a later turn, which sets P anew only while nr counts a reader. Readers
// of another record of the slot count in nr too; the limit kReadersTurnUs
// ends a turn they keep going, so that no writer holds back for long.
//
// Why the mark has one holder. H names a record only while its mark is
// set and nobody holds it: the releasing writer (or the reader ending a
// turn, which has just set the mark) sets H, and after that only one CAS of
// H back to null can succeed. That CAS is the mark changing hands: to the
// writer that makes it, or back to the offerer, which then clears the
// mark. A turn touches W only at its end, and then as a writer would: the
// mark set there is handed over, or cleared.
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

using dll::kCrowd;
using dll::kStarvedAfterUs;
using dll::kTurnPending;
using dll::readers_asleep;
using dll::LockWord;
using dll::Queue;
using dll::Sleepers;
using dll::sleepers_of;

namespace {

// How often a writer looks before it goes to sleep, for the readers to
// leave or their turn to end: a few microseconds, which is how long
// readers usually take.
constexpr int kLooks = 200;

// How long writers hold back at most for a readers' turn. The turn ends
// when the readers asleep at its release have had their try; readers of
// another record of the slot can keep it going, and then the limit ends it.
constexpr uint32_t kReadersTurnUs = 10000;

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
// whenever the thread is pinned, so it is asked afresh each time; only
// writers about to sleep and releases with a crowd asleep ask. The mask is
// read bit by bit rather than with CPU_COUNT, whose glibc helper is newer
// than the oldest glibc the library runs on.
bool pinned_to_one_cpu() noexcept {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
    int allowed = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed < 2; ++cpu) allowed += CPU_ISSET(cpu, &cpus) ? 1 : 0;
    return allowed == 1;
}

// True once condition() holds, false if it still does not after kLooks
// looks, or after the first on one CPU: looking pays only if another
// thread can make it hold meanwhile, on another CPU.
template <typename Condition>
bool holds_soon(Condition condition) noexcept {
    if (condition()) return true;
    if (pinned_to_one_cpu()) return false;
    for (int look = 1; look < kLooks; ++look) {
        cpu_relax();
        if (condition()) return true;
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

// Hands obj's mark, still set, to a waiting writer that wake() wakes;
// false if wake() knows it woke nobody and the offer could be withdrawn:
// then the mark is still the caller's. A writer woken takes the mark from
// handover (take_handover); so does one woken by another wake-up that
// finds it there, which is as good.
template <typename Wake>
bool offer_mark(Sleepers &sleepers, const dll_obj &obj, Wake wake) noexcept {
    const dll_obj *none = nullptr;
    if (!sleepers.handover.compare_exchange_strong(none, &obj)) return false;
    if (wake()) return true;
    const dll_obj *offered = &obj;
    return !sleepers.handover.compare_exchange_strong(offered, nullptr);  // failed: a woken writer took it
}

// Offers obj's mark to a writer asleep behind it, in queue X of obj's own
// word, which only obj's writers sleep in.
bool offer_to_queued_writer(LockWord &word, Sleepers &sleepers, const dll_obj &obj) noexcept {
    return offer_mark(sleepers, obj, [&word] { return word.wake_one(Queue::Writers); });
}

// Takes obj's mark if a writer is handing it over, and notes that it came
// so, for this writer's own release (give_mark_or_turn).
bool take_handover(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *offered = &obj;
    if (sleepers.handover.load() != &obj || !sleepers.handover.compare_exchange_strong(offered, nullptr)) return false;
    sleepers.handed_to.store(&obj);
    return true;
}

// Whether the caller, obj's writer, was handed the mark; forgets it.
bool was_handed_the_mark(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *mine = &obj;
    return sleepers.handed_to.load() == &obj && sleepers.handed_to.compare_exchange_strong(mine, nullptr);
}

// Clears a held mark and wakes whoever waits behind it: every reader, and
// one writer (the others stay asleep until the next release).
void clear_mark(LockWord &word, const Sleepers &sleepers) noexcept {
    word.clear_writer();
    if (readers_asleep(sleepers) != 0) word.wake_all(Queue::Readers);
    if (sleepers.writers.load() != 0) word.wake_one(Queue::Writers);
}

// Wakes the writers held back; true if it knows it woke one.
bool wake_held_back(Sleepers &sleepers) noexcept {
    return dll::futex::wake(futex_word(sleepers.turn_changes), FUTEX_BITSET_MATCH_ANY, INT_MAX) > 0;
}

// After obj's turn, a writer asleep behind an earlier mark of obj, which
// has waited longest, is handed the mark next; the writers that held back
// then wake and queue behind it. The offer's wake-up is one on obj's own
// word, which reaches only obj's writers: the writers asleep on
// turn_changes may be another record's (one of its turns can end, its last
// wake-up still to come, while this one begins and ends), so a wake-up
// there cannot tell that a writer of obj will take the mark. Only a thread
// that holds or waits for obj's lock calls this, so obj is alive.
void hand_to_queued_writer(Sleepers &sleepers, dll_obj &obj) noexcept {
    if (sleepers.writers.load() == 0) return;
    LockWord word(obj);
    if (!word.try_mark_writer()) return;
    if (!offer_to_queued_writer(word, sleepers, obj)) clear_mark(word, sleepers);
}

// The end of a turn whose pending flag its caller has just cleared: a
// thread of the turn's record (ender) hands the mark to a queued writer,
// then T clears, and every writer held back wakes and sees it (the argument
// at the top). Only a thread of that record touches its word.
void finish_readers_turn(Sleepers &sleepers, dll_obj *ender) noexcept {
    if (ender != nullptr && sleepers.readers_turn.load() == ender) hand_to_queued_writer(sleepers, *ender);
    sleepers.readers_turn.store(nullptr);
    sleepers.turn_changes.fetch_add(1);
    if (sleepers.held_back.load() != 0) wake_held_back(sleepers);
}

// Begins obj's readers' turn, unless another record of the slot has one, or
// no reader is counted in nr any more: the turn lasts until the readers
// counted now, and any counted while it lasts, have tried, which its flag
// in nr tells atomically with the count.
void begin_readers_turn(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *none = nullptr;
    if (!sleepers.readers_turn.compare_exchange_strong(none, &obj)) return;
    uint32_t seen = sleepers.readers.load();
    while ((seen & ~kTurnPending) != 0) {
        if (sleepers.readers.compare_exchange_weak(seen, seen | kTurnPending)) return;
    }
    finish_readers_turn(sleepers, nullptr);
}

// Ends the slot's turn once the last reader counted in nr has tried: that
// reader's count was the pending turn's last, and nr is still only the flag.
void end_turn_after_last_try(Sleepers &sleepers, dll_obj &obj) noexcept {
    uint32_t last = kTurnPending;
    if (sleepers.readers.compare_exchange_strong(last, 0)) finish_readers_turn(sleepers, &obj);
}

// Ends the slot's turn whatever nr counts: a writer past the turn's limit.
void end_turn_at_limit(Sleepers &sleepers) noexcept {
    uint32_t seen = sleepers.readers.load();
    while ((seen & kTurnPending) != 0) {
        if (sleepers.readers.compare_exchange_weak(seen, seen & ~kTurnPending)) {
            finish_readers_turn(sleepers, nullptr);
            return;
        }
    }
}

// Counts a waiter among those past the bound (count) once it has waited
// that long since since; starved says whether it already is.
void count_if_starved(bool &starved, uint32_t since, std::atomic<uint32_t> &count) noexcept {
    if (starved || elapsed_us(since) < kStarvedAfterUs) return;
    starved = true;
    count.fetch_add(1);
}

// The reader's way in while a writer is marked: queue behind it until the
// mark clears, and try again. A reader stays counted among the sleepers
// until it has tried, so that the readers' turn, which lasts while any are
// counted, ends only once every reader woken has had its try; the last one
// out ends it. Kept out of line, so that the way in without a writer stays
// a leaf call.
[[gnu::noinline]] void wait_behind_writer(dll_obj &obj) noexcept {
    LockWord word(obj);
    Sleepers &sleepers = sleepers_of(obj);
    const uint32_t since = now_us();
    bool starved = false;
    for (;;) {
        sleepers.readers.fetch_add(1);
        const uint32_t seen = word.load();
        if (marked(LockWord::decode(seen))) word.sleep(seen, Queue::Readers);
        const bool in = word.try_add_reader();
        if (!in) count_if_starved(starved, since, sleepers.starved_readers);
        if (in && starved) sleepers.starved_readers.fetch_sub(1);
        if (sleepers.readers.fetch_sub(1) == (kTurnPending | 1)) end_turn_after_last_try(sleepers, obj);
        if (in) return;
    }
}

[[gnu::noinline]] void wake_draining_writer(dll_obj &obj) noexcept {
    if (sleepers_of(obj).drain.load() != 0) LockWord(obj).wake_one(Queue::Drain);
}

// While obj's readers have their turn, a writer holds back, asleep, until
// the readers woken at the release have had their try; true if the turn's
// end handed it the mark. Should the turn outlast kReadersTurnUs (readers
// of other records of the slot keep it counted), the writer ends it itself.
[[gnu::noinline]] bool hold_back_for_readers(Sleepers &sleepers, dll_obj &obj) noexcept {
    if (holds_soon([&] { return sleepers.readers_turn.load() != &obj; })) return false;
    const uint32_t since = now_us();
    bool handed = false;
    sleepers.held_back.fetch_add(1);
    for (;;) {
        const uint32_t seen = sleepers.turn_changes.load();
        if (sleepers.readers_turn.load() != &obj) break;
        const uint32_t waited = elapsed_us(since);
        if (waited >= kReadersTurnUs) {
            end_turn_at_limit(sleepers);
            break;
        }
        dll::futex::wait_for(futex_word(sleepers.turn_changes), seen, kReadersTurnUs - waited);
        handed = take_handover(sleepers, obj);
        if (handed) break;
    }
    sleepers.held_back.fetch_sub(1);
    return handed;
}

// The writer's way to the mark: set it while it is clear, or be handed it
// after a sleep, behind another writer or held back for the readers.
[[gnu::noinline]] void wait_for_mark(LockWord &word, Sleepers &sleepers, dll_obj &obj) noexcept {
    const uint32_t since = now_us();
    bool starved = false;
    do {
        if (wait_once(word, sleepers.writers, Queue::Writers, marked) && take_handover(sleepers, obj)) break;
        count_if_starved(starved, since, sleepers.starved_writers);
        if (!starved && sleepers.readers_turn.load() == &obj && hold_back_for_readers(sleepers, obj)) break;
    } while (!word.try_mark_writer());
    if (starved) sleepers.starved_writers.fetch_sub(1);
}

void claim_mark(LockWord &word, dll_obj &obj) noexcept {
    Sleepers &sleepers = sleepers_of(obj);
    if (sleepers.readers_turn.load() == &obj && hold_back_for_readers(sleepers, obj)) return;
    if (!word.try_mark_writer()) wait_for_mark(word, sleepers, obj);
}

// Whether a release runs on a crowded CPU: pinned to one CPU, with a crowd
// asleep behind it (kCrowd, readers and writers together). Once crowded,
// the slot stays so until a release finds nobody asleep: the crowd is
// still there while a few of its threads are between two sleeps.
bool on_crowded_cpu(Sleepers &sleepers) noexcept {
    const uint32_t asleep = readers_asleep(sleepers) + sleepers.writers.load();
    if (asleep == 0) {
        if (sleepers.crowded.load()) sleepers.crowded.store(false);
        return false;
    }
    if (asleep < kCrowd && !sleepers.crowded.load()) return false;
    const bool crowded = pinned_to_one_cpu();
    if (sleepers.crowded.load() != crowded) sleepers.crowded.store(crowded);
    return crowded;
}

// A release's choice, made while it still holds the mark: hand the mark to
// a writer asleep behind it (true: done), or give the readers asleep behind
// it their turn, or neither. Writers are handed the mark once one has
// waited out the bound, and readers get their turn when they are a crowd
// or one has waited out the bound; a writer that was itself handed the
// mark gives the readers their turn first, so that hand-overs never shut
// them out. On a crowded CPU (one CPU, a crowd asleep) every release hands
// over, readers first: the threads there wait for the CPU, not for the
// lock, once the releasing thread, which has the CPU, can take the lock
// again ahead of them.
bool give_mark_or_turn(LockWord &word, Sleepers &sleepers, const dll_obj &obj, bool crowded_cpu) noexcept {
    const bool handed = was_handed_the_mark(sleepers, obj);
    const uint32_t readers = readers_asleep(sleepers);
    const bool readers_first = crowded_cpu ? readers != 0 : handed;
    if (!readers_first && sleepers.writers.load() != 0 && (crowded_cpu || sleepers.starved_writers.load() != 0) &&
        offer_to_queued_writer(word, sleepers, obj)) {
        return true;
    }
    if (readers >= kCrowd || (readers != 0 && (crowded_cpu || sleepers.starved_readers.load() != 0))) {
        begin_readers_turn(sleepers, obj);
    }
    return false;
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
    if (holds_soon([&word] { return !readers_inside(word.counts()); })) return 0;
    std::atomic<uint32_t> &drain_sleepers = sleepers_of(*obj).drain;
    while (readers_inside(word.counts())) wait_once(word, drain_sleepers, Queue::Drain, readers_inside);
    return 0;
}

int32_t dll_unwlock(dll_obj *obj) noexcept {
    LockWord word(*obj);
    Sleepers &sleepers = sleepers_of(*obj);
    if (!give_mark_or_turn(word, sleepers, *obj, on_crowded_cpu(sleepers))) clear_mark(word, sleepers);
    return 0;
}

}  // extern "C"
