// The record lock and its peers behind one small interface, so that the
// benchmarks run each of them the same way.
#pragma once

#include "dll_obj.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace dll_bench {

// Ours: one record's lock, through the shared library's exported calls.
struct RecordLock {
    static constexpr const char *name = "ours";
    void read_lock() { dll_rlock(&obj); }
    void read_unlock() { dll_unrlock(&obj); }
    void write_lock() { dll_wlock(&obj); }
    void write_unlock() { dll_unwlock(&obj); }

    alignas(64) dll_obj obj = DLL_OBJ_INITIALIZER("libbench.so", 0, nullptr, nullptr);
};

// glibc's reader/writer lock, preferring writers as ours does.
struct GlibcRwlock {
    static constexpr const char *name = "glibc_rwlock";
    GlibcRwlock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~GlibcRwlock() { pthread_rwlock_destroy(&lock); }
    GlibcRwlock(const GlibcRwlock &) = delete;
    GlibcRwlock &operator=(const GlibcRwlock &) = delete;

    void read_lock() { pthread_rwlock_rdlock(&lock); }
    void read_unlock() { pthread_rwlock_unlock(&lock); }
    void write_lock() { pthread_rwlock_wrlock(&lock); }
    void write_unlock() { pthread_rwlock_unlock(&lock); }

    alignas(64) pthread_rwlock_t lock;
};

// No lock at all: every call returns at once, and the case's figures are
// the scheduler's alone. Where threads outnumber the CPUs, a thread
// preempted between the clock readings around a call that returns at once
// still waits for the CPU to come round, and that is the floor of any
// lock's longest wait there. It guards nothing, so the lines are left alone
// (guards_nothing).
struct NoLock {
    static constexpr const char *name = "no_lock";
    static constexpr bool guards_nothing = true;
    void read_lock() {}
    void read_unlock() {}
    void write_lock() {}
    void write_unlock() {}
};

struct StdSharedMutex {
    static constexpr const char *name = "shared_mutex";
    void read_lock() { mutex.lock_shared(); }
    void read_unlock() { mutex.unlock_shared(); }

    alignas(64) std::shared_mutex mutex;
};

// The floor of any read side that counts its readers: one atomic
// increment and one decrement.
struct AtomicFloor {
    static constexpr const char *name = "atomic_floor";
    void read_lock() { count.fetch_add(1); }
    void read_unlock() { count.fetch_sub(1); }

    alignas(64) std::atomic<uint32_t> count{0};
};

}  // namespace dll_bench
