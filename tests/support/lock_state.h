// Reading a record lock's state the way the lock itself does, and waiting
// for a state that another thread brings about.
#pragma once

#include "dll_obj.h"
#include "lock_word.h"

#include <chrono>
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

}  // namespace dll_test
