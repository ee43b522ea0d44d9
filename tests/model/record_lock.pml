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
 * The lock word. readers and writer form one word, changed by atomic
 * read-modify-writes and by a grant's store; here it is readers + MARK *
 * writer (at most 3 readers, so the count stays below MARK). The count
 * holds MAXR readers at most (65,535 in the library; NR unless set, so that
 * nobody waits for room); one more waits for one to leave. Threads sleep on
 * the word in four futex queues: R, readers behind a marked writer; X,
 * writers behind a marked writer; D, the marked writer waiting for the
 * readers to leave; F, readers waiting for room. Beside the word, as the
 * library keeps them in the record's slot (nf, process-wide): a count per
 * queue (nr, nx, nd, nf) of the threads that may be asleep in it or about
 * to sleep, two bits wide, which is enough for 3 threads; the hand-over H,
 * the record whose mark is being handed, still set, to a writer that was
 * asleep; the readers' turn T, the record whose mark a readers' turn left,
 * still set, for the last of its readers to take on the way out; the grant
 * G, the record whose readers a release has counted into the word, with
 * the tickets tk they have not taken yet and the count of threads looking
 * at them, taking; and the counts sr and sw of readers and of writers that
 * have waited out the bound.
 *
 * Records sharing a slot. Another record's hand-over, turn or grant only
 * ever makes a compare-and-swap of H, T or G from "none" fail, so the
 * model lets those fail at any time, as another record's would. With
 * -DSHARED one more process plays the other record: its reader, counted in
 * nr while it waits and tries, so that a grant here counts it in k but
 * this record's wake-up never wakes it and it never takes this record's
 * tickets; and its release, which counts itself in taking and opens a
 * grant of its own (G names the other record, open_grant's look at taking
 * included) with one ticket in tk, taken later by its own reader or
 * take-back, which closes it and counts the release out of taking. Its
 * writers count in sw: a chooser here may find sw raised with none of this
 * record's writers past the bound (a choice of the choice's first step).
 *
 * Time. A waiter "waits out the bound" (kStarvedAfterUs) at some try: here
 * a choice it may make after any failed try; from then on it counts in sr
 * or sw until it is in. A crowd on one CPU, where the sleepers take
 * turns, and crowded CPUs are choices the holder of the mark may make
 * whenever nr or nx is not 0 (with -DMANY_CPUS, crowded CPUs only):
 * readers and writers of other records count there too, so any count may
 * be a crowd; so is a crowd of readers (nr >= kCrowd), a choice it may
 * make whenever nr is not 0 and nx is. On crowded CPUs with writers
 * asleep, whether the readers have been kept waiting long enough to be let
 * in (kReadersLetInAfterUs) is a choice too.
 *
 * The protocol, one atomic step per access to shared state, as in the code
 * (a compare-and-swap retried on failure, and a load that only decides
 * whether to try one, are one step: the retry changes nothing):
 * - dll_rlock: while the word is unmarked and has room, count one reader
 *   in. Full: wait once in F; try again. Marked: nr += 1; read the word,
 *   futex-wait in R if marked; if that wait slept and was woken, take a
 *   ticket (below): in; if none, try as above, once; past the bound, sr +=
 *   1 (once); nr -= 1; in: done (sr -= 1 if raised), else go round.
 * - taking tickets (a woken reader one, a release up to its spares): if G
 *   names this record, taking += 1; if G still names it, take as many of
 *   tk as asked for and left (one compare-and-swap); whoever brings tk to
 *   0 moves G from this record to none; taking -= 1.
 * - dll_unrlock: at a count of 0, nothing. Else one atomic decrement; a
 *   reader leaving a full count then wakes all of F if nf is not 0; the
 *   last reader out of a marked word then takes the mark if T names this
 *   record (one compare-and-swap) and chooses (below), readers having gone
 *   last; else it wakes one thread in D if nd is not 0.
 * - dll_wlock: fetch-or the mark; if it was clear the mark is ours. Else
 *   wait once in X; if the wait slept and was woken and H names this
 *   record, take it (one compare-and-swap): the mark is ours. Else, past
 *   the bound, sw += 1 (once); try the mark again. A writer that raised sw
 *   lowers it once it has the mark. Then, while the word shows readers,
 *   wait once in D (the code may first look at the count a while; such
 *   looks only read the word).
 * - dll_unwlock: choose.
 * - The choice, by the holder of the mark with no reader inside, a
 *   releasing writer or the last reader out of a readers' turn. On one CPU
 *   with a crowd, turns: (1) if nx != 0 and (readers went last, or nr ==
 *   0), offer the mark; done if it changed hands, else writers are left
 *   out and on; (2) else if nr != 0, the grant of k readers, any k from 1
 *   to nr (a cap of kReadersPerTurn leaves the others asleep); if it let
 *   nobody in, readers are left out: go to (1); else T from none to this
 *   record (if another record's turn holds the slot, clear the mark:
 *   done); if the word shows readers, done: the last of them takes the
 *   mark; else T back to none: if that fails the last reader took it:
 *   done; else readers went last: go to (1); (3) else clear the mark.
 *   The holder of a readers' turn stays counted in taking from its grant
 *   until it has left the mark in T or taken it back, so that no grant,
 *   and so no later turn of this record, opens meanwhile.
 *   Elsewhere: grant = nr != 0 and (sr != 0, or nx == 0 and (crowded CPUs
 *   or a crowd of readers), or crowded CPUs with the readers kept waiting)
 *   and, if so, the grant of k = nr (at most the count's room); then hand =
 *   nx != 0 and (sw != 0, or crowded CPUs), and if so the offer; if the
 *   mark is still the chooser's, clear it.
 * - The grant: nothing if k is 0; taking += 1; G from none to this record,
 *   then if taking is not 1 (anyone but the chooser) G back to none (no
 *   grant); else the word from (0, 1) to (k, 1), the mark still the
 *   chooser's, and if readers are inside G back to none (no grant);
 *   tk = k; wake up to k of R, which says how many of this record's
 *   readers it woke, n (0 on a kernel without bit masks); if n < k, take
 *   up to k - n tickets back and their counts out of the word, which wakes
 *   F if it left a full count; taking -= 1. It let in k less the tickets
 *   taken back.
 * - The offer: H from none to this record, with a wake-up of one writer in
 *   X; if it woke one, done; else withdraw it (H back to none), and if that
 *   fails a woken writer took it: done; else the mark is the chooser's
 *   (rarely with readers inside: a writer woken otherwise took the offer,
 *   and the mark came round to a new offer with readers granted beside
 *   it, which the withdrawal took).
 * - Clearing the mark: clear it; wake all of R if nr is not 0; wake one in
 *   X if nx is not 0.
 * - One wait: raise the queue's count, read the word, futex-wait with the
 *   word as read if it still blocks the thread, lower the count.
 * Some consecutive steps of one thread are merged into one where no other
 * thread can tell the difference, each said where it is done: a look that
 * decides a step with the step, a count with the wake-up it decides (a
 * later wake-up would only add a spare one), a change of sr or sw with the
 * step before or after it, the steps of taking tickets as said there, the
 * end of each call with its last step. That keeps the searches within
 * minutes.
 *
 * futex(2). A queue is the set of its sleepers, one bit per thread; a
 * futex-wait sleeps only if the word still equals the value read, tested
 * atomically with queueing; a wake-up of one takes any one of the
 * sleepers, and the sleeper returns once its bit is clear. With -DFALLBACK
 * the kernel has no bit masks: the four queues are one, every wake-up
 * wakes every thread asleep on the word and reports that it woke none, so
 * that no hand-over is taken as given (each is withdrawn unless a writer
 * took it) and a grant takes back every ticket not yet taken. With
 * -DSPURIOUS a separate process, the kernel, may wake any sleeper without
 * a futex-wake, as often as it likes, and may stop doing so at any moment.
 * A spurious wake-up is thus never forced on a sleeper: fairness (below)
 * cannot make a thread progress by waking it for nothing.
 *
 * Safety, checked in every reachable state by the monitor below, by
 * assertions in the threads' steps, and by pan's search for invalid end
 * states (a state in which no thread can move):
 * - exclusion: the mark set exactly while it has one holder: a thread that
 *   took it and has not cleared, offered or left it in T, or an offer or a
 *   readers' turn (H and T name the record only while its mark is set and
 *   nobody holds it); a writer handed the mark takes it set and unheld; no
 *   reader inside while a writer is, at most one writer inside (a
 *   releasing writer is out from its grant's store, its offer or its
 *   clearing, whichever comes first; it holds the mark through its grant);
 *   the count equals the readers inside plus the counts a grant put in the
 *   word that no reader has taken a ticket for and no take-back has
 *   removed;
 * - the choice: the mark taken back from T, or kept by the last reader
 *   out, finds the word (0, 1); a grant counts readers in only then, and
 *   otherwise grants nothing;
 * - the grant: a ticket is taken only from this record's open grant, with
 *   a count of this record behind it; a take-back takes only tickets of
 *   the grant its own release opened (opened_by), never another record's
 *   nor a later grant's of this record;
 * - no count left for a reader that never comes: whenever every thread is
 *   outside the lock's calls, the count is 0, no grant of this record is
 *   open, tk is 0 (but another record's) and taking is 0;
 * - the late reader: a reader that begins dll_rlock while another writer
 *   has set the mark and is not in yet never takes a spare ticket: when it
 *   takes one, no more are left than other readers woken and still to
 *   look for one, so it takes one meant for such a reader (a ticket left
 *   after the grant's take-back); and it takes none at all, so never gets
 *   in ahead of that writer, unless it was woken spuriously since it
 *   began, or the wake-ups of a release that cleared the mark were still
 *   under way when it began (with -DFALLBACK: any of that release's
 *   wake-ups). That second exception is needed: the release before that
 *   writer grants, wakes a reader A, clears the mark, and before its
 *   wake-up of R that writer marks the lock and the late reader falls
 *   asleep; the wake-up wakes it, and it takes A's ticket (2 readers and 2
 *   writers);
 * - no lost wake-up: once no change of the word is under way (a clearing
 *   of the mark, until its last wake-up; a reader's
 *   leaving; a take-back), nobody sleeps in R nor in X while the mark is
 *   clear, the marked writer does not sleep in D while no reader is
 *   counted, and no reader sleeps in F while the count has room. Writers
 *   woken one at a time may sleep in X with the mark clear while a writer
 *   they rely on is on its way to take it: a writer that has found the
 *   mark set, has not taken it since and is not asleep;
 * - hand-overs: an offer's wake-up that woke one reached a writer of this
 *   record, which can take the mark; the mark is offered only while a
 *   writer waits out the bound, on crowded CPUs, or on one CPU.
 *
 * The bound a grant gives its readers (-DGRANT_BOUND). When the grant
 * returns, the readers of this record its wake-up woke (k at most) are in,
 * or have a ticket left for them and their counts in the word, but for the
 * tickets that readers woken earlier (by a clearing of the mark, another
 * grant or spuriously) took in their place: tk + stolen >= still to look.
 * No more holds: a reader counted in k and woken earlier may take a
 * ticket, and the take-back, which counts only the readers this wake-up
 * woke, takes the last. Each ticket is otherwise taken by a woken reader
 * of this record, which is then in, or taken back with its count, so that
 * a writer that marks after a grant waits for nobody but readers that are
 * in or have a ticket to take (the count's assertion and the idle one),
 * and a grant ends (grant_ends).
 *
 * Progress, checked as LTL properties under weak fairness on processes
 * (pan -a -f): a process that stays able to move is eventually moved.
 * That is what makes readers leave the lock and writers release it (those
 * steps are always enabled) and a woken thread run. Nothing else is
 * assumed: a sleeper whose wake-up never comes stays asleep, and since the
 * kernel process may always stop instead, fairness never forces a spurious
 * wake-up, nor do endless spurious wake-ups count as progress. Writers may
 * stop so that runs exist in which nobody takes the mark again; readers
 * need not.
 * - writer_gets_in: a writer that took the mark gets the lock;
 * - readers_get_in: readers queued behind a writer all get in after its
 *   release, unless the mark is set again first (not checked at a full
 *   count, where a reader may wait for room for ever while the others come
 *   and go);
 * - writers_get_mark: while writers are queued and the mark is clear, the
 *   mark is set;
 * - handover_ends: an offer of the mark is taken or withdrawn;
 * - grant_ends: a grant of this record is closed: its tickets are all
 *   taken, by woken readers or take-backs;
 * - turn_ends: the mark a readers' turn left in T is taken, by the last
 *   reader out or back by the holder.
 *
 * ABA of G. take_tickets looks at G before and after taking += 1, and
 * open_grant looks at taking after setting G: so no grant opens between a
 * thread's second look and its compare-and-swap of tk. The model has the
 * other record's grant (-DSHARED) to show what each guards against: with
 * one look, or with open_grant not looking at taking, a reader of this
 * record takes the other record's ticket and is in uncounted. Between two
 * grants of this record the tickets are alike: a release's late take-back
 * would take a later grant's tickets, were one opened before it. Two
 * things keep one from opening: the release holds the mark until its
 * take-back is done, so that no other release of this record runs; and
 * it stays counted in taking, so that no grant opens. Either alone is
 * enough; -DBROKEN_TAKEBACK_UNREGISTERED takes both away.
 *
 * Deliberately broken variants, each of which the check must reject:
 *   -DBROKEN_WAKE_ONE_READER   clearing the mark wakes one thread in R, not all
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
 *   -DBROKEN_TICKETS_FIRST     the grant stores tk before the word: a reader
 *                              woken earlier takes a ticket with no count
 *                              behind it, while the writer is still inside
 *   -DBROKEN_WAKE_BEFORE_STORE the grant wakes R before it stores the word
 *                              and tk: the woken readers find no ticket and
 *                              a marked word, and sleep again; the
 *                              clearing's wake-up may come first, and a
 *                              writer that marks after it drains for ever
 *                              for the count granted to a sleeper
 *   -DBROKEN_NO_TAKEBACK       the grant takes no spare tickets back: the
 *                              count of a reader that was only about to
 *                              sleep, or of another record's, stays in the
 *                              word, and a writer drains for ever
 *   -DBROKEN_TAKEBACK_IGNORES_WAKE  the grant takes back k tickets whatever
 *                              its wake-up woke: the readers it woke find
 *                              none (-DGRANT_BOUND, where that holds)
 *   -DBROKEN_TAKEBACK_UNREGISTERED  the release is counted in taking only
 *                              inside its take-back, as a reader is, and
 *                              clears the mark before it (alone, no fault:
 *                              the mark held keeps any other grant of the
 *                              record from opening): a later grant of the
 *                              record opens, and the take-back takes its
 *                              tickets
 *   -DBROKEN_CLEAR_BEFORE_TAKEBACK  the grant clears the mark at its store,
 *                              before its wake-up and take-back, as it
 *                              did before (the take-back then wakes D): a
 *                              writer marks while spare tickets are left,
 *                              and a reader after it, woken spuriously,
 *                              takes one (with -DSHARED and -DSPURIOUS)
 *   -DBROKEN_GIVE_UP_KEEPS_GRANT  open_grant, finding another thread
 *                              counted in taking, gives up without putting
 *                              G back: the grant never closes (with
 *                              -DSHARED, whose release is counted there)
 *   -DBROKEN_UNSLEPT_TICKET    a reader takes a ticket after any return from
 *                              its wait, also one that did not sleep: one
 *                              that counted itself in nr after the release
 *                              read it takes the ticket of a reader the
 *                              grant woke (-DGRANT_BOUND, 2 + 1)
 *   -DBROKEN_ONE_LOOK          take_tickets looks at G only before taking
 *                              += 1: another record's grant opens between,
 *                              and its ticket is taken (with -DSHARED)
 *   -DBROKEN_OPEN_IGNORES_TAKING  open_grant does not look at taking: another
 *                              record's grant opens while a reader of this
 *                              record is between its look at G and its
 *                              take, which takes its ticket (with -DSHARED)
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
 *   -DBROKEN_TURN_NOT_TAKEN_BACK  the holder leaves the mark in T and is done,
 *                              without looking at the word: if the turn's
 *                              readers have all left, nobody takes it
 *   -DBROKEN_TURN_LOOK_FIRST   the holder looks at the word before it leaves
 *                              the mark in T: the last reader may leave in
 *                              between and find none there, and nobody
 *                              takes it
 *   -DBROKEN_TURN_NOT_TAKEN    the last reader out never takes the mark from T
 *   -DBROKEN_TURN_STORED_BACK  the holder takes the mark back from T with a
 *                              store, not a compare-and-swap: the last reader
 *                              out may have taken it too, and both hold it
 *   -DBROKEN_TURN_UNCOUNTED    the holder of a readers' turn is counted in
 *                              taking only through its grant: the last
 *                              reader takes the mark from T, it comes
 *                              round to a later turn of this record, and
 *                              the holder's take-back takes that turn's
 *                              mark, with a reader inside
 *   -DBROKEN_TURN_TAKEN_UNLOOKED  the last reader out that takes the mark
 *                              from T holds it without looking at the word:
 *                              a reader whose way out began before the turn
 *                              takes it while the turn's readers are inside
 *   -DBROKEN_GRANT_STORED      the grant stores the word without looking at it,
 *                              as it did before turns: a withdrawal takes a
 *                              later offer's mark with readers inside, and
 *                              a readers' turn then counts over them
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

/* Alone, a take-back left out of taking is no fault while the mark stays
 * set until it is done (see the variants). */
#if defined(BROKEN_TAKEBACK_UNREGISTERED) && !defined(BROKEN_CLEAR_BEFORE_TAKEBACK)
#define BROKEN_CLEAR_BEFORE_TAKEBACK
#endif

#define MARK 8
#define MARKED ((word & MARK) != 0)
#define READERS (word & (MARK - 1))
#define BIT (1 << _pid)

/* What H, T and G name: no record, this one, another one. */
#define NONE 0
#define MINE 1
#define OTHER 2

/* Sleeper counts two bits wide: a count of 4 reads 0. */
#define COUNT_MASK 3
#define UP(count) count = (count + 1) & COUNT_MASK
#ifdef BROKEN_COUNTS_NEVER_LOWERED
#define DOWN(count) skip
#else
#define DOWN(count) count = (count + COUNT_MASK) & COUNT_MASK
#endif

/* The lock word; the slot. */
byte word;
byte nr, nx, nd, nf;
byte sr, sw;
byte handover, turn, granted_to, tickets, taking;

#ifdef BROKEN_SW_NEVER_LOWERED
#define SW_DOWN skip
#else
#define SW_DOWN sw--
#endif

/* The futex queues: the threads asleep in each, one bit per thread. */
byte queue_r, queue_x, queue_d, queue_f;
byte picked;  /* within one step only: the sleeper a wake-up of one takes */

/* Observers only, changed in the same steps as the lock's own state: who
 * is inside; how many writers took the mark and are not in yet; how many
 * writers hold the mark (took it and have not cleared or offered it); the
 * readers that found the mark set and are not in yet, and the writers that
 * found it set and have not taken it yet (one bit per thread); how many
 * changes of the word are under way, between the change and its last
 * wake-up; the counts a grant put in the word that no reader has taken a
 * ticket for and no take-back has removed; the threads inside a call of
 * the lock; the releases between their clearing of the mark and their
 * wake-up of R; the readers that began dll_rlock while a writer had set the
 * mark and was not in yet (after_mark), those of them that began with no
 * such wake-up under way (late), and those woken spuriously since they
 * began; the readers woken from R that have not yet looked for a ticket
 * (r_woke), and those of them a grant's wake-up woke (grant_woken); the
 * writers past the bound; the writer whose release opened the grant of
 * this record that is open (opened_by). */
byte readers_in, writers_in, draining, mark_holders;
byte queued_r, queued_x;
byte settling, unclaimed, busy, wakes_due;
byte late, after_mark, spurious, r_woke, grant_woken;
byte starved_w, opened_by;
#ifdef GRANT_BOUND
byte stolen;
#endif

#ifdef SHARED
bool other_reader;  /* the other record's reader, counted in nr */
byte other_step;    /* where the other record's release is in its grant */
#define OTHER_TAKING (other_step != 0 -> 1 : 0)
#else
#define OTHER_TAKING 0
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

/* Wakes one of the sleepers in R, any of them, and does then with it in
 * picked. */
#define WAKE_READER(then) PICK(queue_r); queue_r = queue_r & ~picked; r_woke = r_woke | picked; then; picked = 0

/* The wake-ups on the word, each within one step. Without bit masks every
 * one wakes every thread asleep on the word and says it woke none. */
#ifdef FALLBACK
# ifdef BROKEN_FALLBACK_WAKE_ONE
#define WAKE_WORD \
    picked = queue_r | queue_x | queue_d | queue_f; PICK(picked); \
    r_woke = r_woke | (queue_r & picked); queue_r = queue_r & ~picked; queue_x = queue_x & ~picked; \
    queue_d = queue_d & ~picked; queue_f = queue_f & ~picked; picked = 0
# else
#define WAKE_WORD r_woke = r_woke | queue_r; queue_r = 0; queue_x = 0; queue_d = 0; queue_f = 0
# endif
#define WAKE_R_ALL WAKE_WORD
#define WAKE_R_ONE WAKE_WORD
#define WAKE_D_ONE WAKE_WORD
#define WAKE_F_ALL WAKE_WORD
#define WAKE_X_ONE WAKE_WORD; woke = false
#define GRANT_WAKE WAKE_WORD; woken = 0
#else
#define WAKE_R_ALL r_woke = r_woke | queue_r; queue_r = 0
#define WAKE_R_ONE WAKE_READER(skip)
#define WAKE_D_ONE wake_one(queue_d)
#define WAKE_F_ALL queue_f = 0
#define WAKE_X_ONE PICK(queue_x); queue_x = queue_x & ~picked; woke = (picked != 0); picked = 0
/* The grant's wake-up of up to rs readers in R; woken, how many it woke. */
#define GRANT_WAKE \
    do \
    :: woken < rs && queue_r != 0 -> WAKE_READER(GRANT_WOKEN); woken++ \
    :: else -> break \
    od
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

/* The start of dll_rlock, merged with its first step: the reader comes
 * after a mark if a writer has set the mark and is not in yet; it is late
 * if also no wake-up of R by a release that cleared the mark, which could
 * still reach it, is under way. */
#define BEGIN_R \
    if \
    :: (busy & BIT) == 0 -> busy = busy | BIT; \
       if :: draining != 0 -> after_mark = after_mark | BIT :: else fi; \
       if :: draining != 0 && wakes_due == 0 -> late = late | BIT :: else fi \
    :: else \
    fi
#define ENTER word++; readers_in++; queued_r = queued_r & ~BIT; in = true

/* try_add_reader: in if the word is unmarked and has room; false if it is
 * marked; at a full count, waits for room in F and tries again. */
inline try_lock() {
    do
#ifdef BROKEN_SPLIT_ENTRY
    :: (queue_r & BIT) == 0 && !MARKED && READERS < MAXR -> atomic { BEGIN_R; slept = false; ENTER }; break
#else
    :: atomic { (queue_r & BIT) == 0 && !MARKED && READERS < MAXR -> BEGIN_R; slept = false; ENTER }; break
#endif
    :: atomic { (queue_r & BIT) == 0 && MARKED -> BEGIN_R; slept = false; queued_r = queued_r | BIT }; break
#ifdef BROKEN_FULL_WRAPS
    :: atomic { (queue_r & BIT) == 0 && !MARKED && READERS == MAXR -> BEGIN_R; slept = false;
                word = 0; readers_in++; queued_r = queued_r & ~BIT; in = true }; break
#endif
#if MAXR < NR
    :: WAIT_ONCE((queue_r & BIT) == 0 && !MARKED && READERS == MAXR -> BEGIN_R, nf, is_full, queue_f, slept = false)
#endif
    od
}

/* The bound a grant gives the readers its wake-up woke (GRANT_BOUND):
 * grant_woken, those of them that have not looked for a ticket yet;
 * stolen, how many tickets of the grant other readers took that were
 * woken earlier (a taker that was not woken at all does not count).
 * Checked when the grant returns (GRANT_KEPT). A reader's look for a
 * ticket ends its wake-up (r_woke). */
#define POP3(bits) (((bits) & 1) + (((bits) >> 1) & 1) + (((bits) >> 2) & 1))
#define MIN(a, b) ((a) < (b) -> (a) : (b))
#ifdef GRANT_BOUND
#define NO_TICKET r_woke = r_woke & ~BIT; grant_woken = grant_woken & ~BIT
#define GRANT_TAKEN \
    if \
    :: (grant_woken & BIT) != 0 -> grant_woken = grant_woken & ~BIT \
    :: (grant_woken & BIT) == 0 && (r_woke & BIT) != 0 -> stolen++ \
    :: else \
    fi
#define GRANT_WOKEN grant_woken = grant_woken | picked
#define GRANT_OPENED grant_woken = 0; stolen = 0
#define GRANT_KEPT \
    assert((granted_to == MINE && opened_by == BIT -> tickets : 0) + stolen >= POP3(grant_woken))
#else
#define NO_TICKET r_woke = r_woke & ~BIT
#define GRANT_TAKEN skip
#define GRANT_WOKEN skip
#define GRANT_OPENED skip
#define GRANT_KEPT skip
#endif

/* A reader's ticket: its count is in the word already, so taking it is
 * getting in. It is taken only from this record's open grant, with a
 * count behind it; and a late reader takes one only after a spurious
 * wake-up, and only one meant for a reader woken and still to look: no
 * more tickets are left than other readers woken and still to look.
 * Whoever takes the last ticket closes the grant. */
#define TICKET_IS_MINE (granted_to == MINE && unclaimed != 0)
#define WOKE_OTHERS POP3(r_woke & ~BIT)
#define NOT_AHEAD_OF_WRITER ((late & BIT) == 0 || (spurious & BIT) != 0)
#define NO_SPARE_TICKET ((after_mark & BIT) == 0 || tickets <= WOKE_OTHERS)
#define TAKE_TICKET \
    assert(TICKET_IS_MINE); assert(NOT_AHEAD_OF_WRITER); assert(NO_SPARE_TICKET); \
    tickets--; readers_in++; unclaimed--; queued_r = queued_r & ~BIT; in = true; GRANT_TAKEN; r_woke = r_woke & ~BIT
#define CLOSE_GRANT if :: granted_to == MINE -> granted_to = NONE; opened_by = 0 :: else fi

/* take_tickets(1), by a reader back from a sleep that slept and was woken
 * (BROKEN_UNSLEPT_TICKET: by every reader back from its wait): a look at
 * G, taking += 1, a second look at G (BROKEN_ONE_LOOK: none), the ticket
 * (a load and compare-and-swap of tk, retried), G closed by the taker of
 * the last ticket, taking -= 1. Merged, as nothing can tell them apart:
 * the return from the sleep, the first look and taking += 1 (a grant
 * that opens between the look and the increment is seen by the second
 * look); the second look and the ticket (while taking is raised no grant
 * opens, and a grant closed between them leaves no ticket); taking -= 1
 * with the step before it (a release's look at taking that comes between
 * would only give up a grant, as a failed open does anyway). With
 * BROKEN_ONE_LOOK and BROKEN_OPEN_IGNORES_TAKING those gaps matter, and
 * each step is its own. */
#ifdef BROKEN_UNSLEPT_TICKET
#define MAY_TAKE true
#else
#define MAY_TAKE slept
#endif
#if defined(BROKEN_ONE_LOOK) || defined(BROKEN_OPEN_IGNORES_TAKING)
#define SPLIT_TAKE
#endif
inline reader_takes_ticket() {
    if
    :: atomic { (queue_r & BIT) == 0 && MAY_TAKE && granted_to != MINE -> slept = false; NO_TICKET }
#ifdef SPLIT_TAKE
    :: atomic { (queue_r & BIT) == 0 && MAY_TAKE && granted_to == MINE -> slept = false };
       atomic { taking++ };
# ifndef BROKEN_ONE_LOOK
       if
       :: atomic { granted_to == MINE -> skip };
# endif
          if
          :: atomic { tickets != 0 -> TAKE_TICKET; last = (tickets == 0) };
             if :: last -> atomic { CLOSE_GRANT; last = false } :: else fi
          :: atomic { tickets == 0 -> skip }
          fi
# ifndef BROKEN_ONE_LOOK
       :: atomic { granted_to != MINE -> skip }
       fi;
# endif
       atomic { taking--; if :: !in -> NO_TICKET :: else fi }
#else
    :: atomic { (queue_r & BIT) == 0 && MAY_TAKE && granted_to == MINE -> slept = false; taking++ };
       if
       :: atomic { granted_to == MINE && tickets > 1 -> TAKE_TICKET; taking-- }
       :: atomic { granted_to == MINE && tickets == 1 -> TAKE_TICKET };
          atomic { CLOSE_GRANT; taking-- }
       :: atomic { !(granted_to == MINE && tickets != 0) -> taking--; NO_TICKET }
       fi
#endif
    :: atomic { (queue_r & BIT) == 0 && !MAY_TAKE -> skip }
    fi
}

/* The reader past the bound: a choice after a failed try; once past, it
 * counts in sr until it is in. Merged with lowering nr: sr is read only by
 * releases, and none runs while this reader is in. */
#define READER_BOUND \
    if :: !in && !starved -> if :: starved = true; sr++ :: skip fi :: else fi; \
    if :: in && starved -> sr--; starved = false :: else fi

inline rlock() {
    try_lock();
    if
    :: in -> skip
    :: else ->
       do
       :: atomic { UP(nr) };
          seen = word; FUTEX_WAIT(is_marked, queue_r);
          reader_takes_ticket();
          if :: !in -> try_lock() :: else fi;
          atomic { READER_BOUND; DOWN(nr) };
          if :: in -> break :: else fi
       od
    fi;
    in = false
}

/* Each count is read in the step of the wake-up it decides: a later wake
 * could only add a spare wake-up, a spurious one. The reader's call ends
 * with its last step. */
#define END_R busy = busy & ~BIT; late = late & ~BIT; after_mark = after_mark & ~BIT; spurious = spurious & ~BIT

/* The mark left in T for the last reader out, and taken from T, by that
 * reader or back by the holder: held with no reader inside, as the choice
 * needs it (TAKE_TURN), or, by a last reader out that may be stale, taken
 * to be looked at (TURN_TAKEN). */
#define LEAVE_TURN turn = MINE; mark_holders--; rs = 0
#define TURN_TAKEN turn = NONE; mark_holders++
#define TAKE_TURN assert(word == MARK); TURN_TAKEN

/* The last reader out takes the mark if a readers' turn left it in T (the
 * look at T and its compare-and-swap, one step; BROKEN_TURN_NOT_TAKEN:
 * never), and chooses; else it wakes one thread in D if nd is not 0 (the
 * look at T merged with it; BROKEN_NO_DRAIN_WAKE: never). */
#ifdef BROKEN_TURN_NOT_TAKEN
#define TURN_LEFT false
#else
#define TURN_LEFT (was_last && turn == MINE)
#endif
#ifdef BROKEN_NO_DRAIN_WAKE
#define DRAIN_WAKE skip
#else
#define DRAIN_WAKE if :: was_last && nd != 0 -> WAKE_D_ONE :: else fi
#endif

inline unrlock() {
    if
#if MAXR < NR
    :: atomic { READERS != MAXR && word != MARK + 1 -> word--; readers_in--; END_R }
    :: atomic { READERS == MAXR || word == MARK + 1 ->
                was_full = (READERS == MAXR); was_last = (word == MARK + 1); word--; readers_in--; settling++ };
# ifdef BROKEN_FULL_NO_WAKE
       was_full = false;
# else
       atomic { if :: was_full && nf != 0 -> WAKE_F_ALL :: else fi; was_full = false };
# endif
#else
    :: atomic { word != MARK + 1 -> word--; readers_in--; END_R }
    :: atomic { word == MARK + 1 -> was_last = true; word--; readers_in--; settling++ };
#endif
       if
       :: atomic { TURN_LEFT -> TURN_TAKEN; was_last = false; settling--; out = true; went_last = true };
          turn_over();
          if :: over -> assert(word == MARK); over = false; choose() :: else fi
       :: atomic { !TURN_LEFT -> DRAIN_WAKE; was_last = false; settling--; END_R }
       fi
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

/* Taking the mark, by fetch-or or hand-over; a writer that raised sw
 * lowers it in the same step (only releases read sw, and none runs while
 * the mark is this writer's). */
#define TAKE_COMMON \
    mark_holders++; draining++; queued_x = queued_x & ~BIT; \
    if :: starved -> SW_DOWN; starved_w = starved_w & ~BIT; starved = false :: else fi
#define TAKE_MARK TAKE_COMMON
#define TAKE_HANDOVER assert(MARKED && mark_holders == 0); handover = NONE; TAKE_COMMON

/* The writer past the bound: a choice after a wait in X that gave it no
 * hand-over, merged with that step; from then on it counts in sw until it
 * has the mark. */
#define WRITER_BOUND \
    if :: !starved -> if :: starved = true; sw++; starved_w = starved_w | BIT :: skip fi :: else fi

inline wlock() {
    do
#ifdef BROKEN_SPLIT_CLAIM
    :: !MARKED -> atomic { busy = busy | BIT; word = word | MARK; TAKE_MARK }; break
#else
    :: atomic { !MARKED -> busy = busy | BIT; word = word | MARK; TAKE_MARK }; break
#endif
    :: WAIT_ONCE(MARKED -> busy = busy | BIT; queued_x = queued_x | BIT, nx, is_marked, queue_x, skip);
       if
       :: atomic { slept && handover == MINE -> TAKE_HANDOVER; slept = false }; break
       :: atomic { !(slept && handover == MINE) -> slept = false; WRITER_BOUND }
       fi
    od;
    /* the drain: the writer in once no reader is counted; the code may
     * first look at the count a while, which only reads the word */
    do
    :: atomic { word == MARK -> writers_in++; draining--; late = 0; after_mark = 0 }; break
#ifdef BROKEN_WRITER_BACKS_OFF
    :: atomic { word != MARK -> word = word & ~MARK; mark_holders--; draining--; settling++; wakes_due = wakes_due | BIT };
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

/* The writer's writes are done from the moment it stores the grant,
 * offers the mark or clears it, whichever comes first (the last reader
 * out, which chooses too, is out already). */
#define LEAVE if :: !out -> writers_in--; out = true :: else fi

/* A release's wake-up of R is done (wakes_due); without bit masks every
 * wake-up of the word wakes R, so a release's are done at its end. */
#ifdef FALLBACK
#define R_WOKEN skip
#define END_WAKES wakes_due = wakes_due & ~BIT
#else
#define R_WOKEN wakes_due = wakes_due & ~BIT
#define END_WAKES skip
#endif

/* The end of a choice, merged with its last step: the chooser, a writer
 * or the last reader out, is out of the lock's calls, and its locals are
 * reset. */
#define END_CHOICE END_WAKES; END_R; out = false; granted = false; hand = false; go = false; \
    crowded = false; other_sw = false; blocked_offer = false; rs = 0; \
    turns = false; tried_x = false; tried_r = false; went_last = false

/* After the mark is cleared: wakes every reader and one writer that may
 * sleep behind it, and ends the clearing. */
inline wake_queues() {
#ifdef BROKEN_WAKE_ONE_READER
    atomic { if :: nr != 0 -> WAKE_R_ONE :: else fi; R_WOKEN };
#else
    atomic { if :: nr != 0 -> WAKE_R_ALL :: else fi; R_WOKEN };
#endif
#ifdef BROKEN_NO_WRITER_WAKE
    atomic { settling--; END_CHOICE }
#else
    atomic { if :: nx != 0 -> WAKE_X_ONE :: else fi; woke = false; settling--; END_CHOICE }
#endif
}

#define CLEAR word = word & ~MARK; mark_holders--; LEAVE; settling++; wakes_due = wakes_due | BIT

/* clear_mark. BROKEN_SHARED_SLOT_NO_WRITER_WAKE: after an offer that
 * another record's hand-over made fail, no writer is woken. */
inline clear_mark() {
#if defined(BROKEN_COUNT_FIRST)
    atomic { wake_r = (nr != 0) };
    wake_x = (nx != 0);
    atomic { CLEAR };
    atomic { if :: wake_r -> WAKE_R_ALL :: else fi; R_WOKEN };
    atomic { if :: wake_x -> WAKE_X_ONE :: else fi; woke = false; wake_r = false; wake_x = false; settling--; END_CHOICE }
#elif defined(BROKEN_SHARED_SLOT_NO_WRITER_WAKE)
    atomic { CLEAR };
    atomic { if :: nr != 0 -> WAKE_R_ALL :: else fi; R_WOKEN };
    atomic { if :: nx != 0 && !blocked_offer -> WAKE_X_ONE :: else fi; woke = false; settling--; END_CHOICE }
#else
    atomic { CLEAR };
    wake_queues()
#endif
}

/* How the chooser finds the sleepers, a choice while nr or nx counts one
 * (readers and writers of other records count there too, so any count may
 * be a crowd): a crowd on one CPU (turns), crowded CPUs (crowded), or
 * neither. With -DMANY_CPUS no chooser runs on one CPU only, and none
 * takes turns; nor does BROKEN_CLEAR_BEFORE_TAKEBACK, a grant from before
 * turns. Off one CPU: grant (go) if readers sleep and one is past the
 * bound, or, while no writer sleeps, on crowded CPUs or if they are a
 * crowd (a choice), or on crowded CPUs with writers asleep if the readers
 * have been kept waiting (a choice); hand the mark to a writer (hand, read
 * after the grant) if one sleeps and one is past the bound, or on crowded
 * CPUs. With -DSHARED sw may count a writer of the other record (a choice:
 * other_sw). Off crowded CPUs a release offers the mark only while some
 * writer waits out the bound. */
#if defined(MANY_CPUS) || defined(BROKEN_CLEAR_BEFORE_TAKEBACK)
#define CROWDING if :: nr + nx != 0 -> if :: crowded = true :: skip fi :: else fi
#else
#define CROWDING if :: nr + nx != 0 -> if :: crowded = true :: turns = true :: skip fi :: else fi
#endif
#ifdef BROKEN_UNASKED_HANDOVER
#define HAND (nx != 0)
#elif defined(BROKEN_CLEAR_BEFORE_TAKEBACK)
#define HAND (!granted && nx != 0 && (sw != 0 || other_sw || crowded))
#else
#define HAND (nx != 0 && (sw != 0 || other_sw || crowded))
#endif
#define HAND_AFTER if :: !turns -> hand = HAND :: else fi
#define ASKED (crowded || turns || starved_w != 0 || other_sw)
#ifdef SHARED
#define OTHER_SW if :: other_sw = true :: skip fi
#else
#define OTHER_SW skip
#endif

/* remove_readers(got) of the release's take-back, with its wake-up of F
 * if it left a full count. The mark is the releaser's, so no writer
 * drains meanwhile; BROKEN_CLEAR_BEFORE_TAKEBACK, where it is not, also
 * wakes D if it left readers 0 with the mark set, as that code did. */
inline remove_spare() {
    atomic { assert(got <= unclaimed && got <= READERS);
             was_full = (READERS == MAXR); word = word - got; unclaimed = unclaimed - got;
             was_last = (word == MARK); settling++ };
    atomic { if :: was_full && nf != 0 -> WAKE_F_ALL :: else fi; was_full = false };
#ifdef BROKEN_CLEAR_BEFORE_TAKEBACK
    atomic { if :: was_last && nd != 0 -> WAKE_D_ONE :: else fi; was_last = false; settling-- }
#else
    atomic { was_last = false; settling-- }
#endif
}

/* take_tickets(spare) by the release, merged as a reader's: up to spare
 * tickets at once, only ever of the grant this release opened (opened_by);
 * then their counts out of the word. */
#define OWN_TICKETS assert(granted_to == MINE && opened_by == BIT)
inline take_back(spare) {
    if
#ifdef SPLIT_TAKE
    :: atomic { granted_to == MINE -> skip };
       atomic { taking++ };
# ifndef BROKEN_ONE_LOOK
       if
       :: atomic { granted_to == MINE -> skip };
# endif
          atomic { got = (tickets < spare -> tickets : spare); tickets = tickets - got;
                   if :: got != 0 -> OWN_TICKETS; last = (tickets == 0) :: else fi };
          if :: last -> atomic { CLOSE_GRANT; last = false } :: else fi
# ifndef BROKEN_ONE_LOOK
       :: atomic { granted_to != MINE -> skip }
       fi;
# endif
       atomic { taking-- };
#else
    :: atomic { granted_to == MINE -> taking++ };
       if
       :: atomic { granted_to == MINE && tickets > spare -> OWN_TICKETS; tickets = tickets - spare; got = spare; taking-- }
       :: atomic { granted_to == MINE && tickets != 0 && tickets <= spare -> OWN_TICKETS; got = tickets; tickets = 0 };
          atomic { CLOSE_GRANT; taking-- }
       :: atomic { !(granted_to == MINE && tickets != 0) -> taking-- }
       fi;
#endif
       if :: got != 0 -> remove_spare() :: else fi
    :: atomic { granted_to != MINE -> skip }
    fi
}

/* The grant's store of the word, (rs, 1): the mark stays the releaser's,
 * and its writes are done. BROKEN_CLEAR_BEFORE_TAKEBACK: (rs, 0), the mark
 * cleared, its wake-ups under way. Only setting the set mark can race with
 * it. */
#ifdef BROKEN_CLEAR_BEFORE_TAKEBACK
#define STORE_W \
    assert(word == MARK); word = rs; unclaimed = unclaimed + rs; LEAVE; opened_by = BIT; GRANT_OPENED; \
    mark_holders--; settling++; wakes_due = wakes_due | BIT
#else
#define STORE_W \
    assert(word == MARK); word = rs + MARK; unclaimed = unclaimed + rs; LEAVE; opened_by = BIT; GRANT_OPENED
#endif
#define STORE_TK tickets = rs
/* The grant's compare-and-swap of the word finds no reader inside
 * (BROKEN_GRANT_STORED: a store, which does not look). */
#ifdef BROKEN_GRANT_STORED
#define GRANT_FINDS_NONE true
#else
#define GRANT_FINDS_NONE (word == MARK)
#endif

/* The release counts itself in taking before it opens the grant and until
 * its take-back is done (BROKEN_TAKEBACK_UNREGISTERED: only inside the
 * take-back, as a reader does); open_grant gives up unless it is the only
 * one counted (BROKEN_OPEN_IGNORES_TAKING: whatever taking is). */
#ifdef BROKEN_TAKEBACK_UNREGISTERED
#define REGISTER skip
#define UNREGISTER skip
#define ALONE (taking == 0)
#else
#define REGISTER taking++
#define UNREGISTER taking--
#define ALONE (taking == 1)
#endif
#ifdef BROKEN_OPEN_IGNORES_TAKING
#define OWN_ONLY true
#define OTHER_ALONE true
#else
#define OWN_ONLY ALONE
#define OTHER_ALONE (taking == 1)
#endif
/* A readers' turn keeps its holder counted in taking from its grant until
 * it has left the mark in T or taken it back (BROKEN_TURN_UNCOUNTED: only
 * through the grant), so that no grant, and so no later turn of this
 * record, opens meanwhile: its take-back would take that turn's mark. */
#ifdef BROKEN_TURN_UNCOUNTED
#define STAYS_COUNTED false
#define TURN_UNCOUNT skip
#else
#define STAYS_COUNTED (turns && rs != 0)
#define TURN_UNCOUNT UNREGISTER
#endif

/* open_grant giving up: G back to none (BROKEN_GIVE_UP_KEEPS_GRANT: left). */
#ifdef BROKEN_GIVE_UP_KEEPS_GRANT
#define GIVE_UP skip
#else
#define GIVE_UP granted_to = NONE
#endif

/* grant_sleeping_readers, once when (the choice's look at its locals or
 * the counts) holds: k = nr as read now (at most the count's room; in a
 * readers' turn any k from 1 up to that, as if the turn's cap left the
 * others asleep), nothing if 0; else counted in taking (merged with that
 * load: taking is read only by open_grant, which changes no nr), G from
 * none to this record (another record's grant makes that fail at any
 * time), open_grant's look at taking merged with the store of W (nothing
 * between them would read either), tk, the wake-up of up to k readers in
 * R, the tickets beyond this record's readers woken taken back, and out of
 * taking, merged with the loads of hand_to_writer that follow (hand, off
 * one CPU). rs is then how many readers it let in: k less the tickets
 * taken back, 0 if it opened no grant. */
#define PER_TURN if :: turns -> do :: rs > 1 -> rs-- :: break od :: else fi
inline grant(when) {
    atomic { when -> go = false; granted = false; rs = MIN(nr, MAXR); PER_TURN;
             if :: rs != 0 -> REGISTER :: else -> HAND_AFTER fi };
    if
    :: rs != 0 ->
       if
       :: atomic { granted_to == NONE -> granted_to = MINE };
          if
#ifdef BROKEN_TICKETS_FIRST
          :: atomic { OWN_ONLY -> granted = true; STORE_TK }; atomic { STORE_W }
#elif defined(BROKEN_WAKE_BEFORE_STORE)
          :: atomic { OWN_ONLY -> granted = true; GRANT_WAKE };
             atomic { STORE_W }; atomic { STORE_TK }
#else
          :: atomic { OWN_ONLY && GRANT_FINDS_NONE -> granted = true; STORE_W }; atomic { STORE_TK }
          :: atomic { OWN_ONLY && !GRANT_FINDS_NONE -> granted_to = NONE }  /* readers inside */
#endif
          :: atomic { !OWN_ONLY -> GIVE_UP }
          fi
       :: atomic { granted_to == NONE -> skip }  /* another record's grant holds the slot */
       :: atomic { granted_to != NONE -> skip }
       fi;
       if
       :: granted ->
#if defined(BROKEN_WAKE_BEFORE_STORE)
          atomic { R_WOKEN };
#elif defined(BROKEN_CLEAR_BEFORE_TAKEBACK)
          atomic { GRANT_WAKE };  /* the clearing's wake-ups go on at its end */
#else
          atomic { GRANT_WAKE; R_WOKEN };
#endif
#if defined(BROKEN_NO_TAKEBACK)
          skip
#elif defined(BROKEN_TAKEBACK_IGNORES_WAKE)
          take_back(rs)
#else
          if :: woken < rs -> take_back((rs - woken)) :: else fi
#endif
       :: else
       fi;
       atomic { if :: granted -> GRANT_KEPT; rs = rs - got :: else -> rs = 0 fi; got = 0; woken = 0;
                if :: !STAYS_COUNTED -> UNREGISTER :: else fi; HAND_AFTER }
    :: else
    fi
}

/* On one CPU (turns), whose turn is next: a writer's while a writer that
 * has not been tried sleeps, after readers went last or while no reader
 * that has not been tried does; else a readers' turn while one sleeps. */
#define WRITERS_TURN (!tried_x && nx != 0 && (went_last || tried_r || nr == 0))
#define READERS_TURN (!WRITERS_TURN && !tried_r && nr != 0)
#define TURN_NEXT (turns && READERS_TURN)
#define OFFER_NEXT (turns -> WRITERS_TURN : (!go && hand))

/* The offer: H from none to this record, and a wake-up of one writer in X
 * (BROKEN_OFFER_AFTER_WAKE: the other way round); handed if it woke one
 * (BROKEN_BLIND_HANDOVER: taken as handed). An offer withdrawn, or one
 * that another record's hand-over made fail, leaves the writers tried. */
#define OFFER assert(ASKED); handover = MINE; mark_holders--; LEAVE
#ifdef BROKEN_OFFER_AFTER_WAKE
#define OFFER_FIRST WAKE_X_ONE
#define OFFER_THEN OFFER
#else
#define OFFER_FIRST OFFER
#define OFFER_THEN WAKE_X_ONE
#endif
#ifdef BROKEN_BLIND_HANDOVER
#define HANDED true
#else
#define HANDED woke
#endif
#define WRITERS_TRIED hand = false; tried_x = true


/* Readers went last when a turn ended inside the choice. */
#define READERS_WENT_LAST went_last = true; tried_x = false

/* The last reader out that took the mark from T holds it if no reader is
 * inside (over). Else it is a reader whose way out began before the turn
 * did (the turn's writer went in without waiting for its look at T), and
 * the turn's readers are inside: counted in taking, it leaves the mark in
 * T again, as the holder of a turn does, and holds it only if they have
 * all left before (BROKEN_TURN_TAKEN_UNLOOKED: it holds it without a
 * look). */
inline turn_over() {
#ifdef BROKEN_TURN_TAKEN_UNLOOKED
    over = true
#else
    if
    :: atomic { READERS == 0 -> over = true }
    :: atomic { READERS != 0 -> REGISTER };
       if
       :: atomic { turn == NONE && READERS != 0 -> LEAVE_TURN }; atomic { UNREGISTER; END_CHOICE }
       :: atomic { turn == NONE && READERS == 0 -> LEAVE_TURN };
          if
          :: atomic { turn == MINE -> TAKE_TURN; UNREGISTER; over = true }
          :: atomic { turn != MINE -> UNREGISTER; END_CHOICE }  /* the last reader out took it */
          fi
       :: atomic { UNREGISTER }; clear_mark()  /* another record's turn holds the slot */
       fi
    fi
#endif
}

/* The choice, made by the holder of the mark with no reader inside: a
 * releasing writer, or the last reader out of a readers' turn (went_last).
 * Off one CPU: the grant, the offer, else the mark clears. On one CPU,
 * turns until one is given or neither side can be: a writer's (the
 * offer), else a readers' (the grant, then T from none to this record,
 * merged with the look at the word that follows it: no step of another
 * thread between them changes what either finds), else the mark clears.
 * The look at the locals or counts that picks the next step is merged with
 * that step's first. */
inline choose() {
    atomic {
        CROWDING;
        if
        :: !turns ->
           OTHER_SW;
           if
           :: nr != 0 && (sr != 0 || (crowded && nx == 0)) -> go = true
           :: nr != 0 && sr == 0 && !crowded && nx == 0 -> if :: go = true :: skip fi  /* a crowd, or not */
           :: nr != 0 && sr == 0 && crowded && nx != 0 -> if :: go = true :: skip fi  /* kept waiting, or not */
           :: else
           fi;
           if :: !go -> hand = HAND :: else fi
        :: else
        fi
    };
    do
    :: grant(go)
    :: grant(TURN_NEXT);
       if
       :: atomic { rs == 0 -> tried_r = true }  /* nobody let in */
#if defined(BROKEN_TURN_LOOK_FIRST)
       :: atomic { rs != 0 && READERS == 0 -> rs = 0; TURN_UNCOUNT; READERS_WENT_LAST }
       :: atomic { rs != 0 && READERS != 0 -> skip };
          if
          :: atomic { turn == NONE -> LEAVE_TURN }; atomic { TURN_UNCOUNT; END_CHOICE }; break
          :: atomic { rs = 0; TURN_UNCOUNT }; clear_mark(); break  /* another record's turn holds the slot */
          fi
#elif defined(BROKEN_TURN_NOT_TAKEN_BACK)
       :: atomic { rs != 0 && turn == NONE -> LEAVE_TURN }; atomic { TURN_UNCOUNT; END_CHOICE }; break
       :: atomic { rs != 0 -> rs = 0; TURN_UNCOUNT }; clear_mark(); break  /* another record's turn holds the slot */
#else
       :: atomic { rs != 0 && turn == NONE && READERS != 0 -> LEAVE_TURN }; atomic { TURN_UNCOUNT; END_CHOICE }; break
       :: atomic { rs != 0 && turn == NONE && READERS == 0 -> LEAVE_TURN };
          if
# ifdef BROKEN_TURN_STORED_BACK
          :: atomic { TAKE_TURN; TURN_UNCOUNT; READERS_WENT_LAST }
# else
          :: atomic { turn == MINE -> TAKE_TURN; TURN_UNCOUNT; READERS_WENT_LAST }
          :: atomic { turn != MINE -> TURN_UNCOUNT; END_CHOICE }; break  /* the last reader out took it */
# endif
          fi
       :: atomic { rs != 0 -> rs = 0; TURN_UNCOUNT }; clear_mark(); break  /* another record's turn holds the slot */
#endif
       fi
    :: atomic { OFFER_NEXT && handover == NONE -> OFFER_FIRST };
       atomic { OFFER_THEN };
       if
       :: atomic { HANDED -> woke = false; END_CHOICE }; break
       :: else ->
          if
#ifdef BROKEN_STALE_OFFER
          :: atomic { mark_holders++; WRITERS_TRIED }
#else
          :: atomic { handover == MINE -> handover = NONE; mark_holders++; WRITERS_TRIED }
          :: atomic { handover != MINE -> END_CHOICE }; break  /* a woken writer took it */
#endif
          fi
       fi
    :: atomic { OFFER_NEXT -> blocked_offer = true; WRITERS_TRIED }  /* another record's hand-over holds the slot */
#ifdef BROKEN_CLEAR_BEFORE_TAKEBACK
    :: else -> if :: granted -> wake_queues() :: else -> clear_mark() fi; break  /* the grant cleared it */
#else
    :: else -> clear_mark(); break
#endif
    od
}

/* The locals of a thread that chooses: a writer, and a reader, which may
 * be the last out of a readers' turn (BROKEN_COUNT_FIRST: with the counts
 * its clearing reads first). */
#ifdef BROKEN_COUNT_FIRST
#define COUNTS_READ_FIRST ; bool wake_r, wake_x
#else
#define COUNTS_READ_FIRST
#endif
#define CHOOSER_LOCALS \
    byte rs, woken, got; \
    bool woke, hand, go, granted, out, crowded, other_sw, blocked_offer; \
    bool turns, tried_x, tried_r, went_last COUNTS_READ_FIRST

active [NR] proctype reader() {
    byte seen;
    bool slept, starved, in, was_full, was_last, last, over;
    CHOOSER_LOCALS;
    do
    :: rlock(); unrlock()
    :: unmatched_unrlock()
    od
}

active [NW] proctype writer() {
    byte seen;
    bool slept, starved, last, was_full, was_last;
    CHOOSER_LOCALS;
#ifdef BROKEN_WRITER_BACKS_OFF
    bool backed_off;  /* gave the mark up: dll_wlock starts over */
    do
    :: wlock(); if :: backed_off -> backed_off = false; busy = busy & ~BIT :: else -> choose() fi
    :: break
    od
#else
    do
    :: wlock(); choose()
    :: break
    od
#endif
}

#ifdef SHARED
/* The other record of the slot: its reader counts in nr while it waits
 * and tries (never asleep in this record's R, so never among a wake-up's
 * count); its release counts itself in taking, opens a grant of one
 * ticket as open_grant does, and stays counted until the ticket is taken,
 * by its reader or its take-back (one step), which closes the grant. */
active proctype other_record() {
end:
    do
    :: atomic { !other_reader -> UP(nr); other_reader = true }
    :: atomic { other_reader -> DOWN(nr); other_reader = false }
    :: atomic { other_step == 0 -> taking++; other_step = 1 }
    :: atomic { other_step == 1 && granted_to == NONE -> granted_to = OTHER; other_step = 2 }
    :: atomic { other_step == 1 && granted_to != NONE -> taking--; other_step = 0 }
    :: atomic { other_step == 2 && OTHER_ALONE -> tickets = 1; other_step = 3 }
    :: atomic { other_step == 2 && !OTHER_ALONE -> granted_to = NONE; taking--; other_step = 0 }
    :: atomic { other_step == 3 -> tickets = 0; granted_to = NONE; taking--; other_step = 0 }
    od
}
#endif

#ifdef SPURIOUS
/* Wakes sleepers spuriously, any number of times, until it stops. */
active proctype kernel() {
    do
    :: atomic { queue_r != 0 -> WAKE_READER(spurious = spurious | picked) }
    :: atomic { queue_x != 0 -> wake_one(queue_x) }
    :: atomic { queue_d != 0 -> wake_one(queue_d) }
    :: atomic { queue_f != 0 -> wake_one(queue_f) }
    :: break
    od
}
#endif

#define HANDOVER_HELD (handover != MINE || (MARKED && mark_holders == 0))
#define ONE_MARK_HOLDER (mark_holders + (handover == MINE) + (turn == MINE) == (MARKED -> 1 : 0))
#define EXCLUSIVE (writers_in == 0 || (writers_in == 1 && readers_in == 0))
#define COUNTED (READERS == readers_in + unclaimed)
#define SETTLED (settling == 0)
#define READERS_LEFT_ASLEEP (SETTLED && queue_r != 0 && !MARKED)
#define WRITERS_LEFT_ASLEEP (SETTLED && queue_x != 0 && !MARKED && (queued_x & ~queue_x) == 0)
#define DRAINER_LEFT_ASLEEP (SETTLED && queue_d != 0 && READERS == 0)
#define ROOM_LEFT_ASLEEP (SETTLED && queue_f != 0 && READERS < MAXR)
/* Everyone outside the lock: no count, no ticket, no grant of this record
 * left over. */
#define COUNT_LEFT_OVER (busy == 0 && \
    (READERS != 0 || granted_to == MINE || taking != OTHER_TAKING || (granted_to != OTHER && tickets != 0)))

active proctype monitor() {
end:
    atomic {
        !HANDOVER_HELD || !ONE_MARK_HOLDER || !EXCLUSIVE || !COUNTED || READERS_LEFT_ASLEEP ||
        WRITERS_LEFT_ASLEEP || DRAINER_LEFT_ASLEEP || ROOM_LEFT_ASLEEP || COUNT_LEFT_OVER ->
        assert(HANDOVER_HELD);
        assert(ONE_MARK_HOLDER);
        assert(EXCLUSIVE);
        assert(COUNTED);
        assert(!READERS_LEFT_ASLEEP);
        assert(!WRITERS_LEFT_ASLEEP);
        assert(!DRAINER_LEFT_ASLEEP);
        assert(!ROOM_LEFT_ASLEEP);
        assert(!COUNT_LEFT_OVER)
    }
}

ltl writer_gets_in { [] (draining != 0 -> <> (writers_in != 0)) }
ltl readers_get_in { [] ((queued_r != 0 && !MARKED) -> <> (queued_r == 0 || MARKED)) }
ltl writers_get_mark { [] ((queued_x != 0 && !MARKED) -> <> MARKED) }
ltl handover_ends { [] (handover == MINE -> <> (handover != MINE)) }
ltl grant_ends { [] (granted_to == MINE -> <> (granted_to != MINE)) }
ltl turn_ends { [] (turn == MINE -> <> (turn != MINE)) }
