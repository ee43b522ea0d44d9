// The record's writer-preferring reader/writer lock, built on futex(2).
//
// Where its state lives. The record's layout is frozen (callers build it
// with DLL_OBJ_INITIALIZER and older builds of the library read it), and
// readers and writer are observable: writer reads 0 or 1, readers the
// holders of the read side (a reader a release lets in holds it from
// then on, before it runs). So the lock's own word is those two fields and
// nothing more, and everything else a waiter needs lives outside the
// record, in a static table of slots hashed by the record's address.
//
// State. readers and writer form one aligned 32-bit word W (lock_word.h),
// changed only by atomic read-modify-writes; writer, the mark, is 0 or 1.
// Threads sleep on W itself, in four futex queues told apart by bit mask: R,
// readers behind a marked writer; X, writers behind a marked writer; D, the
// marked writer waiting for the readers to leave; F, readers waiting for room
// beside 65,535 others. A slot, one cache line, holds a count for R, X and D:
// nr, nx, nd; a count covers every thread that may be about to sleep or
// asleep in its queue (a reader stays counted in nr until it has tried the
// lock after its sleep), and records sharing a slot only cost a spare wake-up
// (F's count, nf, is process-wide: it only fills with 65,535 readers inside).
// The slot also holds the hand-over H, the record whose mark is being handed,
// still set, to a writer that was asleep; the readers' turn T, the record
// whose mark a readers' turn left, still set, for the last of its readers to
// take on the way out; the grant G, the record whose readers a release has
// counted into W, with the tickets tk its readers have not taken yet and the
// count of threads looking at them, taking; and the counts of readers and of
// writers that have waited out the bound (sr, sw).
//
// Who goes in. Threads take the lock as they come while nobody sleeps. The
// holder of the mark with no reader inside (a releasing writer, or the
// last reader out of a readers' turn) chooses who goes next. Where the
// sleepers are a crowd on one CPU (kCrowd sleepers of either side, and
// the holder may run on one CPU only), writers and readers take turns:
// - a writer asleep is handed the mark (H), still set, after a readers'
//   turn, or when no reader sleeps;
// - else, the readers asleep longest, kReadersPerTurn at most, have a
//   readers' turn: the holder counts them into W itself (the grant) and
//   wakes them, each woken reader takes a ticket that says it is in, and
//   the mark, still set, is left in T for the last of them to take on its
//   way out, so that everyone else sleeps on meanwhile. If they have all
//   left before it is left there, the holder takes it back and chooses
//   again; if T holds another record's turn, the mark clears instead;
// - the mark clears only when neither side can be given a turn.
// There a woken thread that does not go in would wait for the CPU behind
// threads that run whole time slices, the lock free each time they try it,
// as long as with no lock at all (hundreds of milliseconds with a few
// hundred threads); and threads woken together all need the CPU at once,
// ahead of every other thread on it, one that never takes the lock
// included. With turns every thread woken goes in, few are woken at a
// time, and the rest sleep; the waits stay a few milliseconds, at the cost
// of a context switch per operation, and of the throughput of threads that
// would run on with the lock. Elsewhere a release chooses:
// - readers asleep behind it go in at once when one of them has waited out
//   the bound (kStarvedAfterUs, a few ms; sr != 0), when they are a crowd
//   (kCrowd) and no writer sleeps, and on crowded CPUs (kCrowd sleepers of
//   either side for every CPU the releasing thread may run on) when no
//   writer sleeps or they have not been let in for kReadersLetInAfterUs
//   (L, the time they last were): the grant, of every reader asleep. A
//   granted reader is in however long it waits for the CPU, and a writer
//   that comes after the release marks the lock at once, so that new
//   readers queue behind it, and waits only for the granted readers to
//   leave. On a crowded CPU the releasing thread has a CPU and would
//   otherwise take the lock again ahead of every thread it woke;
// - a writer asleep behind it has waited out the bound (sw != 0), or the
//   CPUs are crowded: the mark is handed over (H), still set, to one of
//   them, so that everyone else queues behind it. Readers granted at the
//   same release go in beside the marked writer, which waits for them to
//   leave;
// - else the mark clears, and every reader and one writer asleep wake and
//   race. A handful of threads get a CPU soon enough, and writers go first
//   as they come, as with a writer-preferring lock, without a hand-over's
//   wake-up and context switch each.
// On crowded CPUs the threads woken without the lock would wait for a CPU
// as on one; so there a release wakes only threads it lets in or hands the
// mark to. On two CPUs and more, turns cost too much throughput (a writer
// handed the mark waits for a CPU of its own) for what they gain.
//
// dll_rlock
//   1. CAS W from (readers, 0) to (readers + 1, 0), first guessing the free
//      word and then the word as the failed CAS returned it; done when it
//      succeeds. A marked W (writer 1) is never changed here; at 65,535
//      readers, go to 3.
//   2. Marked: nr += 1; w = load W; if writer(w) == 1, futex-wait(W, w, R);
//      if that wait slept and was woken, take a ticket of G (below); if
//      none, try step 1 once; past the bound, sr += 1 (once). nr -= 1. In:
//      done (sr -= 1 if raised); else go to 2.
//   3. Full: nf += 1; w = load W; if w == (65535, 0), futex-wait(W, w, F);
//      nf -= 1; go to 1.
// dll_unrlock
//   CAS W from (readers, writer) to (readers - 1, writer) while readers is
//   not 0; at readers 0 (a release with nothing to release) change and wake
//   nothing. If readers was 1 and writer 1 (the last reader out of a marked
//   word): if T is this record and CAS T from this record to null
//   succeeds, the mark is ours: if readers(W) != 0 (a reader out before
//   this turn began, below), taking += 1, leave the mark in T again as
//   step 2 of the one-CPU choice does, taking -= 1, and go on only if the
//   readers had all left; choose (below). Else if nd != 0, futex-wake(W, D,
//   1). If readers was 65535 and nf != 0, futex-wake(W, F,
//   all).
// dll_wlock
//   1. old = fetch-or W with writer 1; if writer(old) == 0 the mark is now
//      ours: go to 3.
//   2. Taken: nx += 1; w = load W; if writer(w) == 1, futex-wait(W, w, X);
//      nx -= 1. If the wait slept and was woken, and CAS H from this record
//      to null succeeds, the mark was handed over to us: go to 3. Past the
//      bound, sw += 1 (once). Go to 1. Once it has the mark, a writer that
//      raised sw lowers it.
//   3. Drain: while readers(load W) != 0, look a few times (not on one
//      CPU), then: nd += 1; w = load W; if readers(w) != 0, futex-wait(W, w,
//      D); nd -= 1. Then done: write-held.
// dll_unwlock: choose.
// Choose, on one CPU with a crowd (nr + nx >= kCrowd, the holder pinned to
// one CPU):
//   1. If nx != 0 and (readers went last, i.e. the holder is the last
//      reader of a turn or a turn just ended, or nr == 0): hand the mark
//      over (below); done if it woke a writer.
//   2. Else if nr != 0: taking += 1 until the end of this step; grant
//      (below, with taking already counted) at most kReadersPerTurn; if it
//      let nobody in, go to 1 with readers left out. Else CAS T from null
//      to this record; if that fails, clear the mark (5): done. If
//      readers(W) != 0, done: the last reader out takes the mark from T.
//      Else CAS T from this record back to null; if that fails, the last
//      reader took it: done; else readers went last: go to 1. (Counted in
//      taking, the holder keeps any grant from opening, so that T cannot
//      name this record again for a later turn before its CAS back.)
//   3. Else (neither side can be given a turn) clear the mark (5).
// Choose, elsewhere:
//   1. grant = nr != 0 and (sr != 0, or nx == 0 and (nr >= kCrowd or a
//      crowded CPU), or a crowded CPU and L long ago); hand = nx != 0 and
//      (sw != 0, or a crowded CPU).
//   2. If grant: grant (below) at most 65535.
//   3. If hand: hand the mark over; done if it woke a writer.
//   4. Clear the mark (5).
// Grant at most m: taking += 1; CAS G from null to this record, and if
//   taking != 1 put G back to null (no grant); else k = min(nr, m); CAS W
//   from (0, 1) to (k, 1), and if that fails (readers inside, after a
//   withdrawal that took a later offer's mark) put G back to null (no
//   grant); tk = k; n = futex-wake(W, R, k); if n < k, take up to k - n
//   tickets back and CAS their counts out of W; L = now; the readers let
//   in are k less those taken back. taking -= 1.
// Hand the mark over: CAS H from null to this record; futex-wake(W, X, 1);
//   if it woke a writer, the mark stays set and that writer takes it from
//   H. Else CAS H from this record back to null; if that fails, a woken
//   writer took the mark: done.
// 5. Clear the mark: fetch-and W clearing writer; if nr != 0,
//   futex-wake(W, R, all) (and L = now if it woke any); if nx != 0,
//   futex-wake(W, X, 1).
// Taking tickets (a woken reader takes one; a release takes back spares):
// if G is this record: taking += 1; if G is still this record, CAS tk down
// by as many as the caller takes and tk has; whoever brings tk to 0 CASes
// G from this record to null; taking -= 1.
//   The release does not yield the CPU to the threads it woke: with dozens
//   of them on one or two CPUs, the releasing writer then waited tens of
//   milliseconds for the CPU to come back, and on one CPU the turns
//   already make the next thread to run one that gets in.
//
// futex-wait(W, w, q) sleeps in queue q only if W still equals w, which the
// kernel tests atomically with queueing; it may also return spuriously,
// and every wait above is followed by a test of its condition.
// futex-wake(W, q, n) wakes up to n threads already asleep in queue q and
// says how many it woke. On a kernel without futex bit masks (before Linux
// 2.6.25) the queues are one: every wake-up wakes every thread asleep on W
// and says it woke none of q (futex.h), so waking is never short, a
// release takes no hand-over as given (it withdraws H unless a woken
// writer took it), and a grant takes back every ticket a woken reader has
// not taken yet.
//
// Why no wake-up is lost. Every access to W, the counts, H, T, G and tk is
// seq_cst. A sleeper raises its count before it reads W; a waker changes
// W before it reads the count. In the single order of these operations,
// either the waker reads the raised count and wakes the queue, or the
// sleeper's read of W comes after the waker's change and so sees it (and
// does not sleep, or its futex-wait finds W changed and returns at once).
// If W came back to w in between: for R and X, another writer has taken
// the mark since, or a readers' turn holds it, and the release or the last
// reader out chooses again, after its own change of W; for D it cannot,
// since no reader enters while the sleeping writer holds the mark; for F,
// a reader has come in since, and the next of the 65,535 to leave wakes F
// again. A hand-over changes no W, but it never needs to: either the
// wake-up reached a sleeping writer, which returns and finds H set before
// anything can clear it, or the offer is withdrawn and the mark cleared as
// if it had not been made. A readers' turn changes no W after its grant
// either: the holder leaves the mark in T and then reads W, and the last
// reader out changes W and then reads T, so that one of them at least sees
// the other's step: either the last reader finds the mark in T, or the
// holder finds nobody inside and takes the mark back (when both do, the
// CAS of T decides), and a chooser it is left to always comes.
//
// Why a grant counts every reader it lets in, and nobody else. The grant
// stores W before tk, and wakes R after both: a reader that takes a ticket
// was woken, by this grant's wake-up or an earlier one, so W already holds
// its count, and it cannot leave before it is counted. A reader that was
// counted in nr but not asleep when the wake-up came (about to sleep, or a
// reader of another record of the slot) takes no ticket, and the wake-up,
// which says how many of this record's readers it woke, leaves its ticket
// over: the release takes it back with its count. Every ticket left after
// that has a woken reader still to try for it, so no count stays in W for
// a reader that never comes, and a writer that waits for readers to leave
// waits only for readers that are in or on their way in. The release takes
// the spare tickets back while it still holds the mark, and only woken
// readers take tickets; so a reader that comes after another writer has
// marked the lock never takes a spare ticket. It can take one meant for a
// reader that a grant woke and that has not run yet, if a wake-up of R
// that a release made after clearing its mark was still under way when
// the reader began, or its wait returns spuriously: then it goes in ahead
// of that writer in the place of the reader it robbed, which queues behind
// the writer instead. Which readers go in ahead of a writer may change so;
// how many, never.
//
// Why a ticket is this record's. G names one record at a time, and the
// tickets are its own; a thread looking at them counts itself in taking
// before it reads G, and a release opening a grant counts itself in too,
// sets G, and gives up if anyone else is counted. So no grant opens while
// a thread is between its look at G and its CAS of tk: the tickets it
// takes are those of the grant it saw, never another record's, nor a later
// grant's of the same record, which the release taking its spares back
// could otherwise take in their place.
//
// Why the mark has one holder. H and T name a record only while its mark
// is set and nobody holds it: its holder sets H or T, and after that only
// one CAS of it back to null can succeed. That CAS is the mark changing
// hands: to the writer woken (H) or the last reader out (T) that makes it,
// or back to the holder. A CAS back could take a later turn or offer of
// the same record in place of the holder's own, had the mark changed hands
// meanwhile and come round to one. For T, the holder stays counted in
// taking until its CAS back is done, so that no grant, and so no turn,
// opens meanwhile. For H, whose offer's wake-up is a system call during
// which the offering thread is often preempted, a count would refuse
// offers for that long; instead the holder that took a later offer's mark
// holds it as it is, with the readers that release granted inside, and
// its next grant, which finds them, grants nothing. W counts no reader in
// while it is marked but by a grant, which only the holder makes, so the last reader out of a turn is
// the only reader of the turn to find the mark in T, and it finds W with
// no reader inside, as a releasing writer does. One other reader can find
// it there: one whose way out left W (0, 1) for a marked writer before the
// turn, the writer having gone in without waiting for its look at T, and
// then the turn's readers are inside. It leaves the mark to them again,
// as the holder does, and holds it only if they have all left meanwhile.
//
// Holding: the mark and the count in W are all there is to it; nothing is
// held between these calls but the lock itself, and nothing is held across
// the caller's work, a callback or the loader. Entering reads W (or H, or
// tk) with an atomic read-modify-write or load that follows the releasing
// thread's read-modify-write or store, which orders the protected data
// (acquire / release).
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
using dll::kReadersLetInAfterUs;
using dll::kReadersPerTurn;
using dll::kStarvedAfterUs;
using dll::LockWord;
using dll::Queue;
using dll::Sleepers;
using dll::sleepers_of;

namespace {

// How often a writer looks before it goes to sleep, for the readers to
// leave: a few microseconds, which is how long readers usually take.
constexpr int kLooks = 200;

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

// How many CPUs the calling thread may run on, counted up to at_most (all
// of them if the mask cannot be read). The answer changes whenever the
// thread is pinned, so it is asked afresh each time; only writers about to
// sleep and releases with a crowd asleep ask. The mask is read bit by bit
// rather than with CPU_COUNT, whose glibc helper is newer than the oldest
// glibc the library runs on.
uint32_t allowed_cpus(uint32_t at_most) noexcept {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return at_most;
    uint32_t allowed = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed < at_most; ++cpu) allowed += CPU_ISSET(cpu, &cpus) ? 1 : 0;
    return allowed;
}

bool pinned_to_one_cpu() noexcept { return allowed_cpus(2) == 1; }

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
// finds it there, which is as good. Such a writer may even pass the mark
// on and have it come round to a new offer of obj's before the caller
// withdraws its own: the withdrawal then takes that offer's mark, with
// any readers that release granted inside, and the caller's next grant
// finds them there and grants nothing (grant_readers), so that the mark
// still has one holder and the count stays exact.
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

// Takes obj's mark if a writer is handing it over.
bool take_handover(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *offered = &obj;
    return sleepers.handover.load() == &obj && sleepers.handover.compare_exchange_strong(offered, nullptr);
}

// Notes that the readers asleep in the slot were just let in or woken.
void readers_let_in(Sleepers &sleepers) noexcept { sleepers.readers_let_in_at.store(now_us()); }

// Clears a held mark and wakes whoever waits behind it: every reader, and
// one writer (the others stay asleep until the next release).
void clear_mark(LockWord &word, Sleepers &sleepers) noexcept {
    word.clear_writer();
    if (sleepers.readers.load() != 0 && word.wake_all(Queue::Readers) != 0) readers_let_in(sleepers);
    if (sleepers.writers.load() != 0) word.wake_one(Queue::Writers);
}

// Opens a grant of obj's in the slot, unless another is open or a thread
// besides the caller, which counts itself in taking, is looking at the
// tickets: that thread may have seen an earlier grant, and must not take
// this one's tickets for it (see the top of the file).
bool open_grant(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *none = nullptr;
    if (!sleepers.granted_to.compare_exchange_strong(none, &obj)) return false;
    if (sleepers.taking.load() == 1) return true;
    sleepers.granted_to.store(nullptr);
    return false;
}

// Takes up to most tickets of obj's grant, as many as are left; how many
// it took. Counted in taking meanwhile, so that no grant opens after its
// look at granted_to: the tickets it takes are then obj's. Whoever takes
// the last one closes the grant. Only a thread that holds or waits for
// obj's lock calls this.
uint32_t take_tickets(Sleepers &sleepers, const dll_obj &obj, uint32_t most) noexcept {
    if (sleepers.granted_to.load() != &obj) return 0;
    sleepers.taking.fetch_add(1);
    uint32_t taken = 0;
    if (sleepers.granted_to.load() == &obj) {
        uint32_t left = sleepers.tickets.load();
        do {
            taken = left < most ? left : most;
        } while (taken != 0 && !sleepers.tickets.compare_exchange_weak(left, left - taken));
        if (taken != 0 && taken == left) {
            const dll_obj *mine = &obj;
            sleepers.granted_to.compare_exchange_strong(mine, nullptr);
        }
    }
    sleepers.taking.fetch_sub(1);
    return taken;
}

// A release's grant to the readers asleep behind obj's mark, made while the
// releasing writer holds it, and the mark stays set: every reader counted
// asleep in the slot is counted in W at once and has a ticket, and they are
// woken. Only a reader woken from its sleep takes a ticket, and the wake-up
// says how many of obj's readers it woke: the tickets beyond them, counted
// for readers of another record of the slot, or for readers that were only
// about to sleep (or for every reader, on a kernel without bit masks,
// which cannot tell), are taken back with their counts, unless a reader
// woken earlier has taken them. The release counts itself in taking from
// before it opens the grant until it has taken them back, so that no later
// grant opens meanwhile whose tickets it could take back instead; and it
// takes them back before the mark can change hands, so that no writer
// marks the lock while a spare ticket is left for a reader that comes
// after it. Lets in at most `most` readers, those asleep longest: the
// wake-up wakes them in the order they went to sleep. Returns how many
// readers it let in.
//   The caller counts itself in taking (counted_grant), or has
// grant_sleeping_readers do it.
uint32_t counted_grant(LockWord &word, Sleepers &sleepers, const dll_obj &obj, uint32_t most) noexcept {
    const uint32_t asleep = sleepers.readers.load();
    if (asleep == 0 || !open_grant(sleepers, obj)) return 0;
    const auto granted = static_cast<uint16_t>(asleep < most ? asleep : most);
    if (!word.grant_readers(granted)) {  // readers inside: see offer_mark
        sleepers.granted_to.store(nullptr);
        return 0;
    }
    sleepers.tickets.store(granted);
    const auto woken = static_cast<uint32_t>(word.wake_up_to(Queue::Readers, granted));
    const uint32_t spare = woken < granted ? take_tickets(sleepers, obj, granted - woken) : 0;
    if (spare != 0) word.remove_readers(static_cast<uint16_t>(spare));
    readers_let_in(sleepers);
    return granted - spare;
}

uint32_t grant_sleeping_readers(LockWord &word, Sleepers &sleepers, const dll_obj &obj, uint32_t most) noexcept {
    sleepers.taking.fetch_add(1);
    const uint32_t let_in = counted_grant(word, sleepers, obj, most);
    sleepers.taking.fetch_sub(1);
    return let_in;
}

// Counts a waiter among those past the bound (count) once it has waited
// that long since since; starved says whether it already is.
void count_if_starved(bool &starved, uint32_t since, std::atomic<uint32_t> &count) noexcept {
    if (starved || elapsed_us(since) < kStarvedAfterUs) return;
    starved = true;
    count.fetch_add(1);
}

// The reader's way in while a writer is marked: queue behind the mark and,
// once woken, take a ticket of a grant made to obj's readers, or else try
// again. A reader stays counted among the sleepers until it has tried, so
// that a grant counts it. Kept out of line, so that the way in without a
// writer stays a leaf call.
[[gnu::noinline]] void wait_behind_writer(dll_obj &obj) noexcept {
    LockWord word(obj);
    Sleepers &sleepers = sleepers_of(obj);
    const uint32_t since = now_us();
    bool starved = false;
    for (;;) {
        sleepers.readers.fetch_add(1);
        const uint32_t seen = word.load();
        const bool woken = marked(LockWord::decode(seen)) && word.sleep(seen, Queue::Readers);
        const bool in = (woken && take_tickets(sleepers, obj, 1) != 0) || word.try_add_reader();
        if (!in) count_if_starved(starved, since, sleepers.starved_readers);
        if (in && starved) sleepers.starved_readers.fetch_sub(1);
        sleepers.readers.fetch_sub(1);
        if (in) return;
    }
}

// The writer's way to the mark: set it while it is clear, or be handed it
// after a sleep behind another writer.
[[gnu::noinline]] void wait_for_mark(LockWord &word, Sleepers &sleepers, dll_obj &obj) noexcept {
    const uint32_t since = now_us();
    bool starved = false;
    do {
        if (wait_once(word, sleepers.writers, Queue::Writers, marked) && take_handover(sleepers, obj)) break;
        count_if_starved(starved, since, sleepers.starved_writers);
    } while (!word.try_mark_writer());
    if (starved) sleepers.starved_writers.fetch_sub(1);
}

// How many CPUs a release shares with a crowd: kCrowd threads or more
// asleep behind it (readers and writers together) for every CPU it may run
// on; 0 where there is no crowd. With a crowd the threads outnumber the
// CPUs, and a thread woken without the lock goes to the back of the CPU's
// queue, behind threads that run whole time slices with the lock free for
// them each time they try it: it waits for the CPU, tens of milliseconds
// with a few dozen threads per CPU, as long as with no lock at all. So a
// crowded release wakes only threads it lets in or hands the mark to, and
// those that stay asleep keep the others from running on with the lock.
uint32_t crowded_cpus(const Sleepers &sleepers) noexcept {
    const uint32_t asleep = sleepers.readers.load() + sleepers.writers.load();
    if (asleep < kCrowd) return 0;
    const uint32_t cpus = allowed_cpus(asleep / kCrowd + 1);
    return asleep >= kCrowd * cpus ? cpus : 0;
}

// Whether the readers asleep in the slot have not been let in or woken for
// kReadersLetInAfterUs.
bool readers_kept_waiting(const Sleepers &sleepers) noexcept {
    return elapsed_us(sleepers.readers_let_in_at.load()) >= kReadersLetInAfterUs;
}

// Whether a release lets the readers asleep behind it in at once (the
// grant): once one of them has waited out the bound; when a crowd of them
// sleeps and no writer does; and on crowded CPUs, where the releasing
// thread has a CPU and would otherwise take the lock again ahead of every
// thread it woke, when no writer sleeps, or the readers have been kept
// waiting a while (the writers asleep there are handed the mark one after
// the other). A handful of readers behind a writer, or readers behind
// writers, race for the lock instead: they get the CPU soon enough, and
// writers go first as they come, as with a writer-preferring lock.
bool readers_go_first(const Sleepers &sleepers, uint32_t crowd_cpus) noexcept {
    const uint32_t readers = sleepers.readers.load();
    if (readers == 0) return false;
    if (sleepers.starved_readers.load() != 0) return true;
    const bool no_writer_asleep = sleepers.writers.load() == 0;
    if (crowd_cpus != 0) return no_writer_asleep || readers_kept_waiting(sleepers);
    return readers >= kCrowd && no_writer_asleep;
}

// Whether a release hands the mark to a writer asleep behind it: once one
// has waited out the bound, and always on a crowded CPU, beside any
// readers it let in.
bool hand_to_writer(const Sleepers &sleepers, uint32_t crowd_cpus) noexcept {
    if (sleepers.writers.load() == 0) return false;
    return crowd_cpus != 0 || sleepers.starved_writers.load() != 0;
}

// Takes obj's mark if a readers' turn left it to the last reader out.
bool take_readers_turn(Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *left = &obj;
    return sleepers.readers_turn.load() == &obj && sleepers.readers_turn.compare_exchange_strong(left, nullptr);
}

enum class Turn {
    Taken,    // readers went in, and the mark is left to the last of them
    Over,     // readers went in and have left again: the mark is the caller's
    Nobody,   // nobody went in: the mark is the caller's
    Beside,   // readers went in, but the slot holds another record's turn: the caller clears the mark
};

// Leaves obj's mark, still set, in T for the last reader inside to take,
// after a grant: Taken if it will, Over if they have all left already and
// the mark is the caller's again, Beside if T holds another record's turn.
Turn leave_mark_to_readers(LockWord &word, Sleepers &sleepers, const dll_obj &obj) noexcept {
    const dll_obj *none = nullptr;
    if (!sleepers.readers_turn.compare_exchange_strong(none, &obj)) return Turn::Beside;
    if (readers_inside(word.counts())) return Turn::Taken;
    const dll_obj *left = &obj;
    return sleepers.readers_turn.compare_exchange_strong(left, nullptr) ? Turn::Over : Turn::Taken;
}

// A readers' turn: the readers asleep longest, kReadersPerTurn at most, go
// in (the grant), and the mark, still set, is left in the slot for the last
// of them to take on its way out (take_readers_turn) and choose who goes
// next. If they have all left before it is left there, it is taken back.
// The holder stays counted in taking until then, so that no grant, and so
// no later turn of obj's, opens meanwhile: once the last reader has taken
// the mark, passed it on and it has come round to a turn again, T would
// name obj again, and the holder's take-back would take that turn's mark.
Turn give_readers_a_turn(LockWord &word, Sleepers &sleepers, const dll_obj &obj) noexcept {
    sleepers.taking.fetch_add(1);
    Turn turn = Turn::Nobody;
    if (counted_grant(word, sleepers, obj, kReadersPerTurn) != 0) turn = leave_mark_to_readers(word, sleepers, obj);
    sleepers.taking.fetch_sub(1);
    return turn;
}

// Whether the mark the caller took from T is its own to pass on: no reader
// is inside. A reader whose way out began before the turn did (the turn's
// writer went in without waiting for it to look at T) can find the mark
// there while the turn's readers are still inside: it leaves the mark to
// them again, counted in taking as the turn's holder is, and has it only if
// they have all left meanwhile.
bool turn_is_over(LockWord &word, Sleepers &sleepers, const dll_obj &obj) noexcept {
    if (!readers_inside(word.counts())) return true;
    sleepers.taking.fetch_add(1);
    const Turn turn = leave_mark_to_readers(word, sleepers, obj);
    sleepers.taking.fetch_sub(1);
    if (turn == Turn::Beside) clear_mark(word, sleepers);
    return turn == Turn::Over;
}

// Who goes next where the crowd shares one CPU: writers and readers take
// turns, a writer (handed the mark) after each readers' turn, and a
// readers' turn after each writer, or whichever side alone sleeps. Every
// thread woken then goes in, the threads woken together are few, and
// the rest stay asleep, so that the threads that need the CPU at once stay
// few and every one of them, a thread that never takes the lock included,
// soon gets it. The mark is cleared only once neither side can be given a
// turn.
[[gnu::noinline]] void take_turns(LockWord &word, Sleepers &sleepers, dll_obj &obj, bool readers_went_last) noexcept {
    bool writers_tried = false;
    bool readers_tried = false;
    for (;;) {
        const bool writers_wait = !writers_tried && sleepers.writers.load() != 0;
        const bool readers_wait = !readers_tried && sleepers.readers.load() != 0;
        if (writers_wait && (readers_went_last || !readers_wait)) {
            if (offer_to_queued_writer(word, sleepers, obj)) return;
            writers_tried = true;
        } else if (readers_wait) {
            switch (give_readers_a_turn(word, sleepers, obj)) {
                case Turn::Taken: return;
                case Turn::Over: readers_went_last = true; writers_tried = false; break;
                case Turn::Nobody: readers_tried = true; break;
                case Turn::Beside: clear_mark(word, sleepers); return;
            }
        } else {
            clear_mark(word, sleepers);
            return;
        }
    }
}

// The choice at the top of the file, made by the holder of obj's mark with
// no reader inside: a releasing writer, or the last reader out of a
// readers' turn (readers_went_last). Inlined, so that a release with
// nobody asleep stays a leaf call.
[[gnu::always_inline]] inline void pass_mark_on(LockWord &word, Sleepers &sleepers, dll_obj &obj, bool readers_went_last) noexcept {
    const uint32_t crowd_cpus = crowded_cpus(sleepers);
    if (crowd_cpus == 1) {
        take_turns(word, sleepers, obj, readers_went_last);
        return;
    }
    if (readers_go_first(sleepers, crowd_cpus)) grant_sleeping_readers(word, sleepers, obj, LockWord::kMaxReaders);
    if (hand_to_writer(sleepers, crowd_cpus) && offer_to_queued_writer(word, sleepers, obj)) return;
    clear_mark(word, sleepers);
}

// The last reader out of a marked lock: it chooses who goes next if a
// readers' turn left it the mark; else it wakes the writer waiting for the
// readers to leave.
[[gnu::noinline]] void last_reader_out(dll_obj &obj) noexcept {
    Sleepers &sleepers = sleepers_of(obj);
    LockWord word(obj);
    if (take_readers_turn(sleepers, obj)) {
        if (turn_is_over(word, sleepers, obj)) pass_mark_on(word, sleepers, obj, true);
    } else if (sleepers.drain.load() != 0) {
        word.wake_one(Queue::Drain);
    }
}

}  // namespace

extern "C" {

int32_t dll_rlock(dll_obj *obj) noexcept {
    if (!LockWord(*obj).try_add_reader()) wait_behind_writer(*obj);
    return 0;
}

int32_t dll_unrlock(dll_obj *obj) noexcept {
    if (LockWord(*obj).remove_reader()) last_reader_out(*obj);
    return 0;
}

int32_t dll_wlock(dll_obj *obj) noexcept {
    LockWord word(*obj);
    Sleepers &sleepers = sleepers_of(*obj);
    if (!word.try_mark_writer()) wait_for_mark(word, sleepers, *obj);
    if (holds_soon([&word] { return !readers_inside(word.counts()); })) return 0;
    while (readers_inside(word.counts())) wait_once(word, sleepers.drain, Queue::Drain, readers_inside);
    return 0;
}

int32_t dll_unwlock(dll_obj *obj) noexcept {
    LockWord word(*obj);
    pass_mark_on(word, sleepers_of(*obj), *obj, false);
    return 0;
}

}  // extern "C"
