/*
 * The record lock (src/core/record_lock.cpp) as a Promela model, for spin.
 *
 * NR reader threads and NW writer threads share one record: a reader takes
 * and drops the read side, over and over, and may also call dll_unrlock
 * without holding the lock; a writer takes and drops the write side, and
 * may stop between two of its uses of the lock, as a thread that no longer
 * needs the record does. The search follows every interleaving of their
 * steps, so a bounded number of threads covers any number of uses.
 *
 * The lock word. readers and writer form one word, changed only by atomic
 * read-modify-writes; here it is readers + MARK * writer (the model has at
 * most 3 readers, so the count stays below MARK). The count holds MAXR
 * readers at most (65,535 in the library; NR unless set, so that nobody
 * waits for room); one more waits for one to leave. Threads sleep on the
 * word in four futex queues: R, readers behind a marked writer; X, writers
 * behind a marked writer; D, the marked writer waiting for the readers to
 * leave; F, readers waiting for room. Beside the word, as the library
 * keeps them in the record's slot (nf, process-wide): a count per queue
 * (nr, nx, nd, nf) of the threads that may be asleep in it or about to
 * sleep, two bits wide, which is enough for 3 threads; the hand-over H,
 * the record whose mark is being handed, still set, to a writer that was
 * asleep; handed_to, the record whose writer was handed the mark; the
 * counts sr and sw of readers and of writers that have waited out the
 * bound; the readers' turn T; and turn_changes with held_back, on which
 * writers hold back while a turn lasts.
 *
 * Records sharing a slot. The library keeps all of this but the word in a
 * table shared by several records. Another record's hand-over only ever
 * makes a compare-and-swap of H from "none" fail, so the model lets that
 * one fail at any time, as another record's entry would make it. Another
 * record's turn does more: its writers hold back on the same
 * turn_changes, counted in the same held_back, its readers count in the
 * same nr, and whichever reader brings nr to 0 ends the slot's turn. With
 * -DSHARED two more processes play the other record: one of its readers,
 * counted in nr while it waits and tries, whose release may give the other
 * record the turn (T names it) and whose last decrement ends the slot's
 * turn as the code does; and one of its writers, which holds back while T
 * names the other record, asleep on turn_changes. The other record's
 * writers also count in sw while past the bound, and its handed writers
 * overwrite handed_to: as only releases read sw, and only this record's
 * releases ask handed_to for it, a release here may find sw raised with
 * none of this record's writers past the bound, or may find that it was
 * not handed the mark though it was (both choices of the release's
 * steps). Without -DSHARED, T names this record or none.
 *
 * Time. A waiter "waits out the bound" (kStarvedAfterUs) at some try: here
 * a choice it may make after any failed try; from then on it counts in sr
 * or sw until it is in. A crowd (kCrowd readers asleep) is a choice the
 * release may make whenever nr is not 0: readers of other records count in
 * nr too, so any count may be a crowd. A writer holding back for a readers'
 * turn has a time limit (kReadersTurnUs): a clock per writer may decide at
 * any moment that the limit is up, and the writer then ends the turn
 * itself at its next look, or returns from its sleep (which times out).
 * With -DNO_TURN_LIMIT there is no limit and no clock: a turn ends only
 * when nr falls to 0. The safety search keeps the limit, which only adds
 * steps; the progress properties are checked without it, so that they
 * show that turns end by themselves, except where a configuration says
 * otherwise.
 *
 * The protocol, one atomic step per access to shared state, as in the code
 * (a compare-and-swap retried on failure, and a load that only decides
 * whether to try one, are one step: the retry changes nothing):
 * - dll_rlock: while the word is unmarked and has room, count one reader
 *   in. Full: wait once in F; try again. Marked: nr += 1; wait once in R
 *   (read the word, futex-wait if marked); try again as above, once; past
 *   the bound, sr += 1 (once); nr -= 1, which tells whether it left P, the
 *   turn's pending flag (nr's top bit), alone; if so, nr from P to 0
 *   (compare-and-swap), and if that succeeds, finish the turn with this
 *   record as its ender (below); in: done (sr -= 1 if raised), else go
 *   round.
 * - finishing a turn (by whoever cleared P): if the ender is a reader of
 *   the record T names and nx is not 0, fetch-or the mark, and if it was
 *   clear, offer it (H, compare-and-swap) with a wake-up of one writer in
 *   X; if that offer does not stand, clear the mark as a release does.
 *   Then T = none, bump turn_changes, and wake all of turn_changes if
 *   held_back is not 0. An offer stands if its wake-up woke one, or if its
 *   withdrawal (H back to none) fails: a woken writer took it. The wake-up
 *   of turn_changes stands for no offer: writers of another record may be
 *   asleep there.
 * - dll_unrlock: at a count of 0, nothing. Else one atomic decrement; a
 *   reader leaving a full count then wakes all of F if nf is not 0; the
 *   last reader out of a marked word wakes one thread in D if nd is not 0.
 * - dll_wlock: if T names this record, hold back (below); handed the mark
 *   there, go to the drain. Fetch-or the mark; if it was clear the mark is
 *   ours. Else wait once in X; if the wait slept and was woken and H names
 *   this record, take it (one compare-and-swap): the mark is ours. Else,
 *   past the bound, sw += 1 (once); until then, if T names this record,
 *   hold back, and if handed the mark there it is ours; try the mark again.
 *   A writer that raised sw lowers it once it has the mark. Then, while the
 *   word shows readers, wait once in D (the code may first look at the
 *   count a while; such looks only read the word).
 * - holding back: held_back += 1; then, over and over: read turn_changes;
 *   if T does not name this record, stop; if the time is up, clear P if it
 *   is set (keeping the count) and, if this writer cleared it, finish the
 *   turn with no ender; stop; else sleep on turn_changes as read, until
 *   woken or the time is up; take H if it names this record: handed the
 *   mark, stop. Then held_back -= 1.
 * - dll_unwlock: on a crowded CPU (one CPU, a crowd asleep, or the slot
 *   still crowded since an earlier release: a choice whenever nr or nx is
 *   not 0) or not; if this writer was handed the mark, forget it
 *   (handed_to, compare-and-swap). Readers first: on a
 *   crowded CPU if nr is not 0, else if this writer was handed the mark.
 *   Unless readers first, if nx is not 0 and it is crowded or sw is not
 *   0, offer the mark (H, which another record's hand-over may hold) with
 *   a wake-up of one in X; if it stands, done.
 *   Then, if nr is not 0 and it is a crowd, crowded or sr is not 0, begin
 *   the readers' turn: T from none to this record (compare-and-swap;
 *   failed: no turn), then set P while nr counts a reader, else finish the
 *   turn at once with no ender. Clearing the mark: one atomic step; then
 *   wake all of R if nr is not 0; then wake one thread in X if nx is not 0.
 * - One wait: raise the queue's count, read the word, futex-wait with the
 *   word as read if it still blocks the thread, lower the count.
 * Some consecutive steps of one thread are merged into one where no other
 * thread can tell the difference, each said where it is done: a look that
 * decides a step with the step, a count with the wake-up it decides (a
 * later wake-up would only add a spare one), a change of sr or sw with the
 * step before or after it, the release's first step with the end of
 * dll_wlock. That keeps the searches within minutes.
 *
 * futex(2). A queue is the set of its sleepers, one bit per thread; a
 * futex-wait sleeps only if the word still equals the value read, tested
 * atomically with queueing; a wake-up of one takes any one of the
 * sleepers, and the sleeper returns once its bit is clear. turn_changes is
 * a futex of its own, T in the model, woken whole. With -DFALLBACK the
 * kernel has no bit masks: the four queues on the word are one, every
 * wake-up wakes every thread asleep on its futex and reports that it woke
 * none, so that no hand-over is taken as given: each is withdrawn unless a
 * writer took it. With -DSPURIOUS a separate process, the kernel, may wake
 * any sleeper without a futex-wake, as often as it likes, and may stop
 * doing so at any moment. A spurious wake-up is thus never forced on a
 * sleeper: fairness (below) cannot make a thread progress by waking it for
 * nothing.
 *
 * Safety, checked in every reachable state by the monitor below, by
 * assertions in the threads' steps, and by pan's search for invalid end
 * states (a state in which no thread can move):
 * - exclusion: the mark set exactly while it has one holder: a writer that
 *   took it and has not cleared or offered it, a reader ending a turn that
 *   set it, or an offer (H names the record only while its mark is set and
 *   nobody holds it); a writer handed the mark takes it set and unheld; no
 *   reader inside while a writer is, at most one writer inside; the count
 *   equals the readers inside;
 * - no lost wake-up: once no clearing of the mark, no reader's leaving and
 *   no turn's end is under way, nobody sleeps in R nor in X while the mark
 *   is clear, the marked writer does not sleep in D while no reader is
 *   inside, no reader sleeps in F while the count has room, and no writer
 *   sleeps on turn_changes while T does not name its record. Writers woken
 *   one at a time may sleep in X with the mark clear while a writer they
 *   rely on is on its way to take it: a writer that has found the mark
 *   set, has not taken it since and is not asleep.
 * - turns: an offer's wake-up that woke one reached a writer of this
 *   record, which can take the mark (X holds no other; asserted where an
 *   offer's wake-up is one of turn_changes, which only a broken variant
 *   makes); a release offers
 *   the mark only while a writer waits out the bound, or on a crowded CPU;
 *   and the readers' turn is theirs, which is the bound on a reader's wait
 *   that the protocol gives. From the release that gives the turn until
 *   every reader then waiting behind the mark (counted in nr, not yet
 *   tried since) has tried the lock, the turn does not end, save by its
 *   limit; and for as long as the turn lasts (T names this record and P is
 *   set) the mark is set from clear only by a writer that was already on
 *   its way to it when the turn began: past a look at T that found it off,
 *   and not holding back since (a writer past the bound does not look at
 *   T). Taking the mark ends that pass, and a writer passes only one turn
 *   at a time, so a turn lets each writer thread in at most once before
 *   its readers, and once more for each such writer that hands the mark on
 *   to one asleep in X (handing the mark between writers is not setting
 *   it; the one handed it gives the readers their turn, which in a turn
 *   already on is no new turn, and clears the mark). A writer that held
 *   back for the turn never goes in before those readers have tried. So a
 *   reader past the bound, asleep behind the mark at a release that hands
 *   the mark to no writer and finds T free, tries the lock before any
 *   writer gets in but the ones on their way then; the model does not
 *   claim that it gets in at that release, which those writers, or a count
 *   that is full, can prevent.
 *
 * A hand-over taken after a wait that did not sleep. The code takes H
 * after any return of a held-back writer's wait, and after a wait in X
 * only if it slept and was woken. Either way one compare-and-swap of H to
 * none succeeds, and it moves the mark, still set, to its taker, so that
 * whoever takes it holds the mark alone; a writer woken for it that finds
 * it gone tries the mark and queues again. So a hand-over taken without a
 * sleep is no fault, and the model has no variant for it.
 *
 * Progress, checked as LTL properties under weak fairness on processes
 * (pan -a -f): a process that stays able to move is eventually moved.
 * That is what makes readers leave the lock and writers release it (those
 * steps are always enabled), a woken thread run, and a writer's time run
 * out. Nothing else is assumed: a sleeper whose wake-up never comes stays
 * asleep, and since the kernel process may always stop instead, fairness
 * never forces a spurious wake-up, nor do endless spurious wake-ups count
 * as progress. Writers may stop so that runs exist in which nobody takes
 * the mark again; readers need not.
 * - writer_gets_in: a writer that took the mark gets the lock;
 * - readers_get_in: readers queued behind a writer all get in after its
 *   release, unless the mark is set again first;
 * - writers_get_mark: while writers are queued and the mark is clear, the
 *   mark is set;
 * - readers_turn_ends: a readers' turn ends, without the limit;
 * - handover_ends: an offer of the mark is taken or withdrawn;
 * - held_back_ends: the first writer, holding back, stops holding back.
 *   With the limit it does. Without it, it need not: fairness lets it
 *   sleep through every gap between two turns, or let the other writer
 *   take each hand-over, and at a full count the reader counted in nr can
 *   wait for room for ever while other readers come and go, so that the
 *   turn never ends.
 *
 * Deliberately broken variants, each of which the check must reject:
 *   -DBROKEN_WAKE_ONE_READER   dll_unwlock wakes one thread in R, not all
 *   -DBROKEN_BLIND_WAIT        the futex-wait sleeps without comparing the
 *                              word: a wake-up between the thread's read
 *                              and its sleep is lost
 *   -DBROKEN_COUNT_FIRST       dll_unwlock reads the counts before it clears
 *                              the mark
 *   -DBROKEN_NO_WRITER_WAKE    clearing the mark wakes no thread in X
 *   -DBROKEN_NO_DRAIN_WAKE     the last reader out does not wake D
 *   -DBROKEN_UNCOUNTED_DRAIN   the marked writer sleeps in D without raising nd
 *   -DBROKEN_SPLIT_ENTRY       a reader tests the mark, then counts itself in
 *                              with a separate increment
 *   -DBROKEN_SPLIT_CLAIM       a writer tests the mark, then sets it with a
 *                              separate store
 *   -DBROKEN_WRITER_BACKS_OFF  a marked writer that finds readers inside
 *                              gives the mark up (waking the queues) and
 *                              starts over: safe, but readers coming and
 *                              going keep it out for ever
 *   -DBROKEN_BLIND_HANDOVER    dll_unwlock offers the mark and returns without
 *                              asking whether its wake-up woke a writer
 *   -DBROKEN_OFFER_AFTER_WAKE  dll_unwlock wakes a writer first and offers the
 *                              mark after: the woken one may look too soon
 *   -DBROKEN_STALE_OFFER       dll_unwlock, having woken nobody, clears the mark
 *                              without withdrawing its offer
 *   -DBROKEN_UNASKED_HANDOVER  dll_unwlock hands the mark over whenever writers
 *                              sleep, without sw
 *   -DBROKEN_SW_NEVER_LOWERED  a writer past the bound raises sw and never
 *                              lowers it: every later release with writers
 *                              asleep hands the mark over
 *   -DBROKEN_SHARED_SLOT_NO_WRITER_WAKE  dll_unwlock, finding another record's
 *                              hand-over in the slot, clears the mark but
 *                              wakes no writer
 *   -DBROKEN_TURN_STORE        dll_unwlock stores T, not a compare-and-swap
 *                              from none: another record's turn is
 *                              overwritten, and its writers hold back with
 *                              nobody to wake them (with -DSHARED)
 *   -DBROKEN_EARLY_DECREMENT   a reader lowers nr before its try: the turn
 *                              ends before the last reader woken has tried
 *   -DBROKEN_IGNORE_TURN       a writer never looks at T, and so never holds
 *                              back: it sets the mark during a readers'
 *                              turn it was not on its way to the mark for
 *   -DBROKEN_UNCOUNTED_HOLD_BACK  a writer holds back without raising held_back
 *   -DBROKEN_NO_TURN_CHANGES   the end of a turn does not bump turn_changes: a
 *                              writer that read it before sleeps through
 *                              the end's wake-up
 *   -DBROKEN_TURN_END_UNMARKED  the end of a turn offers the mark without
 *                              setting it
 *   -DBROKEN_TURN_END_BLIND_HANDOVER  the end of a turn, having woken nobody,
 *                              leaves its offer out: nobody takes it
 *   -DBROKEN_TURN_END_NO_WAKE  the end of a turn does not wake turn_changes
 *                              after clearing T
 *   -DBROKEN_TURN_END_NO_WAKE_ON_FAILED_OFFER  the end of a turn whose offer
 *                              found another record's hand-over in the slot
 *                              clears the mark and wakes nobody held back
 *   -DBROKEN_STALE_LAST_DECREMENT  the reader whose decrement brings nr's
 *                              count to 0 ends whatever turn P stands for,
 *                              without the compare-and-swap from P: a
 *                              decrement made before a later turn began
 *                              ends that turn
 *   -DBROKEN_TURN_CLEARED_BEFORE_HANDOVER  the end of a turn clears T before
 *                              its hand-over: another turn of the record
 *                              can begin meanwhile, and the hand-over
 *                              then sets the mark while that turn owes
 *                              its readers their try
 *   -DBROKEN_TURN_END_OFFERS_TO_HELD_BACK  the end of a turn that writers
 *                              hold back for offers the mark, where no
 *                              writer in X takes it, with the wake-up of
 *                              turn_changes: that wake-up can reach a
 *                              writer of another record, still asleep
 *                              there from the end of that record's turn,
 *                              and the offer stands with nobody to take
 *                              it (with -DSHARED)
 *   -DBROKEN_COUNTS_NEVER_LOWERED  the sleeper counts are raised and never
 *                              lowered: a count wraps to 0 (at 4 here, at
 *                              2^32 in the library) and a release skips a
 *                              wake-up that is due
 *   -DBROKEN_UNRLOCK_BORROWS   an unmatched dll_unrlock at a count of 0
 *                              decrements the whole word, borrowing from writer
 *   -DBROKEN_FULL_WRAPS        a reader at a full count counts itself in, and
 *                              the count wraps to 0 (needs MAXR < NR)
 *   -DBROKEN_FULL_NO_WAKE      a reader leaving a full count wakes nobody in F
 *                              (needs MAXR < NR)
 *   -DBROKEN_FALLBACK_WAKE_ONE without bit masks, a wake-up of one wakes one
 *                              thread of the word, of whichever queue, not all
 *                              (with -DFALLBACK)
 */

#ifndef NR
#define NR 2
#endif
#ifndef NW
#define NW 2
#endif
#ifndef MAXR
#define MAXR NR
#endif

#define MARK 8
#define MARKED ((word & MARK) != 0)
#define READERS (word & (MARK - 1))
#define BIT (1 << _pid)
#define FIRST_WRITER (1 << NR)
#define WRITERS (((1 << NW) - 1) << NR)

/* What H, handed_to and T name: no record, this one, another one. */
#define NONE 0
#define MINE 1
#define OTHER 2

/* Sleeper counts two bits wide: a count of 4 reads 0. LAST_DOWN lowers a
 * count and tells whether it was 1, as fetch_sub's result does. */
#define COUNT_MASK 3
#define UP(count) count = (count + 1) & COUNT_MASK
#ifdef BROKEN_COUNTS_NEVER_LOWERED
#define DOWN(count) skip
#define LAST_DOWN(count, last) last = false
#else
#define DOWN(count) count = (count + COUNT_MASK) & COUNT_MASK
#define LAST_DOWN(count, last) last = (count == 1); DOWN(count)
#endif

/* The lock word; the slot. */
byte word;
byte nr, nx, nd, nf, held_back;
byte sr, sw;
byte handover, handed_to, readers_turn;
bool pending;  /* P, nr's top bit */
/* turn_changes, as each writer holding back last read it: a writer's bit
 * is set from its read until turn_changes changes (no value repeats, as
 * none does in 2^32 changes of the library's counter) or its futex-wait
 * has compared it. */
byte turn_unchanged;

#ifdef BROKEN_SW_NEVER_LOWERED
#define SW_DOWN skip
#else
#define SW_DOWN sw--
#endif

/* The turn limit: the writers holding back whose time is up, which their
 * clocks (below) decide. */
#ifdef NO_TURN_LIMIT
#define TIME_UP false
#define FORGET_TIME skip
#else
byte time_up;
#define TIME_UP ((time_up & BIT) != 0)
#define FORGET_TIME time_up = time_up & ~BIT
#endif

/* The futex queues: the threads asleep in each, one bit per thread. T is
 * turn_changes's. */
byte queue_r, queue_x, queue_d, queue_f, queue_t;
byte picked;  /* within one step only: the sleeper a wake-up of one takes */

/* Observers only, changed in the same steps as the lock's own state: who
 * is inside, and how many writers took the mark and are not in yet; how
 * many writers took the mark and have not cleared it or
 * offered it (an offer holds it until it is taken or withdrawn), and how
 * many readers ending a turn set it and have not offered or cleared it;
 * the readers that found the mark set and are not in yet, and the writers
 * that found it set and have not taken it yet (one bit per thread); how
 * many clearings of the mark, leavings and turn ends are under way,
 * between their change and their last wake-up; the writers holding back;
 * the writers on their way to the mark, past a look at T that found it
 * off; the readers counted in nr that have not tried the lock since; while
 * a turn is owed to readers, those of them that were counted when it
 * began, and the writers on their way then; the writers past the bound. */
byte readers_in, writers_in, draining, mark_holders, ender_holds;
byte queued_r, queued_x;
byte settling;
byte holding, unchecked, may_pass;
byte waiting_r, owed;
byte starved_w;

#ifdef SHARED
/* The other record's reader and writer (below). */
#define OTHER_WRITER (1 << (NR + NW))
bool other_reader;
#endif

/* Takes one of the sleepers in queue (any of them) into picked, or none. */
#define PICK(queue) \
    if \
    :: (queue) & 1 -> picked = 1 \
    :: (queue) & 2 -> picked = 2 \
    :: (queue) & 4 -> picked = 4 \
    :: (queue) & 8 -> picked = 8 \
    :: (queue) & 16 -> picked = 16 \
    :: (queue) & 32 -> picked = 32 \
    :: (queue) & 64 -> picked = 64 \
    :: (queue) & 128 -> picked = 128 \
    :: else -> picked = 0 \
    fi

inline wake_one(queue) {
    PICK(queue); queue = queue & ~picked; picked = 0
}

/* The wake-ups on the word, each within one step. Without bit masks every
 * one wakes every thread asleep on the word and WAKE_X_ONE says it woke
 * none; WAKE_T, of turn_changes, wakes all and says whether it woke one,
 * which without bit masks it cannot tell either. */
#ifdef FALLBACK
# ifdef BROKEN_FALLBACK_WAKE_ONE
#define WAKE_WORD \
    picked = queue_r | queue_x | queue_d | queue_f; PICK(picked); \
    queue_r = queue_r & ~picked; queue_x = queue_x & ~picked; \
    queue_d = queue_d & ~picked; queue_f = queue_f & ~picked; picked = 0
# else
#define WAKE_WORD queue_r = 0; queue_x = 0; queue_d = 0; queue_f = 0
# endif
#define WAKE_R_ALL WAKE_WORD
#define WAKE_R_ONE WAKE_WORD
#define WAKE_D_ONE WAKE_WORD
#define WAKE_F_ALL WAKE_WORD
#define WAKE_X_ONE WAKE_WORD; woke = false
#define WAKE_T queue_t = 0; woke = false
#else
#define WAKE_R_ALL queue_r = 0
#define WAKE_R_ONE wake_one(queue_r)
#define WAKE_D_ONE wake_one(queue_d)
#define WAKE_F_ALL queue_f = 0
#define WAKE_X_ONE PICK(queue_x); queue_x = queue_x & ~picked; woke = (picked != 0); picked = 0
#define WAKE_T woke = (queue_t != 0); queue_t = 0
#endif

/* One futex-wait on the word: tests blocked on the word as read (a test of
 * the thread's own copy, merged into the futex-wait's step) and sleeps only
 * if the word is still that. */
#ifdef BROKEN_BLIND_WAIT
#define FUTEX_WAIT(blocked, queue) \
    atomic { if :: blocked(seen) -> queue = queue | BIT; slept = true :: else fi; seen = 0 }
#else
#define FUTEX_WAIT(blocked, queue) \
    atomic { if :: blocked(seen) && word == seen -> queue = queue | BIT; slept = true :: else fi; seen = 0 }
#endif

/* One wait: the look at the word that makes the thread wait, merged with
 * raising the count (nothing that reads the count can tell the two
 * apart: a wake-up in between would find the thread awake), then read the
 * word, futex-wait, and, merged into the return from the sleep (nobody
 * sees the thread in between), lower the count and do then, steps of the
 * thread's own. slept tells, until then forgets it, whether the thread
 * slept and was woken. */
#define WAIT_ONCE(look, count, blocked, queue, then) \
    atomic { look; UP(count) }; seen = word; FUTEX_WAIT(blocked, queue); \
    atomic { (queue & BIT) == 0 -> DOWN(count); then }

#define is_marked(w) (((w) & MARK) != 0)
#define has_readers(w) (((w) & (MARK - 1)) != 0)
#define is_full(w) ((w) == MAXR)

/* After the mark is cleared: wakes every reader and one writer that may
 * sleep behind it, and ends the clearing (or the end of a turn that clears). */
inline wake_queues() {
#ifdef BROKEN_WAKE_ONE_READER
    atomic { if :: nr != 0 -> WAKE_R_ONE :: else fi };
#else
    atomic { if :: nr != 0 -> WAKE_R_ALL :: else fi };
#endif
#ifdef BROKEN_NO_WRITER_WAKE
    settling--
#else
    atomic { if :: nx != 0 -> WAKE_X_ONE :: else fi; woke = false; settling-- }
#endif
}

/* Counting a reader in, and a reader's failed try: either way it has
 * tried, and no longer waits behind the mark for the turn. */
#define TRIED waiting_r = waiting_r & ~BIT; owed = owed & ~BIT
#define ENTER word++; readers_in++; queued_r = queued_r & ~BIT; TRIED; in = true

/* try_add_reader: in if the word is unmarked and has room; false if it is
 * marked; at a full count, waits for room in F and tries again. After a
 * sleep in R it starts with the return from the sleep. */
inline try_lock() {
    do
#ifdef BROKEN_SPLIT_ENTRY
    :: (queue_r & BIT) == 0 && !MARKED && READERS < MAXR -> atomic { slept = false; ENTER }; break
#else
    :: atomic { (queue_r & BIT) == 0 && !MARKED && READERS < MAXR -> slept = false; ENTER }; break
#endif
    :: atomic { (queue_r & BIT) == 0 && MARKED -> slept = false; queued_r = queued_r | BIT; TRIED }; break
#ifdef BROKEN_FULL_WRAPS
    :: atomic { (queue_r & BIT) == 0 && !MARKED && READERS == MAXR -> slept = false;
                word = 0; readers_in++; queued_r = queued_r & ~BIT; TRIED; in = true }; break
#endif
#if MAXR < NR
    :: WAIT_ONCE((queue_r & BIT) == 0 && !MARKED && READERS == MAXR -> skip, nf, is_full, queue_f, slept = false)
#endif
    od
}

/* The turn's pending flag P, nr's top bit, beside nr's count: P is set
 * only in steps on nr, so the two are one word. */
/* A fetch_sub of nr that tells whether it left P alone (returned P + 1).
 * BROKEN_STALE_LAST_DECREMENT: whether it brought the count to 0, P or
 * not. */
#if defined(BROKEN_COUNTS_NEVER_LOWERED)
#define LAST_DOWN_P(last) last = false
#elif defined(BROKEN_STALE_LAST_DECREMENT)
#define LAST_DOWN_P(last) last = (nr == 1); DOWN(nr)
#else
#define LAST_DOWN_P(last) last = (pending && nr == 1); DOWN(nr)
#endif

/* Clearing P ends the turn: from then on it owes no reader its try, and
 * its end is under way until its last wake-up. */
#define TURN_ENDS owed = 0; may_pass = 0; settling++

/* Clearing T and bumping turn_changes, in one step: a writer reads
 * turn_changes before T, so it sees both changes, or the one of
 * turn_changes, which makes its futex-wait return at once. */
#ifdef BROKEN_NO_TURN_CHANGES
#define BUMP skip
#else
#define BUMP turn_unchanged = 0
#endif

/* The mark as the end of a turn holds it: set by its fetch-or, offered,
 * taken back, cleared. */
#ifdef BROKEN_TURN_END_UNMARKED
#define ENDER_SETS_MARK skip
#define ENDER_OFFERS handover = MINE
#define ENDER_TAKES_BACK skip
#define ENDER_KEEPS skip
#else
#define ENDER_SETS_MARK word = word | MARK; ender_holds++
#define ENDER_OFFERS handover = MINE; ender_holds--
#define ENDER_TAKES_BACK ender_holds++
#define ENDER_KEEPS word = word & ~MARK; ender_holds--
#endif

/* offer_to_queued_writer by the end of a turn: H from none to this record
 * (another record's hand-over makes it fail at any time: failed_offer),
 * the wake-up of one writer in X, merged with the thread's own look at what
 * it reported, and, if it woke nobody, H back to none; offered tells
 * whether the offer stands (it woke one, or the withdrawal failed: a
 * woken writer took it). BROKEN_TURN_END_OFFERS_TO_HELD_BACK: an offer
 * whose wake-up is one of all of turn_changes, held to reach only writers
 * of this record, which it must if a wake-up that woke one is to stand
 * for a writer that takes the mark. */
inline ender_offer(to_x) {
    if
    :: atomic { handover == NONE -> ENDER_OFFERS };
       atomic {
           if
           :: to_x -> WAKE_X_ONE
           :: else -> assert((queue_t & ~WRITERS) == 0); WAKE_T
           fi;
           if :: woke -> woke = false; offered = true :: else fi
       };
       if
       :: offered -> skip
#ifdef BROKEN_TURN_END_BLIND_HANDOVER
       :: else -> offered = true
#else
       :: atomic { !offered && handover == MINE -> handover = NONE; ENDER_TAKES_BACK }
       :: atomic { !offered && handover != MINE -> offered = true }
#endif
       fi
    :: atomic { failed_offer = true }  /* another record's hand-over holds the slot */
    fi
}

/* hand_to_queued_writer, by a reader of this record ending its turn: if nx
 * is not 0 and the fetch-or finds the mark clear, the mark is offered to a
 * writer in X; if the offer does not stand it is cleared as a release
 * does. nx is read in the step of the fetch-or: a writer's decrement of nx
 * in between touches nothing else the fetch-or or the offer reads, so the
 * two orders end alike. The mark must not be set here while the turn owes
 * a reader its try. BROKEN_TURN_END_OFFERS_TO_HELD_BACK: the end of a turn
 * that writers hold back for sets the mark also with nx at 0, and offers
 * it to the writers held back, with a wake-up of all of turn_changes,
 * where there is no writer in X or that offer does not stand. */
#ifdef BROKEN_TURN_END_OFFERS_TO_HELD_BACK
#define ENDER_MAY_SET (nx != 0 || held_back != 0)
#else
#define ENDER_MAY_SET (nx != 0)
#endif
inline hand_to_queued_writer() {
    if
    :: atomic { ENDER_MAY_SET && !MARKED -> assert(owed == 0); ENDER_SETS_MARK };
       if
       :: atomic { nx != 0 -> skip }; ender_offer(true)
       :: atomic { nx == 0 -> skip }
       fi;
#ifdef BROKEN_TURN_END_OFFERS_TO_HELD_BACK
       if
       :: !offered && held_back != 0 -> failed_offer = false; ender_offer(false)
       :: else
       fi;
#endif
       if
       :: offered -> offered = false
       :: else ->
          atomic { ENDER_KEEPS };
          atomic { if :: nr != 0 -> WAKE_R_ALL :: else fi };
          atomic { if :: nx != 0 -> WAKE_X_ONE :: else fi; woke = false }
       fi
    :: atomic { !(ENDER_MAY_SET && !MARKED) -> skip }
    fi
}

/* finish_readers_turn(ender), by whoever cleared P (settling raised with
 * it): ender names the reader's record, NONE for a writer at its limit or
 * a release whose turn found nr's count at 0. A reader of the record T
 * names hands the mark to a writer queued in X (another record's
 * hand-over, to its own writers, is not modelled: a compare-and-swap of H
 * that it makes fail is, everywhere). Then T is cleared and turn_changes
 * bumped, in one step (a writer reads turn_changes before T, so it sees
 * both changes, or the one of turn_changes, which makes its futex-wait
 * return at once), then every writer held back is woken.
 * BROKEN_TURN_CLEARED_BEFORE_HANDOVER: T is cleared and turn_changes
 * bumped before the hand-over. */
inline finish(ender) {
#ifdef BROKEN_TURN_CLEARED_BEFORE_HANDOVER
    atomic { ho = (ender == MINE && readers_turn == MINE); readers_turn = NONE; BUMP };
    if :: ho -> hand_to_queued_writer() :: else fi;
    atomic { ho = false };
#else
    if
    :: atomic { ender == MINE && readers_turn == MINE -> skip }; hand_to_queued_writer()
    :: atomic { !(ender == MINE && readers_turn == MINE) -> skip }
    fi;
    atomic { readers_turn = NONE; BUMP };
#endif
#if defined(BROKEN_TURN_END_NO_WAKE)
    atomic { failed_offer = false; settling-- }
#elif defined(BROKEN_TURN_END_NO_WAKE_ON_FAILED_OFFER)
    atomic { if :: held_back != 0 && !failed_offer -> queue_t = 0 :: else fi; failed_offer = false; settling-- }
#else
    atomic { if :: held_back != 0 -> queue_t = 0 :: else fi; failed_offer = false; settling-- }
#endif
}

/* end_turn_after_last_try, by a reader whose decrement left P alone: nr
 * from P to 0 (compare-and-swap); if that succeeds it finishes the turn,
 * which owes no reader its try. BROKEN_STALE_LAST_DECREMENT: the reader
 * that brought the count to 0 clears P, if set, and finishes the turn. */
inline end_after_last_try(ender) {
    if
#ifdef BROKEN_STALE_LAST_DECREMENT
    :: atomic { pending -> assert(owed == 0); pending = false; TURN_ENDS }; finish(ender)
    :: atomic { !pending -> skip }
#else
    :: atomic { pending && nr == 0 -> assert(owed == 0); pending = false; TURN_ENDS }; finish(ender)
    :: atomic { !(pending && nr == 0) -> skip }
#endif
    fi
}

/* end_turn_at_limit: P cleared, if set, whatever nr counts; then the turn
 * finished with no ender. */
inline end_at_limit() {
    if
    :: atomic { pending -> pending = false; TURN_ENDS; unchecked = unchecked | BIT }; finish(NONE)
    :: atomic { !pending -> unchecked = unchecked | BIT; may_pass = may_pass | BIT }
    fi
}

/* begin_readers_turn: T from none to this record (BROKEN_TURN_STORE: a
 * store), the readers then counted and not yet tried owed the turn and the
 * writers on their way allowed to pass it; then P set while nr counts a
 * reader, else the turn finished at once. */
#ifdef BROKEN_TURN_STORE
#define TURN_FREE (readers_turn != MINE)
#else
#define TURN_FREE (readers_turn == NONE)
#endif
inline begin_turn() {
    if
    :: atomic { TURN_FREE -> readers_turn = MINE; owed = waiting_r; may_pass = unchecked };
       if
       :: atomic { nr != 0 -> pending = true }
       :: atomic { nr == 0 -> assert(owed == 0); TURN_ENDS }; finish(NONE)
       fi
    :: atomic { !TURN_FREE -> skip }
    fi
}

/* The reader past the bound: a choice after a failed try; once past, it
 * counts in sr until it is in. Merged with lowering nr: sr is read only by
 * releases, and a release that reads it between the two would only have
 * had a choice the model leaves it anyway (any nr may be a crowd), and
 * none runs while this reader is in. */
#define READER_BOUND \
    if :: !in && !starved -> if :: starved = true; sr++ :: skip fi :: else fi; \
    if :: in && starved -> sr--; starved = false :: else fi

inline rlock() {
    try_lock();
    if
    :: in -> skip
    :: else ->
       do
       :: atomic { UP(nr); waiting_r = waiting_r | BIT };
#ifdef BROKEN_EARLY_DECREMENT
          seen = word; FUTEX_WAIT(is_marked, queue_r);
          atomic { (queue_r & BIT) == 0 -> LAST_DOWN_P(ending) };
          if :: ending -> end_after_last_try(MINE); ending = false :: else fi;
          try_lock();
          atomic { READER_BOUND };
#else
          seen = word; FUTEX_WAIT(is_marked, queue_r);
          try_lock();
          atomic { READER_BOUND; LAST_DOWN_P(ending) };
          if :: ending -> end_after_last_try(MINE); ending = false :: else fi;
#endif
          if :: in -> break :: else fi
       od
    fi;
    in = false
}

/* Each count is read in the step of the wake-up it decides: a later wake
 * could only add a spare wake-up, a spurious one. */
inline unrlock() {
    if
#if MAXR < NR
    :: atomic { READERS != MAXR && word != MARK + 1 -> word--; readers_in-- }
    :: atomic { READERS == MAXR || word == MARK + 1 ->
                was_full = (READERS == MAXR); was_last = (word == MARK + 1); word--; readers_in--; settling++ };
# ifdef BROKEN_FULL_NO_WAKE
       was_full = false;
# else
       atomic { if :: was_full && nf != 0 -> WAKE_F_ALL :: else fi; was_full = false };
# endif
#else
    :: atomic { word != MARK + 1 -> word--; readers_in-- }
    :: atomic { word == MARK + 1 -> was_last = true; word--; readers_in--; settling++ };
#endif
#ifdef BROKEN_NO_DRAIN_WAKE
       atomic { was_last = false; settling-- }
#else
       atomic { if :: was_last && nd != 0 -> WAKE_D_ONE :: else fi; was_last = false; settling-- }
#endif
    fi
}

/* A dll_unrlock with no read side held: at a count of 0 it changes nothing. */
inline unmatched_unrlock() {
#ifdef BROKEN_UNRLOCK_BORROWS
    atomic { READERS == 0 -> word = (word + 2 * MARK - 1) % (2 * MARK) }
#else
    atomic { READERS == 0 -> skip }
#endif
}

/* A writer's look at T: naming this record, it holds back; else it goes
 * on to the mark, and may pass a turn that begins from now on. */
#define TURN_ON unchecked = unchecked & ~BIT; may_pass = may_pass & ~BIT
#define TURN_OFF unchecked = unchecked | BIT

/* Taking the mark, by fetch-or or hand-over; a writer that raised sw
 * lowers it in the same step (only releases read sw, and none runs while
 * the mark is this writer's). Setting a clear mark while a turn is owed is
 * for writers that were on their way when it began. */
#define TAKE_COMMON \
    mark_holders++; draining++; queued_x = queued_x & ~BIT; unchecked = unchecked & ~BIT; may_pass = may_pass & ~BIT; \
    if :: starved -> SW_DOWN; starved_w = starved_w & ~BIT; starved = false :: else fi
#define TAKE_MARK assert(!(readers_turn == MINE && pending) || (may_pass & BIT) != 0); TAKE_COMMON
#define TAKE_HANDOVER \
    assert(MARKED && mark_holders + ender_holds == 0); handover = NONE; handed_to = MINE; TAKE_COMMON

/* Holding back: held_back is raised in the step of the look at T that
 * found it this record's (a turn ending in between reads it either way,
 * finds the writer awake and T off at its next look), and lowered in the
 * step of the look that finds it off, or of the hand-over's take (only a
 * turn's end reads held_back, and none ends while the mark is held). Each
 * time round, the read of turn_changes and the look at T are one step (a
 * turn ending between them changes both: the writer sees T off, or sleeps
 * on a changed turn_changes and returns at once). */
#ifdef BROKEN_UNCOUNTED_HOLD_BACK
#define RAISE_HELD_BACK holding = holding | BIT
#define LOWER_HELD_BACK holding = holding & ~BIT; FORGET_TIME
#else
#define RAISE_HELD_BACK UP(held_back); holding = holding | BIT
#define LOWER_HELD_BACK DOWN(held_back); holding = holding & ~BIT; FORGET_TIME
#endif

/* hold_back_for_readers: handed tells whether the turn's end handed this
 * writer the mark. The writer past its limit ends the turn and wakes
 * turn_changes (held_back counts itself, so it always does), the wake-up
 * merged with reading held_back; from its end of the turn on it is on its
 * way to the mark, and looks at T no more. */
inline hold_back() {
    do
    :: atomic { readers_turn != MINE -> LOWER_HELD_BACK; TURN_OFF }; break
    :: atomic { readers_turn == MINE && TIME_UP -> skip };
       end_at_limit();
       atomic { LOWER_HELD_BACK };
       break
    :: atomic { readers_turn == MINE && !TIME_UP -> turn_unchanged = turn_unchanged | BIT };
       atomic { if :: (turn_unchanged & BIT) != 0 -> queue_t = queue_t | BIT :: else fi;
                turn_unchanged = turn_unchanged & ~BIT };
       /* back from the wait: woken, timed out, or at once; then the take */
       atomic { (queue_t & BIT) == 0 || TIME_UP -> queue_t = queue_t & ~BIT;
                if :: handover == MINE -> LOWER_HELD_BACK; TAKE_HANDOVER; handed = true :: else fi };
       if :: handed -> break :: else fi
    od
}

inline look_at_turn() {
#ifdef BROKEN_IGNORE_TURN
    atomic { TURN_OFF }
#else
    if
    :: atomic { readers_turn == MINE -> TURN_ON; RAISE_HELD_BACK }; hold_back()
    :: atomic { readers_turn != MINE -> TURN_OFF }
    fi
#endif
}

/* The writer past the bound: a choice after a wait in X that gave it no
 * hand-over, merged with that step; from then on it counts in sw until it
 * has the mark, and does not hold back. */
#define WRITER_BOUND \
    if :: !starved -> if :: starved = true; sw++; starved_w = starved_w | BIT :: skip fi :: else fi

/* The release's look at handed_to (was_handed_the_mark), merged into the
 * last step of dll_wlock: the writer holds the lock in between, and only
 * its own release reads handed_to for this record. With -DSHARED another
 * record's handed writer may have overwritten it. */
#ifdef SHARED
#define BEGIN_RELEASE \
    if :: handed_to == MINE -> handed_to = NONE; if :: was_handed = true :: skip fi :: else fi
#else
#define BEGIN_RELEASE \
    if :: handed_to == MINE -> handed_to = NONE; was_handed = true :: else fi
#endif

inline wlock() {
    look_at_turn();
    if
    :: handed -> handed = false
    :: else ->
       do
#ifdef BROKEN_SPLIT_CLAIM
       :: !MARKED -> atomic { word = word | MARK; TAKE_MARK }; break
#else
       :: atomic { !MARKED -> word = word | MARK; TAKE_MARK }; break
#endif
       :: WAIT_ONCE(MARKED -> queued_x = queued_x | BIT, nx, is_marked, queue_x, skip);
          if
          :: atomic { slept && handover == MINE -> TAKE_HANDOVER; slept = false }; break
          :: atomic { !(slept && handover == MINE) -> slept = false; WRITER_BOUND };
             if
             :: starved -> skip
             :: else -> look_at_turn(); if :: handed -> handed = false; break :: else fi
             fi
          fi
       od
    fi;
    do
    :: atomic { word == MARK -> writers_in++; draining--; BEGIN_RELEASE }; break
#ifdef BROKEN_WRITER_BACKS_OFF
    :: atomic { word != MARK -> word = word & ~MARK; mark_holders--; draining--; settling++ };
       wake_queues();
       backed_off = true;
       break
#else
# ifdef BROKEN_UNCOUNTED_DRAIN
    :: word != MARK -> seen = word; FUTEX_WAIT(has_readers, queue_d);
       atomic { (queue_d & BIT) == 0 -> slept = false }
# else
    :: WAIT_ONCE(word != MARK -> skip, nd, has_readers, queue_d, slept = false)
# endif
#endif
    od
}

/* The release's choice of a turn (give_mark_or_turn): nr's count as read
 * for the offer, and sr and the crowded CPU; any count not 0 may be a
 * crowd. */
#define DECIDE_TURN \
    if :: rs != 0 -> decide = true :: !(rs != 0 && (sr != 0 || crowded)) -> decide = false fi
#define CLEAR \
    word = word & ~MARK; mark_holders--; if :: withdrawn -> withdrawn = false :: else -> writers_in-- fi; settling++

/* Gives the readers their turn if so decided, then clears the mark and
 * wakes whoever may sleep behind it. The writer is inside until it clears
 * the mark or offers it; one that withdraws its offer holds the mark
 * again until it clears it, but is not inside: its writes are done. (Its
 * withdrawal may even take back a later offer of the record's mark, made
 * after a writer took its own: the mark then still has one holder, this
 * writer, which clears it.) BROKEN_SHARED_SLOT_NO_WRITER_WAKE: after an
 * offer that another record's hand-over made fail, no writer is woken. */
inline turn_and_clear() {
    atomic { DECIDE_TURN };
#if defined(BROKEN_COUNT_FIRST)
    if :: decide -> begin_turn() :: else fi; decide = false;
    atomic { wake_r = (nr != 0) };
    wake_x = (nx != 0);
    atomic { CLEAR };
    atomic { if :: wake_r -> WAKE_R_ALL :: else fi };
    atomic { if :: wake_x -> WAKE_X_ONE :: else fi; woke = false; wake_r = false; wake_x = false; settling-- }
#else
    if :: decide -> begin_turn() :: else fi; decide = false;
    atomic { CLEAR };
# ifdef BROKEN_SHARED_SLOT_NO_WRITER_WAKE
    atomic { if :: nr != 0 -> WAKE_R_ALL :: else fi };
    atomic { if :: nx != 0 && !blocked_offer -> WAKE_X_ONE :: else fi; woke = false; blocked_offer = false; settling-- }
# else
    wake_queues()
# endif
#endif
}

/* Whether the release hands the mark over (rs: nr's count as read): not
 * readers first (on a crowded CPU, readers first if any sleep; else if
 * this writer was handed the mark), nx not 0, and on a crowded CPU or with
 * sw not 0; in one step with the offer's compare-and-swap, which another
 * record's hand-over makes fail. Off a crowded CPU a release offers the
 * mark only while some writer waits out the bound. */
#define READERS_FIRST (crowded -> rs != 0 : was_handed)
/* on_crowded_cpu: a choice while nr or nx counts a sleeper, whether the
 * CPU is one and the crowd is there, or the slot has stayed crowded since
 * an earlier release; never with nobody counted. */
#define CROWDED_CPU if :: nr + nx != 0 -> if :: crowded = true :: skip fi :: else fi
#ifdef BROKEN_UNASKED_HANDOVER
#define OFFER_COND (!READERS_FIRST && nx != 0)
#else
#define OFFER_COND (!READERS_FIRST && nx != 0 && (crowded || sw != 0 || other_sw))
#endif
#define ASKED (crowded || starved_w != 0 || other_sw)
/* With -DSHARED: whether sw counts a writer of the other record, past the
 * bound (a choice of the release's step; other_sw is false otherwise). */
#ifdef SHARED
#define OTHER_SW if :: other_sw = true :: skip fi
#else
#define OTHER_SW skip
#endif

inline unwlock() {
    atomic {
        CROWDED_CPU;
        OTHER_SW;
        rs = nr;
        if
#ifdef BROKEN_OFFER_AFTER_WAKE
        :: OFFER_COND && handover == NONE -> WAKE_X_ONE; offering = true
#else
        :: OFFER_COND && handover == NONE -> assert(ASKED); handover = MINE; mark_holders--; writers_in--; offering = true
#endif
        :: OFFER_COND -> blocked_offer = true  /* another record's hand-over holds the slot */
        :: !OFFER_COND -> skip
        fi;
        other_sw = false
    };
    if
    :: offering ->
#ifdef BROKEN_OFFER_AFTER_WAKE
       atomic { assert(ASKED); handover = MINE; mark_holders--; writers_in--; offering = false };
#else
       atomic { WAKE_X_ONE; offering = false };
#endif
       if
#ifdef BROKEN_BLIND_HANDOVER
       :: atomic { woke = false }
#else
       :: atomic { woke -> woke = false }
#endif
       :: else ->
#ifdef BROKEN_STALE_OFFER
          atomic { mark_holders++; withdrawn = true };
          turn_and_clear()
#else
          if
          :: atomic { handover == MINE -> handover = NONE; mark_holders++; withdrawn = true };
             turn_and_clear()
          :: atomic { handover != MINE -> skip }
          fi
#endif
       fi
    :: else -> turn_and_clear()
    fi;
    was_handed = false; crowded = false; rs = 0
}

active [NR] proctype reader() {
    byte seen;
    bool slept, starved, in, ending, woke, was_full, was_last;
    bool ho, offered, failed_offer;
    do
    :: rlock(); unrlock()
    :: unmatched_unrlock()
    od
}

active [NW] proctype writer() {
    byte seen;
    bool slept, woke, starved, handed, was_handed, decide, withdrawn;
    bool crowded, other_sw, offering, blocked_offer, ho, offered, failed_offer;
    byte rs;
#ifdef BROKEN_COUNT_FIRST
    bool wake_r, wake_x;
#endif
#ifdef BROKEN_WRITER_BACKS_OFF
    bool backed_off;  /* gave the mark up: dll_wlock starts over */
    do
    :: wlock(); if :: backed_off -> backed_off = false :: else -> unwlock() fi
    :: break
    od
#else
    do
    :: wlock(); unwlock()
    :: break
    od
#endif
}

#ifndef NO_TURN_LIMIT
/* Time passes: a clock per writer, which decides when the time of its
 * writer holding back is up (clock NR + NW + i is writer NR + i's). Under
 * weak fairness it comes for a writer that holds back long enough. */
active [NW] proctype clock() {
end:
    do
    :: atomic { (holding & ~time_up & (1 << (_pid - NW))) != 0 -> time_up = time_up | (1 << (_pid - NW)) }
    od
}
#endif

#ifdef SHARED
/* The other record of the slot. Its reader counts in nr while it waits and
 * tries; its last decrement ends the slot's turn (this record's with the
 * wake-up alone); its release gives the other record the turn when nr is
 * not 0 and T is free. */
active proctype other_record() {
    bool last, ho, offered, failed_offer, woke;
end:
    do
    :: atomic { !other_reader -> UP(nr); other_reader = true }
    :: atomic { other_reader -> other_reader = false; LAST_DOWN_P(last) };
       if :: last -> end_after_last_try(OTHER); last = false :: else fi
    :: atomic { readers_turn == NONE && nr != 0 -> readers_turn = OTHER };
       if
       :: atomic { nr != 0 -> pending = true }
       :: atomic { nr == 0 -> TURN_ENDS }; finish(NONE)
       fi
    od
}

/* A writer of the other record, holding back while T names it: counted in
 * held_back, it sleeps on turn_changes as it read it with T, and at its
 * limit (a choice) clears P, if set, and finishes the turn. Its take of
 * its own record's hand-over is not modelled. */
#define OTHER_SLEEPS ((queue_t & OTHER_WRITER) != 0)
active proctype other_writer() {
    bool ho, offered, failed_offer, woke;
end:
    do
    :: atomic { readers_turn == OTHER -> UP(held_back) };
       do
       :: atomic { readers_turn != OTHER -> DOWN(held_back) }; break
       :: atomic { readers_turn == OTHER -> skip };
          if
          :: atomic { pending -> pending = false; TURN_ENDS }; finish(NONE)
          :: atomic { !pending -> skip }
          fi;
          atomic { DOWN(held_back) };
          break
       :: atomic { readers_turn == OTHER -> turn_unchanged = turn_unchanged | OTHER_WRITER };
          atomic { if :: (turn_unchanged & OTHER_WRITER) != 0 -> queue_t = queue_t | OTHER_WRITER :: else fi;
                   turn_unchanged = turn_unchanged & ~OTHER_WRITER };
          atomic { !OTHER_SLEEPS -> skip }
       od
    od
}
#endif

#ifdef SPURIOUS
/* Wakes sleepers spuriously, any number of times, until it stops. */
active proctype kernel() {
    do
    :: atomic { queue_r != 0 -> wake_one(queue_r) }
    :: atomic { queue_x != 0 -> wake_one(queue_x) }
    :: atomic { queue_d != 0 -> wake_one(queue_d) }
    :: atomic { queue_f != 0 -> wake_one(queue_f) }
    :: atomic { queue_t != 0 -> wake_one(queue_t) }
    :: break
    od
}
#endif

#define HANDOVER_HELD (handover != MINE || (MARKED && mark_holders + ender_holds == 0))
#define ONE_MARK_HOLDER (mark_holders + ender_holds + (handover == MINE) == (MARKED -> 1 : 0))
#define EXCLUSIVE (writers_in == 0 || (writers_in == 1 && readers_in == 0))
#define COUNTED (READERS == readers_in)
#define SETTLED (settling == 0)
#define READERS_LEFT_ASLEEP (SETTLED && queue_r != 0 && !MARKED)
#define WRITERS_LEFT_ASLEEP (SETTLED && queue_x != 0 && !MARKED && (queued_x & ~queue_x) == 0)
#define DRAINER_LEFT_ASLEEP (SETTLED && queue_d != 0 && READERS == 0)
#define ROOM_LEFT_ASLEEP (SETTLED && queue_f != 0 && READERS < MAXR)
#ifdef SHARED
#define HELD_BACK_LEFT_ASLEEP (SETTLED && \
    (((queue_t & WRITERS) != 0 && readers_turn != MINE) || (OTHER_SLEEPS && readers_turn != OTHER)))
#else
#define HELD_BACK_LEFT_ASLEEP (SETTLED && queue_t != 0 && readers_turn != MINE)
#endif

active proctype monitor() {
end:
    atomic {
        !HANDOVER_HELD || !ONE_MARK_HOLDER || !EXCLUSIVE || !COUNTED || READERS_LEFT_ASLEEP ||
        WRITERS_LEFT_ASLEEP || DRAINER_LEFT_ASLEEP || ROOM_LEFT_ASLEEP || HELD_BACK_LEFT_ASLEEP ->
        assert(HANDOVER_HELD);
        assert(ONE_MARK_HOLDER);
        assert(EXCLUSIVE);
        assert(COUNTED);
        assert(!READERS_LEFT_ASLEEP);
        assert(!WRITERS_LEFT_ASLEEP);
        assert(!DRAINER_LEFT_ASLEEP);
        assert(!ROOM_LEFT_ASLEEP);
        assert(!HELD_BACK_LEFT_ASLEEP)
    }
}

ltl writer_gets_in { [] (draining != 0 -> <> (writers_in != 0)) }
ltl readers_get_in { [] ((queued_r != 0 && !MARKED) -> <> (queued_r == 0 || MARKED)) }
ltl writers_get_mark { [] ((queued_x != 0 && !MARKED) -> <> MARKED) }
ltl readers_turn_ends { [] (readers_turn == MINE -> <> (readers_turn != MINE)) }
ltl handover_ends { [] (handover == MINE -> <> (handover != MINE)) }
ltl held_back_ends { [] ((holding & FIRST_WRITER) != 0 -> <> ((holding & FIRST_WRITER) == 0)) }
