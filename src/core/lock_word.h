// A record's two lock counters, readers and writer, as one 32-bit word that
// is only ever read and changed atomically, and that threads sleep on with
// futex(2) until it changes.
#pragma once

#include "dll_obj.h"
#include "futex.h"

#include <climits>
#include <cstddef>
#include <cstdint>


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
    Full = 8,     // readers at a full count, until a reader leaves
};

// How long a writer waits for the lock before the mark is handed to it at
// a release (record_lock.cpp). Below it, writers take the lock as they come.
inline constexpr uint32_t kStarvedAfterUs = 4000;

// On crowded CPUs (below), where the mark passes from writer to writer
// while writers sleep, how long the readers asleep wait at most before a
// release lets them in beside the next writer (a crowd on one CPU takes
// turns instead).
inline constexpr uint32_t kReadersLetInAfterUs = 2000;

// A crowd on one CPU takes turns: a writer, then at most this many readers
// (the longest asleep), and so on. Few enough that the readers of a turn
// are soon through the CPU's queue, and so is every other thread on it.
inline constexpr uint32_t kReadersPerTurn = 16;

// How many threads asleep behind a writer make a crowd. A crowd of readers
// is let in at once at a release that no writer waits behind; and a crowd
// of either side for every CPU the threads may run on means they wait for
// the CPU rather than for the lock, and every release then chooses who
// goes next rather than let them race the releasing thread.
inline constexpr uint32_t kCrowd = 8;

class LockWord {
public:
    explicit LockWord(dll_obj &obj) noexcept : word_(reinterpret_cast<Word *>(&obj.readers)) {}

    // The word as it is now, whole, and the counters it holds.
    uint32_t load() const noexcept { return __atomic_load_n(word_, __ATOMIC_SEQ_CST); }
    static LockCounts decode(uint32_t word) noexcept {
        return {static_cast<uint16_t>(word >> kReadersShift), static_cast<uint16_t>(word >> kWriterShift)};
    }
    LockCounts counts() const noexcept { return decode(load()); }

    // The most readers the count holds; one more waits for one to leave.
    static constexpr uint16_t kMaxReaders = UINT16_MAX;

    // Counts one more reader, unless a writer is marked; while the count is
    // full, first waits (asleep) for a reader to leave. No reader ever
    // counts itself in and backs out again, so a marked writer sees only
    // readers that are really inside, and the count never goes past the
    // readers actually holding the lock, nor wraps to 0.
    bool try_add_reader() noexcept {
        // The first guess is a free lock, which spares a load when it is
        // one; a failed compare-and-swap returns the word as it is.
        uint32_t seen = encode({0, 0});
        for (;;) {
            const LockCounts counts = decode(seen);
            if (counts.writer != 0) return false;
            if (counts.readers == kMaxReaders) return add_reader_when_room(word_);
            if (compare_exchange(word_, seen, encode({static_cast<uint16_t>(counts.readers + 1), 0}))) return true;
        }
    }

    // Counts a reader out; true when it was the last one and a writer is
    // marked, that is when the writer may be waiting for exactly this. With
    // no reader counted (an unmatched release) it changes nothing, wakes
    // nobody and returns false: the count never borrows from writer. A
    // reader leaving a full count wakes the readers waiting for room.
    bool remove_reader() noexcept { return remove_readers(1); }

    // Counts count readers out at once, as many as are counted at most.
    bool remove_readers(uint16_t count) noexcept {
        uint32_t seen = load();
        for (;;) {
            const LockCounts counts = decode(seen);
            if (counts.readers == 0) return false;
            const uint16_t left = counts.readers > count ? static_cast<uint16_t>(counts.readers - count) : 0;
            if (compare_exchange(word_, seen, encode({left, counts.writer}))) {
                if (counts.readers == kMaxReaders) wake_readers_waiting_for_room(word_);
                return left == 0 && counts.writer != 0;
            }
        }
    }

    // A grant, made by the holder of the mark: count readers in at once,
    // the mark still set, if no reader is inside; false, and nothing
    // changed, if one is. Only setting the set mark, which changes nothing,
    // can race with it.
    bool grant_readers(uint16_t readers) noexcept {
        uint32_t held = encode({0, 1});
        return __atomic_compare_exchange_n(word_, &held, encode({readers, 1}), false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST);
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
    bool sleep(uint32_t seen, Queue queue) noexcept { return futex_wait(word_, seen, queue); }

    // Wake threads asleep in queue, and say how many of them they know they
    // woke (on a kernel without futex bit masks they wake all and cannot
    // tell: none).
    bool wake_one(Queue queue) noexcept { return futex_wake(word_, queue, 1) == 1; }
    long wake_up_to(Queue queue, int count) noexcept { return futex_wake(word_, queue, count); }
    long wake_all(Queue queue) noexcept { return futex_wake(word_, queue, INT_MAX); }

private:
    // The word overlays the two uint16_t fields; may_alias lets it.
    using Word = uint32_t __attribute__((may_alias));

    // readers comes first in memory: the word's low half on little-endian
    // machines, its high half on big-endian ones.
    static constexpr int kReadersShift = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 16;
    static constexpr int kWriterShift = 16 - kReadersShift;
    static constexpr uint32_t kWriterUnit = uint32_t{1} << kWriterShift;

    static uint32_t encode(LockCounts counts) noexcept {
        return uint32_t{counts.readers} << kReadersShift | uint32_t{counts.writer} << kWriterShift;
    }

    // On failure, expected receives the word's current value.
    static bool compare_exchange(Word *word, uint32_t &expected, uint32_t desired) noexcept {
        return __atomic_compare_exchange_n(word, &expected, desired, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }

    // try_add_reader's way on from a full count: the same steps, with a wait
    // for room wherever the count is full. Out of line, so that the way in
    // with room stays one compare-and-swap and no call.
    [[gnu::noinline, gnu::cold]] static bool add_reader_when_room(Word *word) noexcept {
        for (uint32_t seen = wait_for_room(word);;) {
            const LockCounts counts = decode(seen);
            if (counts.writer != 0) return false;
            if (counts.readers == kMaxReaders) {
                seen = wait_for_room(word);
            } else if (compare_exchange(word, seen, encode({static_cast<uint16_t>(counts.readers + 1), 0}))) {
                return true;
            }
        }
    }

    // A reader's wait at a full count, in queue Full, until the word
    // changes; returns the word as it is then. No wake-up is lost, by the
    // argument at the top of record_lock.cpp: the reader counts itself in
    // full_sleepers_ before it reads the word, and a reader leaving a full
    // count changes the word before it reads full_sleepers_. If the word is
    // full again by the time the waiter sleeps, another reader has come in
    // since, and the next of the 65,535 inside to leave wakes the queue
    // again. A writer that marks the lock meanwhile wakes nobody here: the
    // waiter wakes when a reader leaves, finds the mark and queues behind
    // the writer instead (add_reader_when_room returns false).
    static uint32_t wait_for_room(Word *word) noexcept {
        __atomic_fetch_add(&full_sleepers_, 1, __ATOMIC_SEQ_CST);
        const uint32_t seen = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        if (seen == encode({kMaxReaders, 0})) futex_wait(word, seen, Queue::Full);
        __atomic_fetch_sub(&full_sleepers_, 1, __ATOMIC_SEQ_CST);
        return __atomic_load_n(word, __ATOMIC_SEQ_CST);
    }

    // Wakes every reader waiting for room, not one: if two readers left
    // before the one woken got in, the second left no full count and would
    // wake nobody. Those that find the count full again sleep again.
    [[gnu::noinline, gnu::cold]] static void wake_readers_waiting_for_room(Word *word) noexcept {
        if (__atomic_load_n(&full_sleepers_, __ATOMIC_SEQ_CST) != 0) futex_wake(word, Queue::Full, INT_MAX);
    }

    static bool futex_wait(Word *word, uint32_t seen, Queue queue) noexcept {
        return futex::wait(word, seen, static_cast<uint32_t>(queue));
    }
    static long futex_wake(Word *word, Queue queue, int count) noexcept {
        return futex::wake(word, static_cast<uint32_t>(queue), count);
    }

    Word *word_;

    // The readers that may be about to sleep or asleep in queue Full, of
    // every record: a count only fills with 65,535 readers inside, so one
    // count for the process costs nothing, and the record's layout stays.
    static inline uint32_t full_sleepers_ = 0;
};

}  // namespace dll
