// The record lock on a kernel without futex bit masks (before Linux 2.6.25):
// this program's syscall refuses FUTEX_WAIT_BITSET and FUTEX_WAKE_BITSET as
// such a kernel does (it is linked with --wrap=syscall, which reaches the
// library's objects linked into it). The lock must still exclude, and its
// waiters must still sleep rather than spin, having asked the kernel once.
#include "lock_state.h"
#include "thread_probe.h"

#include <gtest/gtest.h>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <memory>
#include <random>
#include <vector>

namespace {

std::atomic<int> refused_calls{0};

}  // namespace

extern "C" long __real_syscall(long number, ...);

extern "C" long __wrap_syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    long args[6];
    for (long &arg : args) arg = va_arg(list, long);
    va_end(list);
    if (number == SYS_futex) {
        const long operation = args[1] & FUTEX_CMD_MASK;
        if (operation == FUTEX_WAIT_BITSET || operation == FUTEX_WAKE_BITSET) {
            ++refused_calls;
            errno = ENOSYS;
            return -1;
        }
    }
    return __real_syscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

namespace {

using dll_test::lock_state;
using dll_test::ProbedThread;

class OldKernelLock : public testing::Test {
protected:
    // The kernel is asked once, at the first wait or wake-up, and the
    // answer kept: one refused call at most, whatever the lock did since.
    void TearDown() override { EXPECT_LE(refused_calls.load(), 1); }

    dll_obj obj = DLL_OBJ_INITIALIZER("lib.so", 0, nullptr, nullptr);
};

TEST_F(OldKernelLock, WaitersBehindAWriterSleepThenGetIn) {
    dll_wlock(&obj);
    ProbedThread reader(dll_test::read_once(obj));
    ProbedThread writer(dll_test::write_once(obj));
    ASSERT_TRUE(reader.wait_asleep());
    ASSERT_TRUE(writer.wait_asleep());
    dll_unwlock(&obj);
    ASSERT_TRUE(reader.wait_done());
    ASSERT_TRUE(writer.wait_done());
    EXPECT_EQ(lock_state(obj).writer, 0u);
    EXPECT_EQ(lock_state(obj).readers, 0u);
    EXPECT_EQ(refused_calls.load(), 1);
}

TEST_F(OldKernelLock, DrainingWriterSleepsUntilTheReaderLeaves) {
    dll_rlock(&obj);
    ProbedThread writer(dll_test::write_once(obj));
    ASSERT_TRUE(writer.wait_asleep());
    EXPECT_EQ(lock_state(obj).writer, 1u);
    dll_unrlock(&obj);
    ASSERT_TRUE(writer.wait_done());
}

// Sixteen threads on one CPU, a tenth of their operations writes: no
// writer beside anyone else, and every thread done.
TEST_F(OldKernelLock, SixteenThreadsOnOneCpuExclude) {
    cpu_set_t one{};
    CPU_SET(0, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::atomic<int> readers_inside{0}, writers_inside{0}, violations{0};
    std::vector<std::unique_ptr<ProbedThread>> threads;
    for (int t = 0; t < 16; ++t) {
        threads.push_back(std::make_unique<ProbedThread>([&, t] {
            std::minstd_rand random(static_cast<unsigned>(t));
            for (int op = 0; op < 50000; ++op) {
                if (random() % 10 == 0) {
                    dll_wlock(&obj);
                    if (writers_inside++ != 0 || readers_inside != 0) ++violations;
                    --writers_inside;
                    dll_unwlock(&obj);
                } else {
                    dll_rlock(&obj);
                    ++readers_inside;
                    if (writers_inside != 0) ++violations;
                    --readers_inside;
                    dll_unrlock(&obj);
                }
            }
        }));
    }
    for (auto &thread : threads) ASSERT_TRUE(thread->wait_done());
    EXPECT_EQ(violations.load(), 0);
}

}  // namespace
