#include "listing_search.h"

#include "db.h"

#include <cstdio>
#include <cstring>

namespace dll {

namespace {

// Compares lib_name with the first strlen(lib_name) characters of entries,
// tracing each comparison, and remembers the last result so that the search
// never compares one entry twice in a row.
class PrefixComparer {
public:
    PrefixComparer(std::span<const char *const> names, const char *lib_name) noexcept
        : names_(names), lib_name_(lib_name), length_(std::strlen(lib_name)) {}

    // < 0: the entry sorts before every name beginning with lib_name;
    // 0: it begins with lib_name; > 0: it sorts after them.
    int compare(std::size_t i) noexcept {
        if (i == last_index_) return last_result_;
        if (verbose()) std::printf("compare %s against %s\n", lib_name_, names_[i]);
        last_index_ = i;
        last_result_ = std::strncmp(names_[i], lib_name_, length_);
        return last_result_;
    }

    // The first index in [lo, hi) whose entry does not satisfy `before`.
    template <typename Before>
    std::size_t partition_point(std::size_t lo, std::size_t hi, Before before) noexcept {
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (before(compare(mid))) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

private:
    std::span<const char *const> names_;
    const char *lib_name_;
    std::size_t length_;
    std::size_t last_index_ = static_cast<std::size_t>(-1);
    int last_result_ = 0;
};

}  // namespace

bool entry_matches(const char *entry, const char *lib_name) noexcept {
    const std::size_t length = std::strlen(lib_name);
    if (std::strncmp(entry, lib_name, length) != 0) return false;
    const char *rest = entry + length;
    return rest[0] == '\0' || rest[1] == '\0' || (rest[0] == '.' && rest[1] == '0');
}

bool listing_has_match(std::span<const char *const> names, const char *lib_name) noexcept {
    PrefixComparer comparer(names, lib_name);
    const std::size_t n = names.size();
    const std::size_t first = comparer.partition_point(0, n, [](int c) { return c < 0; });
    if (first == n || comparer.compare(first) != 0) return false;
    const std::size_t end = comparer.partition_point(first + 1, n, [](int c) { return c == 0; });
    for (std::size_t i = first; i < end; ++i) {
        if (entry_matches(names[i], lib_name)) return true;
    }
    return false;
}

}  // namespace dll
