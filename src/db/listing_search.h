// Whether a sorted directory listing holds an entry for a library file.
#pragma once

#include <span>

namespace dll {

// An entry matches lib_name when it begins with lib_name and is at most one
// character longer, or continues with ".0": for libx.so, libx.so, libx.so~,
// libx.so.0 and libx.so.0.1 match; libx.so.1 and libx.so_old do not.
bool entry_matches(const char *entry, const char *lib_name) noexcept;

// True when some entry of names, sorted in byte order, matches lib_name. The
// entries that begin with lib_name are found by binary search, then tested
// one by one. Each comparison with lib_name is traced while verbose is set.
bool listing_has_match(std::span<const char *const> names, const char *lib_name) noexcept;

}  // namespace dll
