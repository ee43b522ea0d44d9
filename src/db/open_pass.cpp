// Loading every record that is not opened.
#include "db.h"

#include <cstdio>

using namespace dll;

extern "C" int32_t dll_open_avail_libs(void) noexcept {
    if (verbose()) std::puts("in dll_open_avail_libs");
    bool open_failed = false;
    for (dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        if (is_opened(*obj)) continue;
        if (verbose()) std::printf("lib: %s\n", obj->lib_name);
        const int32_t status = dll_load_obj(obj);
        if (status == DLL_ERR_OPEN) {
            open_failed = true;  // the walk goes on, but the pass reports it
        } else if (status != 0) {
            if (verbose()) std::printf("lib: %s load failed with 0x%x\n", obj->lib_name, static_cast<unsigned>(status));
            return status;
        }
    }
    return open_failed ? DLL_ERR_OPEN : 0;
}
