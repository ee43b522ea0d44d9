// A directory's visible entry names, sorted in byte order.
#pragma once

#include <dirent.h>

#include <cstddef>

// The scan's entry selector: every entry whose name does not begin with '.'.
extern "C" int dll_dirent_filter(const struct dirent *entry) noexcept;

namespace dll {

class DirListing {
public:
    // Scans path; failed() tells whether the scan could be made.
    explicit DirListing(const char *path) noexcept;
    ~DirListing();
    DirListing(const DirListing &) = delete;
    DirListing &operator=(const DirListing &) = delete;

    bool failed() const noexcept { return count_ < 0; }
    std::size_t size() const noexcept { return failed() ? 0 : static_cast<std::size_t>(count_); }
    const char *name(std::size_t i) const noexcept { return entries_[i]->d_name; }

private:
    struct dirent **entries_ = nullptr;
    int count_ = -1;
};

}  // namespace dll
