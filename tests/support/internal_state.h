// The library state that no public call reaches, set in this one place.
// Everything else a test brings about through the public calls.
#pragma once

#include "database.h"

#include <cstdint>

namespace dll_test {

// The trace switch: no operation of the library sets verbose.
inline void set_verbose() { dll_db.verbose = 1; }

// A start-up flag other than the 0 and 1 the public calls leave.
inline void set_init_done_word(int32_t value) { dll_db.init_done = value; }

// Marks a record opened whose file cannot exist (a name of any length, one
// the loader cannot find): the passes, the report, removal and the listings
// judge a record opened by its handle alone, and nothing ever closes it.
inline void mark_opened(dll_obj &obj) {
    static int open_token;
    obj.handle = &open_token;
}

}  // namespace dll_test
