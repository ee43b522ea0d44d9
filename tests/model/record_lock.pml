/*
 * The record lock (src/core/record_lock.cpp) as a Promela model, for spin.
 *
 * NR reader threads and NW writer threads cycle forever on one record: a
 * reader takes and drops the read side, a writer the write side. Every
 * reachable interleaving is explored, so a bounded number of threads covers
 * any number of cycles.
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

/* MutexGuard::wait_until: sleeps on cv until ready holds. */
inline wait_until(ready, cv) {
#ifdef BROKEN_IF_WAIT
    if
    :: !(ready) -> cond_wait(cv)
    :: else -> skip
    fi
#else
    do
    :: !(ready) -> cond_wait(cv)
    :: else -> break
    od
#endif
}

inline rlock() {
    lock();
    wait_until(writer == 0, writer_gone);
    readers++;
    atomic { unlock(); readers_in++ }
}

inline unrlock() {
    atomic { !mtx -> mtx = true; readers_in--; releasing++ };
    readers--;
#ifndef BROKEN_NO_LAST_SIGNAL
    if
    :: readers == 0 -> cond_signal(readers_gone)
    :: else -> skip
    fi;
#endif
    atomic { unlock(); releasing-- }
}

inline wlock() {
    lock();
    wait_until(writer == 0, writer_gone);
    writer = 1;
    wait_until(readers == 0, readers_gone);
    atomic { unlock(); writers_in++ }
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
