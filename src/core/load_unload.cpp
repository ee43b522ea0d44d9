// Loading a record (checking its tables, opening its shared object and
// resolving its functions) and unloading it again.
//
// A load takes the record's write lock around the open and the lookups, so
// that no reader sees the record before every address is in place; the
// opened-state test and the table checks come before it, the load callback
// after it, unlocked. An unload takes no lock: its caller holds the write
// lock, so the unload callback runs under it.
#include "load_unload.h"

#include "callbacks.h"
#include "current_object.h"
#include "database.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dll {

namespace {

// ---- Table checks ----

bool is_marker(const char *entry, const char *marker) noexcept {
    return entry != nullptr && std::strcmp(entry, marker) == 0;
}

// Index of the closing marker; func_num is known to be non-negative here.
std::size_t tail_index(const dll_obj &obj) noexcept { return static_cast<std::size_t>(obj.func_num) + 1; }

bool names_marked(const dll_obj &obj) noexcept {
    return obj.func_names != nullptr && is_marker(obj.func_names[0], DLL_NAME_HEAD) &&
           is_marker(obj.func_names[tail_index(obj)], DLL_NAME_TAIL);
}

bool addrs_guarded(const dll_obj &obj) noexcept {
    return obj.func_addrs != nullptr && obj.func_addrs[0] == DLL_ADDR_HEAD &&
           obj.func_addrs[tail_index(obj)] == DLL_ADDR_TAIL;
}

// ---- Opening ----

// True while the marker file exists, whatever its type or content.
bool debug_marker_present() noexcept {
    struct stat status {};
    // stat is glibc's pre-2.33 __xstat here (src/oldest_glibc.h), so that
    // the library runs on the oldest glibc it supports.
    return stat(kDebugMarkerPath, &status) == 0;
}

void report_open_error() noexcept {
    const char *error = dlerror();
    if (error != nullptr && debug_marker_present()) std::printf("dlopen error: %s\n", error);
}

// ---- Resolving ----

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

// Runs under the record's write lock.
int32_t open_and_resolve(dll_obj &obj, CurrentObject &current) noexcept {
    dlerror();  // a stale error must never be taken for this load's
    obj.handle = current.open();
    if (obj.handle == nullptr) {
        report_open_error();
        return DLL_ERR_OPEN;
    }
    for (int32_t i = 1; i <= obj.func_num; ++i) resolve_function(obj, i);
    return 0;
}

}  // namespace

int32_t check_tables(const dll_obj &obj) noexcept {
    if (obj.func_num < 0 || !names_marked(obj)) return DLL_ERR_NAME_TABLE;
    if (!addrs_guarded(obj)) return DLL_ERR_ADDR_TABLE;
    return 0;
}

}  // namespace dll

using namespace dll;

extern "C" int32_t dll_load_obj(dll_obj *obj) noexcept {
    if (obj == nullptr) return DLL_ERR_NULL_ARG;
    if (is_opened(*obj)) return DLL_ERR_STATE;
    if (const int32_t refused = check_tables(*obj)) return refused;

    CurrentObject current(obj->lib_name);  // looked for before the lock: see current_object.h
    dll_wlock(obj);
    const int32_t status = open_and_resolve(*obj, current);
    dll_unwlock(obj);
    if (status != 0) return status;

    if (init_done()) call_load_callback(*obj);  // outside the lock
    return 0;
}

extern "C" int32_t dll_unload_obj(dll_obj *obj) noexcept {
    if (obj == nullptr) return DLL_ERR_NULL_ARG;
    if (!is_opened(*obj)) return DLL_ERR_STATE;
    if (init_done()) call_unload_callback(*obj);
    // The object stays mapped: func_addrs keeps the last load's addresses.
    obj->handle = nullptr;
    return 0;
}

int32_t dll::unload_under_write_lock(dll_obj &obj) noexcept {
    dll_wlock(&obj);
    const int32_t status = dll_unload_obj(&obj);
    dll_unwlock(&obj);
    return status;
}
