// Reading a record lock's state the way the lock itself does, and waiting
// for a state that another thread brings about.
#pragma once

#include "dll_obj.h"

#include <chrono>
#include <functional>
#include <thread>

namespace dll_test {

struct LockState {
    unsigned readers;
    unsigned writer;
};

inline LockState lock_state(dll_obj &obj) {
    pthread_mutex_lock(&obj.lock);
    const LockState state{obj.readers, obj.writer};
    pthread_mutex_unlock(&obj.lock);
    return state;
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
