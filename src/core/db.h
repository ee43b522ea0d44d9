// The database root: the library's only state, shared by every part of it.
#pragma once

#include "dll_obj.h"

#include <cstdint>

struct dll_db_root {
    dll_obj *head;      // newest record; null when the database is empty
    int32_t init_done;  // 1 once the service has reported its start-up; never cleared
    int32_t verbose;    // non-zero turns the progress traces on; no operation sets it
};

// Zero when the library is loaded. Not locked: the caller serialises every
// operation that walks or changes the list.
extern "C" dll_db_root dll_db;

namespace dll {

inline bool init_done() noexcept { return dll_db.init_done == 1; }
inline bool verbose() noexcept { return dll_db.verbose != 0; }
inline bool is_opened(const dll_obj &obj) noexcept { return obj.handle != nullptr; }

}  // namespace dll
