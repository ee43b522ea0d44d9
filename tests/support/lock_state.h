// Reading a record lock's state the way the lock itself does, setting it
// directly, and waiting for a state that another thread brings about.
#pragma once

#include "dll_obj.h"
#include "lock_word.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace dll_test {

struct LockState {
    unsigned readers;
    unsigned writer;
};

// Both counters at one instant: the library changes them atomically, and
// readers do so without taking the record's mutex.
inline LockState lock_state(dll_obj &obj) {
    const dll::LockCounts counts = dll::LockWord(obj).counts();
    return {counts.readers, counts.writer};
}

// Puts both counters in the state a test names, at once, rather than
// through the calls that lead there (65,535 of them for a full read count).
// Only before any other thread uses the record: the threads started after
// it see it.
inline void set_lock_state(dll_obj &obj, LockState state) {
    obj.readers = static_cast<uint16_t>(state.readers);
    obj.writer = static_cast<uint16_t>(state.writer);
}

// The lock's clock, in which the times in its sleeper slots are: the
// monotonic clock in microseconds, modulo 2^32. A 32-bit value, which
// 32-bit targets keep in an atomic without libatomic; differences are exact
// up to 71 minutes.
inline uint32_t lock_clock_us() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Polls until done() holds; false after a generous safety time-out.
inline bool eventually(const std::function<bool()> &done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Thread bodies that take one side of obj's lock once and release it.
inline std::function<void()> read_once(dll_obj &obj) {
    return [&obj] {
        dll_rlock(&obj);
        dll_unrlock(&obj);
    };
}
inline std::function<void()> write_once(dll_obj &obj) {
    return [&obj] {
        dll_wlock(&obj);
        dll_unwlock(&obj);
    };
}

}  // namespace dll_test
