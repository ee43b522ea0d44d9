// Opening a record's shared object and resolving its functions.
#include "db.h"
#include "debug_marker.h"
#include "load_callback.h"
#include "table_check.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

using namespace dll;

namespace {

void report_open_error() noexcept {
    const char *error = dlerror();
    if (error != nullptr && debug_marker_present()) std::printf("dlopen error: %s\n", error);
}

// A partly resolved record must never reach the service: close the object,
// give the lock back and end the process, with the messages flushed first.
[[noreturn]] void abort_unresolved(dll_obj &obj) noexcept {
    dlclose(obj.handle);
    obj.handle = nullptr;
    dll_unwlock(&obj);
    std::fflush(stdout);
    std::abort();
}

// Resolves func_names[i] into func_addrs[i]; ends the process on failure.
//
// A null name cannot be resolved (and the loader must not be asked for it).
// Otherwise the loader's error state is clear when the lookup starts: it was
// cleared before the open, and every lookup since returned an address, which
// sets no error. So the error text, fetched only for a null result, is this
// lookup's own and never a stale one; a null result without one is a
// function that resolves to a null address.
void resolve_function(dll_obj &obj, int32_t i) noexcept {
    const char *name = obj.func_names[i];
    if (name == nullptr) abort_unresolved(obj);
    if (verbose()) std::printf("%d: dlsym %s\n", static_cast<int>(i), name);
    obj.func_addrs[i] = dlsym(obj.handle, name);
    if (obj.func_addrs[i] != nullptr) return;
    if (const char *error = dlerror()) {
        std::printf("dlsym failed: %s [%s] \n", name, error);
        std::printf("dlsym error: %s\n", error);
    }
    abort_unresolved(obj);
}

// Runs under the record's write lock: no reader sees the record until every
// address is in place.
int32_t open_and_resolve(dll_obj &obj) noexcept {
    dlerror();  // a stale error must never be taken for this load's
    obj.handle = dlopen(obj.lib_name, RTLD_NOW | RTLD_LOCAL);
    if (obj.handle == nullptr) {
        report_open_error();
        return DLL_ERR_OPEN;
    }
    for (int32_t i = 1; i <= obj.func_num; ++i) resolve_function(obj, i);
    return 0;
}

}  // namespace

extern "C" int32_t dll_load_obj(dll_obj *obj) noexcept {
    if (obj == nullptr) return DLL_ERR_NULL_ARG;
    if (is_opened(*obj)) return DLL_ERR_STATE;
    if (const int32_t refused = check_tables(*obj)) return refused;

    dll_wlock(obj);
    const int32_t status = open_and_resolve(*obj);
    dll_unwlock(obj);
    if (status != 0) return status;

    // The load callback runs outside the lock.
    if (init_done()) dll_call_load_cb(obj);
    return 0;
}
