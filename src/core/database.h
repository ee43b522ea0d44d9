// The database root, shared by every part of the library, and the list's
// last record beside it. The library's other state is each feature's own:
// the start-up report's guard (startup_report.cpp), the record lock's slots of
// waiters (lock_slots.h) and the reload's count of path spellings
// (current_object.cpp).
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

// The list's last record, null while the list is empty; registration keeps
// it. A record whose next is null is in the list only if it is the head or
// this one, so registering a new record needs no walk of the list.
inline dll_obj *db_tail = nullptr;

inline bool init_done() noexcept { return dll_db.init_done == 1; }
inline bool verbose() noexcept { return dll_db.verbose != 0; }
inline bool is_opened(const dll_obj &obj) noexcept { return obj.handle != nullptr; }

}  // namespace dll
