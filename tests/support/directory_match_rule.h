// Which directory entries name a record's file, as the close pass decides
// it, stated plainly for the tests and the fuzz target to hold the pass to.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace dll_test {

// The directory scan leaves out every entry whose name begins with '.'.
inline bool entry_is_hidden(std::string_view entry) { return entry.starts_with('.'); }

// A visible entry names the file of lib_name when it begins with lib_name and
// is at most one character longer, or continues with ".0": for libx.so,
// libx.so, libx.so~, libx.so.0 and libx.so.0.1; not libx.so.1 or libx.so_old.
inline bool entry_names_file(std::string_view entry, std::string_view lib_name) {
    if (entry_is_hidden(entry) || !entry.starts_with(lib_name)) return false;
    const std::string_view rest = entry.substr(lib_name.size());
    return rest.size() <= 1 || rest.starts_with(".0");
}

// The close pass closes a record when some entry of the directory names its file.
template <typename Entries>
bool listing_names_file(const Entries &entries, std::string_view lib_name) {
    return std::any_of(std::begin(entries), std::end(entries),
                       [&](const auto &entry) { return entry_names_file(entry, lib_name); });
}

}  // namespace dll_test
