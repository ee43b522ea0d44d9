// Real-time scheduling for the cases that mix SCHED_FIFO threads with
// ordinary (SCHED_OTHER) ones.
#pragma once

#include <sched.h>

namespace dll_bench {

// The cases' real-time threads.
constexpr int kFifoPriority = 10;
// The thread that starts and stops a real-time case runs above them, so that
// it stops the case on time even when they take every CPU of the case.
constexpr int kControllerPriority = 20;

// Puts the calling thread under SCHED_FIFO at `priority`; false if the
// system refuses (no privilege, or a limit).
inline bool set_fifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(0, SCHED_FIFO, &param) == 0;
}

// Whether this process may run threads under SCHED_FIFO: tries it on the
// calling thread and puts its policy back.
inline bool fifo_allowed() {
    const int policy = sched_getscheduler(0);
    sched_param before{};
    if (policy < 0 || sched_getparam(0, &before) != 0 || !set_fifo(kFifoPriority)) return false;
    sched_setscheduler(0, policy, &before);
    return true;
}

// The calling thread under SCHED_FIFO at `priority` while the scope lasts
// (if the system allows it; 0 leaves it as it is), under its own policy
// again after.
class FifoScope {
public:
    explicit FifoScope(int priority) : policy_(sched_getscheduler(0)) {
        raised_ = priority != 0 && policy_ >= 0 && sched_getparam(0, &before_) == 0 && set_fifo(priority);
    }
    ~FifoScope() {
        if (raised_) sched_setscheduler(0, policy_, &before_);
    }
    FifoScope(const FifoScope &) = delete;
    FifoScope &operator=(const FifoScope &) = delete;

private:
    int policy_;
    sched_param before_{};
    bool raised_ = false;
};

}  // namespace dll_bench
