// The marker and guard checks a record's tables pass before it is opened.
#pragma once

#include "dll_obj.h"

#include <cstdint>

namespace dll {

// DLL_ERR_NAME_TABLE when func_num is negative, func_names is null or a name
// marker is wrong; else DLL_ERR_ADDR_TABLE when func_addrs is null or a guard
// word is wrong; else 0. The name table is judged first.
int32_t check_tables(const dll_obj &obj) noexcept;

}  // namespace dll
