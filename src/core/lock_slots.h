// The waiters' state of the record lock (record_lock.cpp), which lives
// outside the records, whose layout is frozen: a static table of slots, one
// cache line each, a slot per hash of the record's address.
#pragma once

#include "dll_obj.h"

#include <atomic>
#include <cstdint>

namespace dll {

// The threads that may be asleep in each queue of the records that share
// a slot, so that a release makes no system call when nobody sleeps; the
// mark being handed over, if any, to a writer or to the last reader out of
// a readers' turn; the grant, a release's readers counted
// in at once, with the tickets they have not taken yet and the threads
// looking at them; the waiters that have waited out the bound; and when
// the readers asleep were last let in or woken (record_lock.cpp's clock).
// Records that share a slot have one grant at a time: another record's
// release meanwhile grants nothing, and its readers race for the lock.
struct alignas(64) Sleepers {
    std::atomic<uint32_t> readers{0}, writers{0}, drain{0};
    std::atomic<const dll_obj *> handover{nullptr};
    std::atomic<const dll_obj *> readers_turn{nullptr};
    std::atomic<const dll_obj *> granted_to{nullptr};
    std::atomic<uint32_t> tickets{0}, taking{0};
    std::atomic<uint32_t> starved_readers{0}, starved_writers{0};
    std::atomic<uint32_t> readers_let_in_at{0};
};

static_assert(sizeof(Sleepers) == 64, "a slot is one cache line");

inline constexpr unsigned kSlotBits = 6;
inline Sleepers sleepers_table[1u << kSlotBits];

inline Sleepers &sleepers_of(const dll_obj &obj) noexcept {
    // Fibonacci hashing of the address, so that records laid out side by
    // side, whose addresses differ only in their low bits, spread over the
    // slots.
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&obj) >> 3);
    return sleepers_table[(address * 2654435769u) >> (32 - kSlotBits)];
}

}  // namespace dll
