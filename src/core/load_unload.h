// Loading and unloading one record (dll_load_obj and dll_unload_obj, in
// load_unload.cpp), and what the rest of the library needs of them.
#pragma once

#include "dll_obj.h"

#include <cstdint>

namespace dll {

// The marker file whose presence turns on the loader's open-error message.
inline constexpr const char *kDebugMarkerPath = "/tmp/libdll_obj_debug_on";

// The checks a record's tables pass before it is opened: DLL_ERR_NAME_TABLE
// when func_num is negative, func_names is null or a name marker is wrong;
// else DLL_ERR_ADDR_TABLE when func_addrs is null or a guard word is wrong;
// else 0. The name table is judged first, and nothing is changed.
int32_t check_tables(const dll_obj &obj) noexcept;

// Unloads obj the way the library's own callers do: under its write lock,
// which the unload callback then runs inside.
int32_t unload_under_write_lock(dll_obj &obj) noexcept;

}  // namespace dll
