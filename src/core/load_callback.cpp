/*
 * Builds both callback names from one base name taken from lib_name, and gives up early when the
 * load callback is not found, before the unload name is even formed.
 */
#include "load_callback.h"

#include "callback_names.h"
#include "callback_symbol.h"
#include "db.h"

#include <cstdio>

using namespace dll;

extern "C" void dll_call_load_cb(dll_obj *obj) noexcept {
    NameBuffer base, load_name;
    form_base_name(obj->lib_name, base);
    form_load_cb_name(base, load_name);

    const Callback load_cb = find_global_callback(load_name);
    if (load_cb == nullptr) {
        if (verbose()) std::printf("%s is not defined\n", load_name);
        return;
    }

    NameBuffer unload_name;
    form_unload_cb_name(base, unload_name);
    // Overwrites the pointer even with null, so none from an earlier load survives, and does so
    // before the load callback runs.
    obj->unload_cb = find_global_callback(unload_name);
    if (obj->unload_cb == nullptr) std::printf("Warning: %s defined but not %s\n", load_name, unload_name);

    run_callback(load_cb, load_name);
}
