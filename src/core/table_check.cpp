/*
 * Judges a record's two tables by their end slots alone: with func_num 3, slots 0 and 4 must hold
 * the markers, and entries 1 to 3 are not looked at.
 */
#include "table_check.h"

#include <cstddef>
#include <cstring>

namespace dll {

namespace {

bool is_marker(const char *entry, const char *marker) noexcept {
    // A null entry counts as a mismatch, since strcmp must not be given one.
    return entry != nullptr && std::strcmp(entry, marker) == 0;
}

// Index of the closing marker; func_num is known to be non-negative here.
std::size_t tail_index(const dll_obj &obj) noexcept { return static_cast<std::size_t>(obj.func_num) + 1; }

bool names_marked(const dll_obj &obj) noexcept {
    return obj.func_names != nullptr && is_marker(obj.func_names[0], DLL_NAME_HEAD) &&
           is_marker(obj.func_names[tail_index(obj)], DLL_NAME_TAIL);
}

bool addrs_guarded(const dll_obj &obj) noexcept {
    return obj.func_addrs != nullptr && obj.func_addrs[0] == DLL_ADDR_HEAD &&
           obj.func_addrs[tail_index(obj)] == DLL_ADDR_TAIL;
}

}  // namespace

int32_t check_tables(const dll_obj &obj) noexcept {
    // The sign test must come first: tail_index casts to unsigned, so -2 would give the largest
    // size_t as index.
    if (obj.func_num < 0 || !names_marked(obj)) return DLL_ERR_NAME_TABLE;
    if (!addrs_guarded(obj)) return DLL_ERR_ADDR_TABLE;
    return 0;
}

}  // namespace dll
