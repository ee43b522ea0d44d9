// Which records a directory names: its visible entries, scanned and sorted in
// byte order, and the search of that listing for a record's lib_name
// (directory_match.cpp). The close pass uses both.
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

// True when some entry of names, sorted in byte order, matches lib_name: it
// begins with lib_name and is at most one character longer, or continues
// with ".0". For libx.so, libx.so, libx.so~, libx.so.0 and libx.so.0.1 match;
// libx.so.1 and libx.so_old do not. Each comparison with lib_name is traced
// while verbose is set.
bool listing_has_match(std::span<const char *const> names, const char *lib_name) noexcept;

}  // namespace dll
