// Threads whose progress a test can observe: whether they have returned
// from a call, and whether they are asleep inside it.
#pragma once

#include "lock_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace dll_test {

class ProbedThread {
public:
    explicit ProbedThread(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              tid_ = static_cast<pid_t>(syscall(SYS_gettid));
              body();
              done_ = true;
          }) {}
    // A thread that never finishes is a lost wake-up: end the test program
    // rather than hang on the join.
    ~ProbedThread() {
        if (!wait_done()) {
            std::fprintf(stderr, "a probed thread is still blocked; ending the test\n");
            std::_Exit(1);
        }
        thread_.join();
    }
    ProbedThread(const ProbedThread &) = delete;
    ProbedThread &operator=(const ProbedThread &) = delete;

    bool done() const { return done_; }

    // True once the thread sleeps in the kernel (on the lock word's futex)
    // before finishing its body, switched out, so that its count of sleeps
    // is up to date; false if it finished or the time-out passed.
    bool wait_asleep() const {
        return eventually([this] { return done_ || (tid_ != 0 && state() == 'S' && switched_out()); }) && !done_;
    }

    bool wait_done() const { return eventually([this] { return done_.load(); }); }

    // How often the thread has gone to sleep in the kernel so far: its
    // voluntary context switches.
    long sleeps() const {
        std::ifstream status(task_file("status"));
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
        }
        return -1;
    }

private:
    std::string task_file(const char *name) const { return "/proc/self/task/" + std::to_string(tid_) + "/" + name; }

    char state() const {
        std::ifstream stat(task_file("stat"));
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');  // the command name may hold spaces
        return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    }

    // The kernel shows a thread's system call only once the thread is off
    // its CPU; until then it shows "running".
    bool switched_out() const {
        std::ifstream syscall_file(task_file("syscall"));
        std::string first;
        return syscall_file >> first && first != "running";
    }

    std::atomic<pid_t> tid_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace dll_test
