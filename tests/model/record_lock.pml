/*
 * The record lock (src/core/record_lock.cpp) as a Promela model, for spin.
 *
 * NR reader threads and NW writer threads cycle forever on one record: a
 * reader takes and drops the read side, a writer the write side. Every
 * reachable interleaving is explored, so a bounded number of threads covers
 * any number of cycles.
 *
 * The protocol: readers and writer form one word, changed only atomically.
 * A reader enters with a compare-and-swap that counts it in only while no
 * writer is marked (a retried compare-and-swap changes nothing, so one
 * atomic step models it), else it queues on writer_gone under the mutex.
 * A reader leaves with one atomic decrement, which also tells it whether it
 * was the last one with a writer marked; then it signals readers_gone
 * holding the mutex. A writer marks itself under the mutex, watches the
 * count for a while without it, and sleeps on readers_gone under the mutex
 * only if the readers are not gone by then.
 *
 * pthread primitives, as POSIX defines them:
 * - the mutex is a flag, taken when free;
 * - a condition variable is the set of threads asleep on it, one bit each.
 *   Waiting releases the mutex and goes to sleep in one step; once woken
 *   the thread takes the mutex again before it returns. Signal wakes one
 *   sleeper (any of them), broadcast wakes all of them. With -DSPURIOUS a
 *   sleeper may also wake up without being signalled.
 *
 * Checked, by the monitor below in every reachable state, and by pan's
 * search for invalid end states (a state from which no thread can move):
 * - exclusion: no reader inside while a writer is, at most one writer;
 * - no lost wake-up: while the mutex is free and no release is under way,
 *   nobody sleeps on writer_gone while writer is 0, nor on readers_gone
 *   while readers is 0 (nobody sleeps while it could go on);
 * - no hang: never is every thread asleep at once (with spurious wake-ups
 *   such a state is not an end state, so pan would not report it).
 *
 * Deliberately broken variants, each of which the check must reject:
 *   -DBROKEN_SIGNAL_RELEASE   dll_unwlock signals writer_gone instead of broadcasting
 *   -DBROKEN_IF_WAIT          the waits test their condition once (if, not while)
 *   -DBROKEN_NO_LAST_SIGNAL   the last reader out does not signal readers_gone
 *   -DBROKEN_UNLOCKED_SIGNAL  the last reader signals without holding the mutex
 *   -DBROKEN_SPLIT_ENTRY      a reader tests the mark, then counts itself in
 *                             with a separate increment
 *   -DBROKEN_STALE_MARK       a leaving reader decides whether to signal from
 *                             the mark as it was before its decrement
 */

#ifndef NR
#define NR 2
#endif
#ifndef NW
#define NW 2
#endif

#define THREADS (NR + NW)
#define EVERY_THREAD ((1 << THREADS) - 1)
#define ME (1 << _pid)

/* The record's lock fields. Counts stay far below the 16-bit limit here. */
bool mtx;
byte readers, writer;
byte readers_gone, writer_gone;  /* sleepers, one bit per thread */

/* Observers only: who is inside, and how many releases are under way. */
byte readers_in, writers_in, releasing;

inline lock() { atomic { !mtx -> mtx = true } }
inline unlock() { mtx = false }

/* pthread_cond_wait: release and sleep at once, then take the mutex again. */
inline cond_wait(cv) {
    atomic { cv = cv | ME; mtx = false };
#ifdef SPURIOUS
    if
    :: atomic { (cv & ME) == 0 && !mtx -> mtx = true }
    :: atomic { (cv & ME) != 0 && !mtx -> cv = cv & ~ME; mtx = true }
    fi
#else
    atomic { (cv & ME) == 0 && !mtx -> mtx = true }
#endif
}

/* pthread_cond_signal: wakes one sleeper, any of them; none if none sleeps. */
inline cond_signal(cv) {
    atomic {
        if
        :: cv & 1 -> cv = cv & ~1
        :: cv & 2 -> cv = cv & ~2
        :: cv & 4 -> cv = cv & ~4
        :: cv & 8 -> cv = cv & ~8
        :: cv & 16 -> cv = cv & ~16
        :: cv & 32 -> cv = cv & ~32
        :: cv & 64 -> cv = cv & ~64
        :: cv & 128 -> cv = cv & ~128
        :: cv == 0 -> skip
        fi
    }
}

inline cond_broadcast(cv) { cv = 0 }

/* MutexGuard::wait_until: sleeps on cv until ready holds. The reader's
 * test is its compare-and-swap, which counts it in as it succeeds: it adds
 * add_readers (1 for the reader, 0 for the writer) in the same step. */
inline wait_until(ready, add_readers, cv) {
#ifdef BROKEN_IF_WAIT
    if
    :: atomic { (ready) -> readers = readers + add_readers }
    :: else -> cond_wait(cv)
    fi
#else
    do
    :: atomic { (ready) -> readers = readers + add_readers }; break
    :: else -> cond_wait(cv)
    od
#endif
}

/* dll_rlock: in at once while no writer is marked, else queue. */
inline rlock() {
    if
#ifdef BROKEN_SPLIT_ENTRY
    :: writer == 0 -> atomic { readers++; readers_in++ }
#else
    :: atomic { writer == 0 -> readers++; readers_in++ }
#endif
    :: else ->
        lock();
        wait_until(writer == 0, 1, writer_gone);
        atomic { unlock(); readers_in++ }
    fi
}

/* dll_unrlock: one atomic decrement; the last reader out with a writer
 * marked signals it. */
inline unrlock() {
#ifdef BROKEN_STALE_MARK
    stale_mark = writer;
    atomic { readers_in--; releasing++; readers--; last_out = (readers == 0 && stale_mark != 0) };
    stale_mark = 0;
#else
    atomic { readers_in--; releasing++; last_out = (readers == 1 && writer != 0); readers-- };
#endif
    if
    :: last_out ->
#if defined(BROKEN_NO_LAST_SIGNAL)
        skip
#elif defined(BROKEN_UNLOCKED_SIGNAL)
        cond_signal(readers_gone)
#else
        lock();
        cond_signal(readers_gone);
        unlock()
#endif
    :: else -> skip
    fi;
    atomic { last_out = false; releasing-- }
}

/* dll_wlock: marks itself under the mutex, then watches the count without
 * it; it gets in if it sees the readers gone, else (at any moment it sees
 * one inside: how long it watches does not matter) it sleeps on
 * readers_gone under the mutex. */
inline wlock() {
    lock();
    wait_until(writer == 0, 0, writer_gone);
    writer++;
    unlock();
    if
    :: atomic { readers == 0 -> writers_in++ }
    :: else ->
        lock();
        wait_until(readers == 0, 0, readers_gone);
        atomic { unlock(); writers_in++ }
    fi
}

inline unwlock() {
    atomic { !mtx -> mtx = true; writers_in--; releasing++ };
    writer--;
#ifdef BROKEN_SIGNAL_RELEASE
    cond_signal(writer_gone);
#else
    cond_broadcast(writer_gone);
#endif
    atomic { unlock(); releasing-- }
}

active [NR] proctype reader() {
    bool last_out;
#ifdef BROKEN_STALE_MARK
    byte stale_mark;
#endif
    do
    :: rlock(); unrlock()
    od
}

active [NW] proctype writer_thread() {
    do
    :: wlock(); unwlock()
    od
}

#define EXCLUSIVE (writers_in == 0 || (writers_in == 1 && readers_in == 0))
#define LEFT_ASLEEP (!mtx && releasing == 0 && \
                     ((writer_gone != 0 && writer == 0) || (readers_gone != 0 && readers == 0)))
#define ALL_ASLEEP ((readers_gone | writer_gone) == EVERY_THREAD)

active proctype monitor() {
end:
    atomic {
        !EXCLUSIVE || LEFT_ASLEEP || ALL_ASLEEP ->
        assert(EXCLUSIVE);
        assert(!LEFT_ASLEEP);
        assert(!ALL_ASLEEP)
    }
}
