// Looking up and running a record's load callback.
#pragma once

#include "dll_obj.h"

// Looks "<base>_zun_load_cb" up in the global scope. Where it exists, records
// "<base>_zun_unload_cb" (or null, with a warning) in obj->unload_cb, then
// calls the load callback. Where it does not, unload_cb keeps its value.
extern "C" void dll_call_load_cb(dll_obj *obj) noexcept;
