// A directory's visible entry names, sorted in byte order.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <span>

// The scan's entry selector: every entry whose name does not begin with '.'.
extern "C" int dll_dirent_filter(const struct dirent *entry) noexcept;

namespace dll {

class DirListing {
public:
    // Scans path; failed() tells whether the scan could be made, with room
    // for its list of names.
    explicit DirListing(const char *path) noexcept;
    ~DirListing();
    DirListing(const DirListing &) = delete;
    DirListing &operator=(const DirListing &) = delete;

    bool failed() const noexcept { return count_ < 0 || (count_ > 0 && names_ == nullptr); }
    // The entry names in byte order; empty when the scan failed.
    std::span<const char *const> names() const noexcept { return {names_, failed() ? 0 : std::size_t(count_)}; }

private:
    struct dirent **entries_ = nullptr;
    const char **names_ = nullptr;  // entries_[i]->d_name, for the search
    int count_ = -1;
};

}  // namespace dll
