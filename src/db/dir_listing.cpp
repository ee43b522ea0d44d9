#include "dir_listing.h"

#include <cstdlib>
#include <cstring>

extern "C" int dll_dirent_filter(const struct dirent *entry) noexcept { return entry->d_name[0] != '.'; }

namespace dll {

namespace {

// Byte order, in every locale, so that the byte-wise search agrees with it.
int byte_order(const struct dirent **a, const struct dirent **b) noexcept {
    return std::strcmp((*a)->d_name, (*b)->d_name);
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

}  // namespace dll
