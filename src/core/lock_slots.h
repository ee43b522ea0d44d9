// The waiters' state of the record lock (record_lock.cpp), which lives
// outside the records, whose layout is frozen: a static table of slots, one
// cache line each, a slot per hash of the record's address.
#pragma once

#include "dll_obj.h"

#include <atomic>
#include <cstdint>

namespace dll {

// The threads that may be asleep in each queue of the records that share
// a slot, so that a release makes no system call when nobody sleeps, and
// the mark being handed over, if any. Then the turns: a record whose reader
// or writer has waited out the bound (the next release gives them their
// turn), and a record whose readers have it now: its writers hold back,
// asleep on turn_changes, until a reader that asked is in. Records that
// share a slot take turns one at a time: a request another record holds
// waits for the next wake-up.
struct alignas(64) Sleepers {
    std::atomic<uint32_t> readers{0}, writers{0}, drain{0};
    std::atomic<const dll_obj *> handover{nullptr};
    std::atomic<const dll_obj *> handed_to{nullptr};
    std::atomic<uint32_t> starved_readers{0}, starved_writers{0};
    std::atomic<const dll_obj *> readers_turn{nullptr};
    std::atomic<uint32_t> turn_changes{0}, held_back{0};
    std::atomic<bool> crowded{false};
};

// nr's top bit: set while a readers' turn waits for the readers counted in
// nr to try the lock, so that the last of them sees the turn's end in the
// same atomic step as its own count (record_lock.cpp).
inline constexpr uint32_t kTurnPending = uint32_t{1} << 31;

inline uint32_t readers_asleep(const Sleepers &sleepers) noexcept { return sleepers.readers.load() & ~kTurnPending; }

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
