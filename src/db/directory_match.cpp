// Matching a directory's entries against the records' file names.
#include "directory_match.h"

#include "database.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int dll_dirent_filter(const struct dirent *entry) noexcept { return entry->d_name[0] != '.'; }

namespace dll {

namespace {

// ---- The listing ----

// Byte order, in every locale, so that the byte-wise search agrees with it.
int byte_order(const struct dirent **a, const struct dirent **b) noexcept {
    return std::strcmp((*a)->d_name, (*b)->d_name);
}

// ---- The search ----

// Compares lib_name with the first strlen(lib_name) characters of entries,
// tracing each comparison, and remembers the last result so that the search
// never compares one entry twice in a row: each comparison prints a trace
// line while verbose is set, and the trace shows one line per entry the
// search looked at, not one per time it looked.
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

    // The first entry that does not sort before the names beginning with
    // lib_name, by binary search.
    std::size_t lower_bound() noexcept {
        std::size_t lo = 0, hi = names_.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (compare(mid) < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    // The characters of entry i after lib_name.
    const char *rest(std::size_t i) const noexcept { return names_[i] + length_; }

private:
    std::span<const char *const> names_;
    const char *lib_name_;
    std::size_t length_;
    std::size_t last_index_ = static_cast<std::size_t>(-1);
    int last_result_ = 0;
};

// What may follow lib_name in a matching entry: nothing, one character, or
// ".0" and anything.
bool suffix_matches(const char *rest) noexcept {
    return rest[0] == '\0' || rest[1] == '\0' || (rest[0] == '.' && rest[1] == '0');
}

}  // namespace

DirListing::DirListing(const char *path) noexcept
    : count_(scandir(path, &entries_, dll_dirent_filter, byte_order)) {
    if (count_ <= 0) return;
    names_ = static_cast<const char **>(std::malloc(static_cast<std::size_t>(count_) * sizeof *names_));
    if (names_ == nullptr) return;  // failed() tells
    for (int i = 0; i < count_; ++i) names_[i] = entries_[i]->d_name;
}

DirListing::~DirListing() {
    for (int i = 0; i < count_; ++i) std::free(entries_[i]);
    std::free(entries_);
    std::free(names_);
}

// The entries that begin with lib_name are contiguous in byte order: find
// the first by binary search, then test them in turn up to the end of the
// range. A matching entry anywhere in the range is found.
bool listing_has_match(std::span<const char *const> names, const char *lib_name) noexcept {
    PrefixComparer comparer(names, lib_name);
    for (std::size_t i = comparer.lower_bound(); i < names.size() && comparer.compare(i) == 0; ++i) {
        if (suffix_matches(comparer.rest(i))) return true;
    }
    return false;
}

}  // namespace dll
