// Unloading the opened records whose files a directory names, or all.
#include "db.h"
#include "dir_listing.h"
#include "listing_search.h"
#include "locked_unload.h"

#include <cstdio>

using namespace dll;

namespace {

int32_t close_record(dll_obj &obj) noexcept {
    const int32_t status = unload_under_write_lock(obj);
    if (verbose()) std::printf(status == 0 ? "%s is closed\n" : "%s can't be closed\n", obj.lib_name);
    return status;
}

// Without a listing every opened record goes.
int32_t close_matching(const DirListing *listing) noexcept {
    for (dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        if (!is_opened(*obj)) continue;
        if (listing != nullptr && !listing_has_match(listing->names(), obj->lib_name)) continue;
        if (const int32_t status = close_record(*obj)) return status;
    }
    return 0;
}

}  // namespace

extern "C" int32_t dll_close_unavail_libs(const char *dir) noexcept {
    if (verbose()) std::puts("in dll_close_unavail_libs");
    if (dir == nullptr) return close_matching(nullptr);
    // Released on every path when it goes out of scope.
    const DirListing listing(dir);
    if (listing.failed()) return DLL_ERR_SCAN_DIR;
    if (listing.names().empty()) return 0;
    return close_matching(&listing);
}
