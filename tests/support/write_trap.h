// Holding a thread between two steps of a call that has no seam between
// them: a hardware breakpoint on a word stops the thread right after its
// write to that word, until the test lets it go on.
#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dll_test {

// Armed by the thread to be stopped, for its own writes to a 4-byte word:
// the kernel signals the thread as its write completes (perf_event_open's
// breakpoint, with the signal sent to its owner), and the thread waits in
// the signal handler until released. One trap at a time in a process.
// armed() is false where the kernel or the machine offers no breakpoint
// (a kernel without perf events, an emulator, a sandbox refusing it).
class WriteTrap {
public:
    explicit WriteTrap(const void *word) {
        stopped() = false;
        released() = false;
        struct sigaction on_trap {};
        on_trap.sa_handler = hold;
        if (sigaction(kSignal, &on_trap, nullptr) != 0) return;
        perf_event_attr breakpoint{};
        breakpoint.type = PERF_TYPE_BREAKPOINT;
        breakpoint.size = sizeof breakpoint;
        breakpoint.bp_type = HW_BREAKPOINT_W;
        breakpoint.bp_addr = reinterpret_cast<uintptr_t>(word);
        breakpoint.bp_len = HW_BREAKPOINT_LEN_4;
        breakpoint.sample_period = 1;
        breakpoint.wakeup_events = 1;
        breakpoint.exclude_kernel = 1;
        breakpoint.exclude_hv = 1;
        breakpoint.disabled = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &breakpoint, 0, -1, -1, 0));
        if (fd_ < 0) return;
        const f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(syscall(SYS_gettid))};
        armed_ = fcntl(fd_, F_SETOWN_EX, &owner) == 0 && fcntl(fd_, F_SETSIG, kSignal) == 0 &&
                 fcntl(fd_, F_SETFL, O_ASYNC) == 0 && ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0) == 0;
        descriptor() = fd_;
    }
    ~WriteTrap() {
        if (fd_ >= 0) close(fd_);
    }
    WriteTrap(const WriteTrap &) = delete;
    WriteTrap &operator=(const WriteTrap &) = delete;

    bool armed() const { return armed_; }

    // From another thread: whether the trapped thread has stopped after its
    // write; lets it go on.
    static bool is_stopped() { return stopped(); }
    static void release() { released() = true; }

private:
    static constexpr int kSignal = SIGIO;

    static std::atomic<bool> &stopped() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<bool> &released() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<int> &descriptor() {
        static std::atomic<int> fd{-1};
        return fd;
    }

    // The trapped thread, right after its write: the breakpoint goes off
    // once, and the thread waits for release() without using the CPU.
    static void hold(int) {
        const int saved_errno = errno;
        ioctl(descriptor(), PERF_EVENT_IOC_DISABLE, 0);
        stopped() = true;
        const timespec pause{0, 100 * 1000};
        while (!released()) nanosleep(&pause, nullptr);
        errno = saved_errno;
    }

    int fd_ = -1;
    bool armed_ = false;
};

}  // namespace dll_test
