// Scoped holding of a record's mutex, and waits on its condition variables.
#pragma once

#include <pthread.h>

namespace dll {

class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t &mutex) noexcept : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~MutexGuard() { pthread_mutex_unlock(&mutex_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

    // Sleeps on cond until ready() holds; tested again after every wake-up,
    // spurious or not.
    template <typename Ready>
    void wait_until(pthread_cond_t &cond, Ready ready) noexcept {
        while (!ready()) pthread_cond_wait(&cond, &mutex_);
    }

private:
    pthread_mutex_t &mutex_;
};

}  // namespace dll
