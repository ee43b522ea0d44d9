// The data a lock guards in the contention benchmarks: a few cache lines
// that a writer changes together and a reader compares. The work inside
// the lock is small but real, the same for every lock, and a reader that
// ever sees the lines disagree has caught a writer inside with it.
#pragma once

#include <array>
#include <cstdint>

namespace dll_bench {

class GuardedLines {
public:
    // Under the write side.
    void write() {
        for (auto &line : lines_) ++line.value;
    }

    // Under the read side: true while the lines agree.
    bool consistent() const {
        for (const auto &line : lines_) {
            if (line.value != lines_[0].value) return false;
        }
        return true;
    }

private:
    struct alignas(64) Line {
        uint64_t value = 0;
    };
    std::array<Line, 4> lines_{};
};

// A thread's own cheap pseudo-random numbers (xorshift), for choosing
// between reads and writes, for a little work between operations and for
// the random lengths of a service's calls.
class Xorshift {
public:
    explicit Xorshift(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u | 1) {}
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    int percent() { return static_cast<int>(next() % 100); }
    // Uniform in [low, high].
    int64_t between(int64_t low, int64_t high) {
        return low + static_cast<int64_t>(next() % static_cast<uint64_t>(high - low + 1));
    }

private:
    uint64_t state_;
};

}  // namespace dll_bench
