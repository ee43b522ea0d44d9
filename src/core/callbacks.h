// A record's load and unload callbacks (callbacks.cpp), which the start-up
// report (startup_report.cpp) lets run.
#pragma once

#include "dll_obj.h"

namespace dll {

// Looks the record's load callback up in the global scope. Where it exists,
// records the unload callback (or null, with a warning) in obj.unload_cb and
// calls the load callback; where it does not, unload_cb keeps its value.
// Runs outside the record's lock.
void call_load_callback(dll_obj &obj) noexcept;

// Calls obj.unload_cb, if there is one. Runs under the record's write lock,
// which the caller of the unload holds.
void call_unload_callback(const dll_obj &obj) noexcept;

}  // namespace dll
