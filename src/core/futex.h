// futex(2) as the running kernel offers it, found out once per process.
//
// The lock sleeps in queues told apart by bit masks (FUTEX_WAIT_BITSET and
// FUTEX_WAKE_BITSET, Linux 2.6.25) on private futexes (2.6.22), so that a
// wake-up reaches only the queue it is meant for. An older kernel refuses
// them (ENOSYS; EINVAL for the private flag). There every queue is the word
// itself: a wait is a plain FUTEX_WAIT, private where the kernel has that,
// and every wake-up wakes all the threads asleep on the word, each of which
// tests its own condition again; a wake-up then cannot tell whether it
// reached a thread of the queue it was meant for, and says it did not.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace dll::futex {

enum class Kind : int { unknown, masked, plain_private, plain_shared };

// One wake-up of nobody, which every kernel accepts that has the operation.
inline bool kernel_has(int operation) noexcept {
    uint32_t nobody_waits = 0;
    return syscall(SYS_futex, &nobody_waits, operation, 1, nullptr, nullptr, FUTEX_BITSET_MATCH_ANY) >= 0;
}

// The library asks when it is loaded (record_lock.cpp); threads that ask at
// the same time before that all find the same answer.
inline Kind kind() noexcept {
    static int known = static_cast<int>(Kind::unknown);
    const auto cached = static_cast<Kind>(__atomic_load_n(&known, __ATOMIC_RELAXED));
    if (cached != Kind::unknown) return cached;
    const Kind found = kernel_has(FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG) ? Kind::masked
                       : kernel_has(FUTEX_WAKE | FUTEX_PRIVATE_FLAG)       ? Kind::plain_private
                                                                            : Kind::plain_shared;
    __atomic_store_n(&known, static_cast<int>(found), __ATOMIC_RELAXED);
    return found;
}

inline int private_flag(Kind k) noexcept { return k == Kind::plain_shared ? 0 : FUTEX_PRIVATE_FLAG; }

// Sleeps in queue mask while *word holds seen; true if the thread slept
// and was woken (or, rarely, woken spuriously).
inline bool wait(uint32_t *word, uint32_t seen, uint32_t mask) noexcept {
    const Kind k = kind();
    if (k == Kind::masked) {
        return syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, nullptr, nullptr, mask) == 0;
    }
    return syscall(SYS_futex, word, FUTEX_WAIT | private_flag(k), seen, nullptr, nullptr, 0) == 0;
}

// Wakes up to count threads asleep in queue mask (all of the word's, on a
// kernel without masks); returns how many of that queue it knows it woke.
inline long wake(uint32_t *word, uint32_t mask, int count) noexcept {
    const Kind k = kind();
    if (k == Kind::masked) {
        return syscall(SYS_futex, word, FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, mask);
    }
    syscall(SYS_futex, word, FUTEX_WAKE | private_flag(k), INT_MAX, nullptr, nullptr, 0);
    return 0;
}

}  // namespace dll::futex
