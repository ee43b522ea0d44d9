/*
 * The record lock (src/core/record_lock.cpp) as a Promela model, for spin.
 *
 * NR reader threads and NW writer threads share one record: a reader takes
 * and drops the read side, over and over; a writer takes and drops the
 * write side, and may stop between two turns, as a thread that no longer
 * needs the record does. The search follows every interleaving of their
 * steps, so a bounded number of threads covers any number of turns.
 *
 * The lock word. readers and writer form one word, changed only by atomic
 * read-modify-writes; here it is readers + MARK * writer (the model has at
 * most 3 readers, so the count stays below MARK). Threads sleep on the word
 * in three futex queues: R, readers behind a marked writer; X, writers
 * behind a marked writer; D, the marked writer waiting for the readers to
 * leave. Beside the word, one count per queue (nr, nx, nd) of the threads
 * that may be asleep in it or about to sleep, and the hand-over: whether a
 * releasing writer is handing its mark, still set, to a writer it woke.
 * The library keeps these in a table shared by several records, where a
 * collision only adds a spare wake-up or makes a release clear the mark
 * rather than hand it over; the model gives the lock its own, and lets a
 * release find the hand-over taken by another record at any time.
 *
 * The protocol, one atomic step per statement as in the code:
 * - dll_rlock: compare-and-swap readers + 1 while writer is 0 (a retried
 *   compare-and-swap changes nothing, so one step models it). Marked: wait
 *   once in R (below), then try again.
 * - dll_unrlock: one atomic decrement; the last reader out of a marked word
 *   then reads nd and, if it is not 0, wakes one thread in D.
 * - dll_wlock: fetch-or the mark; if it was clear the mark is ours, else
 *   wait once in X; if the wait slept and was woken and the mark is being
 *   handed over, take it (one compare-and-swap), else try again. Then,
 *   while the word shows readers, wait once in D. The code may first look
 *   at the count for a while; such looks only read the word, like the test
 *   that starts each turn here.
 * - dll_unwlock: if nx is not 0, offer the mark (a compare-and-swap of the
 *   hand-over, which may find another record's there) and wake one thread
 *   in X; if that woke one, done. Else withdraw the offer (a compare-and-
 *   swap: if it fails, a woken writer took the mark, done). Then clear the
 *   mark with one atomic step; then read nr and, if it is not 0, wake
 *   everyone in R; then read nx and, if it is not 0, wake one thread in X.
 * - One wait: raise the queue's count, read the word, futex-wait with the
 *   word as read if it still blocks the thread, lower the count. The
 *   futex-wait sleeps only if the word still equals the value read, tested
 *   atomically with queueing; a wake-up clears the sleeper's bit in its
 *   queue, and the sleeper returns once its bit is clear.
 *
 * futex(2), as the kernel implements it: a queue is the set of its
 * sleepers, one bit per thread; a wake-up of one takes any one of them.
 * With -DSPURIOUS, a separate process, the kernel, may wake any sleeper
 * without a futex-wake, as often as it likes, and may stop doing so at any
 * moment. A spurious wake-up is thus never forced on a sleeper: fairness
 * (below) cannot make a thread progress by waking it for nothing.
 *
 * Safety, checked in every reachable state by the monitor below and by
 * pan's search for invalid end states (a state in which no thread can
 * move; a kernel that has stopped leaves nobody to end one):
 * - exclusion: the mark set exactly while one writer holds it (took it and
 *   has not cleared it yet) or it is being handed over; no reader inside
 *   while a writer is, at most one writer inside;
 * - no lost wake-up: once no release is under way, nobody sleeps in R nor
 *   in X while the mark is clear, and the marked writer does not sleep in D
 *   while no reader is inside. Writers woken one at a time may sleep in X
 *   with the mark clear while a writer they rely on is on its way to take
 *   it: a writer that has failed to take the mark and is not asleep.
 * - no hang: no invalid end state (every thread asleep, say).
 *
 * Progress, checked as LTL properties under weak fairness on processes
 * (pan -a -f): a process that stays able to move is eventually moved.
 * That is what makes readers leave the lock and writers release it (those
 * steps are always enabled), and a woken thread run. Nothing else is
 * assumed: a sleeper whose wake-up never comes stays asleep, and since the
 * kernel process may always stop instead, fairness never forces a spurious
 * wake-up, nor do endless spurious wake-ups count as progress. Writers may
 * stop so that runs exist in which nobody takes the mark again; readers
 * need not.
 * - writer_gets_in: a writer that holds the mark gets the lock;
 * - readers_get_in: readers queued behind a writer all get in after its
 *   release, unless a writer takes the mark again first;
 * - writers_get_mark: while writers are queued and the mark is clear, one
 *   of them takes the mark.
 *
 * Deliberately broken variants, each of which the check must reject:
 *   -DBROKEN_WAKE_ONE_READER   dll_unwlock wakes one thread in R, not all
 *   -DBROKEN_BLIND_WAIT        the futex-wait sleeps without comparing the
 *                              word: a wake-up between the thread's read
 *                              and its sleep is lost
 *   -DBROKEN_COUNT_FIRST       dll_unwlock reads the counts before it clears
 *                              the mark
 *   -DBROKEN_NO_WRITER_WAKE    dll_unwlock wakes no thread in X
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
 */

#ifndef NR
#define NR 2
#endif
#ifndef NW
#define NW 2
#endif

#define MARK 8
#define MARKED ((word & MARK) != 0)
#define READERS (word & (MARK - 1))
#define ME (1 << _pid)

/* The lock word, the sleeper counts and the hand-over. */
byte word;
byte nr, nx, nd;
bool offered;

/* The futex queues: the threads asleep in each, one bit per thread. */
byte queue_r, queue_x, queue_d;

/* Observers only, changed in the same steps as the lock's own state: who
 * is inside; how many writers took the mark and have not cleared it or
 * offered it (an offer holds it until it is taken or withdrawn); the
 * readers that found the mark set and are not in yet, and the writers that
 * found it set and have not taken it yet (one bit per thread); how many
 * releases are under way. */
byte readers_in, writers_in, mark_holders;
byte queued_r, queued_x;
byte releasing;

/* Wakes one of the sleepers in queue (any of them), or nobody if it is empty. */
inline wake_one(queue) {
    if
    :: queue & 1 -> queue = queue & ~1
    :: queue & 2 -> queue = queue & ~2
    :: queue & 4 -> queue = queue & ~4
    :: queue & 8 -> queue = queue & ~8
    :: queue & 16 -> queue = queue & ~16
    :: queue & 32 -> queue = queue & ~32
    :: queue & 64 -> queue = queue & ~64
    :: queue & 128 -> queue = queue & ~128
    :: else -> skip
    fi
}

/* One wait in queue, counted in count, while blocked(word) holds. The
 * futex-wait tests blocked on the word as read (a test of the thread's own
 * copy, merged into the futex-wait's step) and sleeps only if the word is
 * still that. Returning from the sleep is merged into the lowering of the
 * count: nobody sees the thread in between. */
#ifdef BROKEN_BLIND_WAIT
#define FUTEX_WAIT(blocked, queue) \
    atomic { if :: blocked(seen) -> queue = queue | ME; slept = true :: else fi; seen = 0 }
#else
#define FUTEX_WAIT(blocked, queue) \
    atomic { if :: blocked(seen) && word == seen -> queue = queue | ME; slept = true :: else fi; seen = 0 }
#endif

/* One wait; slept tells afterwards whether the thread slept and was woken,
 * which only the writer's wait in X asks (and then forgets). */
#define WAIT_ONCE_ASKING(count, blocked, queue) \
    count++; seen = word; FUTEX_WAIT(blocked, queue); \
    atomic { (queue & ME) == 0 -> count-- }
#define WAIT_ONCE(count, blocked, queue) \
    count++; seen = word; FUTEX_WAIT(blocked, queue); \
    atomic { (queue & ME) == 0 -> count--; slept = false }

#define is_marked(w) (((w) & MARK) != 0)
#define has_readers(w) (((w) & (MARK - 1)) != 0)

inline rlock() {
    do
#ifdef BROKEN_SPLIT_ENTRY
    :: !MARKED -> atomic { word++; readers_in++; queued_r = queued_r & ~ME }; break
#else
    :: atomic { !MARKED -> word++; readers_in++; queued_r = queued_r & ~ME }; break
#endif
    :: atomic { MARKED -> queued_r = queued_r | ME };
       WAIT_ONCE(nr, is_marked, queue_r)
    od
}

inline unrlock() {
    if
    :: atomic { word == MARK + 1 -> word--; readers_in--; releasing++ };
#ifndef BROKEN_NO_DRAIN_WAKE
       if
       :: nd != 0 -> atomic { wake_one(queue_d); releasing-- }
       :: atomic { nd == 0 -> releasing-- }
       fi
#else
       releasing--
#endif
    :: atomic { word != MARK + 1 -> word--; readers_in-- }
    fi
}

/* After the mark is cleared: wakes every reader and one writer that may
 * sleep behind it. */
inline wake_queues() {
    if
    :: nr != 0 ->
#ifdef BROKEN_WAKE_ONE_READER
        atomic { wake_one(queue_r) }
#else
        queue_r = 0
#endif
    :: else
    fi;
    if
#ifdef BROKEN_NO_WRITER_WAKE
    :: nx != 0 -> releasing--
#else
    :: nx != 0 -> atomic { wake_one(queue_x); releasing-- }
#endif
    :: atomic { nx == 0 -> releasing-- }
    fi
}

inline wlock() {
retry:
    do
#ifdef BROKEN_SPLIT_CLAIM
    :: !MARKED -> atomic { word = word | MARK; mark_holders++; queued_x = queued_x & ~ME }; break
#else
    :: atomic { !MARKED -> word = word | MARK; mark_holders++; queued_x = queued_x & ~ME }; break
#endif
    :: atomic { MARKED -> queued_x = queued_x | ME };
       WAIT_ONCE_ASKING(nx, is_marked, queue_x);
       if
       :: atomic { slept && offered -> offered = false; mark_holders++; queued_x = queued_x & ~ME; slept = false };
          break
       :: else -> slept = false
       fi
    od;
    do
    :: atomic { word == MARK -> writers_in++ }; break
#ifdef BROKEN_WRITER_BACKS_OFF
    :: atomic { word != MARK -> word = word & ~MARK; mark_holders--; releasing++ };
       wake_queues();
       goto retry
#else
# ifdef BROKEN_UNCOUNTED_DRAIN
    :: word != MARK -> seen = word; FUTEX_WAIT(has_readers, queue_d);
       atomic { (queue_d & ME) == 0 -> slept = false }
# else
    :: word != MARK -> WAIT_ONCE(nd, has_readers, queue_d)
# endif
#endif
    od
}

/* Clears the mark and wakes whoever may sleep behind it. The writer is
 * inside until it clears the mark or offers it; one that withdraws its
 * offer is back inside until it clears the mark. */
inline clear_mark() {
    atomic { word = word & ~MARK; mark_holders--; writers_in-- };
    wake_queues()
}

/* Offers the mark to the writers asleep in X and wakes one of them; done
 * if one woke, else the offer is withdrawn unless it was taken. No offer
 * is ever out while a writer holds the mark, so the offer's
 * compare-and-swap finds it free. */
inline hand_over() {
#ifdef BROKEN_OFFER_AFTER_WAKE
    atomic { woke = (queue_x != 0); wake_one(queue_x) };
    atomic { offered = true; mark_holders--; writers_in-- };
#else
    atomic { !offered -> offered = true; mark_holders--; writers_in-- };
    atomic { woke = (queue_x != 0); wake_one(queue_x) };
#endif
    if
#ifdef BROKEN_BLIND_HANDOVER
    :: atomic { woke = false; releasing-- }
#else
    :: atomic { woke -> woke = false; releasing-- }
#endif
    :: else ->
#ifdef BROKEN_STALE_OFFER
       atomic { mark_holders++; writers_in++ };
       clear_mark()
#else
       if
       :: atomic { offered -> offered = false; mark_holders++; writers_in++ };
          clear_mark()
       :: atomic { !offered -> releasing-- }
       fi
#endif
    fi
}

inline unwlock() {
#ifdef BROKEN_COUNT_FIRST
    atomic { writers_in--; releasing++; wake_r = (nr != 0) };
    wake_x = (nx != 0);
    atomic { word = word & ~MARK; mark_holders-- };
    if
    :: wake_r -> queue_r = 0
    :: else
    fi;
    atomic { if :: wake_x -> wake_one(queue_x) :: else fi; wake_r = false; wake_x = false; releasing-- }
#else
    if
    :: atomic { nx != 0 -> releasing++ };
       if
       :: hand_over()
       :: clear_mark()  /* another record's hand-over holds the slot */
       fi
    :: atomic { nx == 0 -> releasing++ };
       clear_mark()
    fi
#endif
}

active [NR] proctype reader() {
    byte seen;
    bool slept;
    do
    :: rlock(); unrlock()
    od
}

active [NW] proctype writer() {
    byte seen;
    bool slept, woke;
#ifdef BROKEN_COUNT_FIRST
    bool wake_r, wake_x;
#endif
    do
    :: wlock(); unwlock()
    :: break
    od
}

#ifdef SPURIOUS
/* Wakes sleepers spuriously, any number of times, until it stops. */
active proctype kernel() {
    do
    :: atomic { queue_r != 0 -> wake_one(queue_r) }
    :: atomic { queue_x != 0 -> wake_one(queue_x) }
    :: atomic { queue_d != 0 -> wake_one(queue_d) }
    :: break
    od
}
#endif

#define EXCLUSIVE (writers_in == 0 || (writers_in == 1 && readers_in == 0))
#define ONE_MARK_HOLDER (mark_holders + offered == (MARKED -> 1 : 0))
#define SETTLED (releasing == 0)
#define READERS_LEFT_ASLEEP (SETTLED && queue_r != 0 && !MARKED)
#define WRITERS_LEFT_ASLEEP (SETTLED && queue_x != 0 && !MARKED && (queued_x & ~queue_x) == 0)
#define DRAINER_LEFT_ASLEEP (SETTLED && queue_d != 0 && READERS == 0)

active proctype monitor() {
end:
    atomic {
        !ONE_MARK_HOLDER || !EXCLUSIVE || READERS_LEFT_ASLEEP || WRITERS_LEFT_ASLEEP || DRAINER_LEFT_ASLEEP ->
        assert(ONE_MARK_HOLDER);
        assert(EXCLUSIVE);
        assert(!READERS_LEFT_ASLEEP);
        assert(!WRITERS_LEFT_ASLEEP);
        assert(!DRAINER_LEFT_ASLEEP)
    }
}

ltl writer_gets_in { [] (MARKED -> <> (writers_in != 0)) }
ltl readers_get_in { [] ((queued_r != 0 && !MARKED) -> <> (queued_r == 0 || MARKED)) }
ltl writers_get_mark { [] ((queued_x != 0 && !MARKED) -> <> MARKED) }
