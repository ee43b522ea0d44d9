// A record's two lock counters, readers and writer, as one 32-bit word that
// is only ever read and changed atomically, and that threads sleep on with
// futex(2) until it changes.
#pragma once

#include "dll_obj.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dll {

static_assert(offsetof(dll_obj, writer) == offsetof(dll_obj, readers) + sizeof(uint16_t),
              "readers and writer form one 32-bit word");
static_assert(offsetof(dll_obj, readers) % alignof(uint32_t) == 0 && alignof(dll_obj) >= alignof(uint32_t),
              "the counters' word is aligned");
static_assert(__atomic_always_lock_free(sizeof(uint32_t), 0), "the counters' word is lock-free");

struct LockCounts {
    uint16_t readers;
    uint16_t writer;
};

// The queues that threads sleep in on the word: each is a futex bit mask,
// so that a wake-up reaches only the queue it is meant for.
enum class Queue : uint32_t {
    Readers = 1,  // readers behind a marked writer, until the mark is clear
    Writers = 2,  // writers behind a marked writer, until the mark is clear
    Drain = 4,    // the marked writer, until the readers are gone
};

class LockWord {
public:
    explicit LockWord(dll_obj &obj) noexcept : word_(reinterpret_cast<Word *>(&obj.readers)) {}

    // The word as it is now, whole, and the counters it holds.
    uint32_t load() const noexcept { return __atomic_load_n(word_, __ATOMIC_SEQ_CST); }
    static LockCounts decode(uint32_t word) noexcept {
        return {static_cast<uint16_t>(word >> kReadersShift), static_cast<uint16_t>(word >> kWriterShift)};
    }
    LockCounts counts() const noexcept { return decode(load()); }

    // Counts one more reader, unless a writer is marked. No reader ever
    // counts itself in and backs out again, so a marked writer sees only
    // readers that are really inside, and the count never goes past the
    // readers actually holding the lock.
    bool try_add_reader() noexcept {
        // The first guess is a free lock, which spares a load when it is
        // one; a failed compare-and-swap returns the word as it is.
        uint32_t seen = encode({0, 0});
        for (;;) {
            const LockCounts counts = decode(seen);
            if (counts.writer != 0) return false;
            if (compare_exchange(seen, encode({static_cast<uint16_t>(counts.readers + 1), 0}))) return true;
        }
    }

    // Counts a reader out; true when it was the last one and a writer is
    // marked, that is when the writer may be waiting for exactly this.
    bool remove_reader() noexcept {
        const LockCounts before = decode(__atomic_fetch_sub(word_, kReaderUnit, __ATOMIC_SEQ_CST));
        return before.readers == 1 && before.writer != 0;
    }

    // Sets the writer mark in one atomic step; true if it was clear, that is
    // if the caller now holds it. Setting a set mark changes nothing, so
    // writer stays 0 or 1.
    bool try_mark_writer() noexcept {
        return (__atomic_fetch_or(word_, kWriterUnit, __ATOMIC_SEQ_CST) & kWriterUnit) == 0;
    }
    void clear_writer() noexcept { __atomic_fetch_and(word_, ~kWriterUnit, __ATOMIC_SEQ_CST); }

    // Sleeps in queue unless the word has changed from seen; returns on a
    // wake-up of that queue, or at once if the word differs, or spuriously.
    // True if the thread slept and was woken (or, rarely, woken spuriously).
    bool sleep(uint32_t seen, Queue queue) noexcept {
        return syscall(SYS_futex, word_, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, nullptr, nullptr,
                       static_cast<uint32_t>(queue)) == 0;
    }
    // Wake threads asleep in queue; the first says whether it woke one.
    bool wake_one(Queue queue) noexcept { return wake(queue, 1) == 1; }
    void wake_all(Queue queue) noexcept { wake(queue, INT_MAX); }

private:
    // The word overlays the two uint16_t fields; may_alias lets it.
    using Word = uint32_t __attribute__((may_alias));

    // readers comes first in memory: the word's low half on little-endian
    // machines, its high half on big-endian ones.
    static constexpr int kReadersShift = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 16;
    static constexpr int kWriterShift = 16 - kReadersShift;
    static constexpr uint32_t kReaderUnit = uint32_t{1} << kReadersShift;
    static constexpr uint32_t kWriterUnit = uint32_t{1} << kWriterShift;

    static uint32_t encode(LockCounts counts) noexcept {
        return uint32_t{counts.readers} << kReadersShift | uint32_t{counts.writer} << kWriterShift;
    }

    // On failure, expected receives the word's current value.
    bool compare_exchange(uint32_t &expected, uint32_t desired) noexcept {
        return __atomic_compare_exchange_n(word_, &expected, desired, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }

    long wake(Queue queue, int count) noexcept {
        return syscall(SYS_futex, word_, FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr,
                static_cast<uint32_t>(queue));
    }

    Word *word_;
};

}  // namespace dll
