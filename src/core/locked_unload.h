// Unloading a record the way the library's own callers do: under its write
// lock, which the unload callback then runs inside.
#pragma once

#include "dll_obj.h"

#include <cstdint>

namespace dll {

inline int32_t unload_under_write_lock(dll_obj &obj) noexcept {
    dll_wlock(&obj);
    const int32_t status = dll_unload_obj(&obj);
    dll_unwlock(&obj);
    return status;
}

}  // namespace dll
