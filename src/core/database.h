// The database root: the library's only state, shared by every part of it.
//
// The list has no lock: the caller serialises every operation that walks or
// changes it (registration, removal, the start-up report, the two passes and
// the listings). init_done and verbose are read without a lock.
#pragma once

#include "dll_obj.h"

#include <cstdint>

struct dll_db_root {
    dll_obj *head;      // newest record; null when the database is empty
    int32_t init_done;  // 1 once the service has reported its start-up; never cleared
    int32_t verbose;    // non-zero turns the progress traces on; no operation sets it
};

// Zero when the library is loaded; the library has no initialisation call.
extern "C" {
inline dll_db_root dll_db = {nullptr, 0, 0};
}

namespace dll {

inline bool init_done() noexcept { return dll_db.init_done == 1; }
inline bool verbose() noexcept { return dll_db.verbose != 0; }
inline bool is_opened(const dll_obj &obj) noexcept { return obj.handle != nullptr; }

}  // namespace dll
