// Waits, in nanoseconds, counted into buckets of one sixteenth of a power
// of two (so every percentile is within 6 % of the truth) plus the exact
// longest. A thread keeps its own and the case merges them, so that
// millions of timed acquisitions cost neither memory nor a shared line.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>

namespace dll_bench {

class WaitHistogram {
public:
    void record(std::chrono::nanoseconds wait) {
        const auto ns = static_cast<uint64_t>(std::max<int64_t>(wait.count(), 0));
        ++buckets_[bucket_of(ns)];
        ++count_;
        max_ = std::max(max_, ns);
    }

    void merge(const WaitHistogram &other) {
        for (std::size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
        count_ += other.count_;
        max_ = std::max(max_, other.max_);
    }

    uint64_t count() const { return count_; }
    double max_ns() const { return static_cast<double>(max_); }

    // The wait that `fraction` of the waits do not exceed: the upper end of
    // its bucket, or the longest wait if that is shorter.
    double percentile_ns(double fraction) const {
        const auto rank = static_cast<uint64_t>(fraction * static_cast<double>(count_));
        uint64_t seen = 0;
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            seen += buckets_[i];
            if (seen > rank) return std::min(static_cast<double>(upper_end(i)), max_ns());
        }
        return max_ns();
    }

private:
    static constexpr int kSubBits = 4;
    static constexpr uint64_t kSub = uint64_t{1} << kSubBits;

    // Below kSub a bucket per nanosecond; above, kSub buckets per power of two.
    static std::size_t bucket_of(uint64_t ns) {
        if (ns < kSub) return ns;
        const int power = std::bit_width(ns) - 1;
        const uint64_t sub = (ns >> (power - kSubBits)) & (kSub - 1);
        return static_cast<std::size_t>(power - kSubBits + 1) * kSub + sub;
    }
    static uint64_t upper_end(std::size_t bucket) {
        if (bucket < kSub) return bucket;
        const int power = static_cast<int>(bucket / kSub) + kSubBits - 1;
        const uint64_t sub = bucket % kSub;
        return ((kSub + sub + 1) << (power - kSubBits)) - 1;
    }

    std::array<uint64_t, (64 - kSubBits + 1) * kSub> buckets_{};
    uint64_t count_ = 0;
    uint64_t max_ = 0;
};

}  // namespace dll_bench
