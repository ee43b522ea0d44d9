// The two batch passes over the whole database: loading every record that is
// not opened, and unloading the opened records whose files a directory names
// (or all of them). Neither locks the list; a record's write lock is taken
// only around its own load or unload, after the opened-state test.
#include "current_object.h"
#include "database.h"
#include "directory_match.h"
#include "load_unload.h"

#include <cstdio>

using namespace dll;

namespace {

int32_t close_record(dll_obj &obj) noexcept {
    const int32_t status = unload_under_write_lock(obj);
    if (verbose()) std::printf(status == 0 ? "%s is closed\n" : "%s can't be closed\n", obj.lib_name);
    return status;
}

// Without a listing every opened record goes; with one, those whose file
// name (lib_name, or its part after the last '/') an entry matches. The
// first unload that fails ends the pass.
int32_t close_matching(const DirListing *listing) noexcept {
    for (dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        if (!is_opened(*obj)) continue;
        if (listing != nullptr && !listing_has_match(listing->names(), file_name(obj->lib_name))) continue;
        if (const int32_t status = close_record(*obj)) return status;
    }
    return 0;
}

}  // namespace

// An open failure lets the walk go on, and the pass reports it; any other
// failure ends the pass at once.
extern "C" int32_t dll_open_avail_libs(void) noexcept {
    if (verbose()) std::puts("in dll_open_avail_libs");
    bool open_failed = false;
    for (dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        if (is_opened(*obj)) continue;
        if (verbose()) std::printf("lib: %s\n", obj->lib_name);
        const int32_t status = dll_load_obj(obj);
        if (status == DLL_ERR_OPEN) {
            open_failed = true;
        } else if (status != 0) {
            if (verbose()) std::printf("lib: %s load failed with 0x%x\n", obj->lib_name, static_cast<unsigned>(status));
            return status;
        }
    }
    return open_failed ? DLL_ERR_OPEN : 0;
}

// A directory that cannot be scanned, or whose names cannot be listed for
// want of memory, gives DLL_ERR_SCAN_DIR and closes nothing.
extern "C" int32_t dll_close_unavail_libs(const char *dir) noexcept {
    if (verbose()) std::puts("in dll_close_unavail_libs");
    if (dir == nullptr) return close_matching(nullptr);
    // Released on every path when it goes out of scope.
    const DirListing listing(dir);
    if (listing.failed()) return DLL_ERR_SCAN_DIR;
    if (listing.names().empty()) return 0;
    return close_matching(&listing);
}
