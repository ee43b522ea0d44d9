// Taking a record back to not opened. The caller holds the record's write
// lock, so the unload callback runs under it.
#include "callback_names.h"
#include "callback_symbol.h"
#include "db.h"

#include <cstdio>

using namespace dll;

namespace {

void run_unload_callback(const dll_obj &obj) noexcept {
    NameBuffer base, unload_name;
    form_base_name(obj.lib_name, base);
    form_unload_cb_name(base, unload_name);
    if (obj.unload_cb != nullptr) {
        run_callback(obj.unload_cb, unload_name);
    } else if (verbose()) {
        std::printf("%s is not defined\n", unload_name);
    }
}

}  // namespace

extern "C" int32_t dll_unload_obj(dll_obj *obj) noexcept {
    if (obj == nullptr) return DLL_ERR_NULL_ARG;
    if (!is_opened(*obj)) return DLL_ERR_STATE;
    if (init_done()) run_unload_callback(*obj);
    // The object stays mapped: func_addrs keeps the last load's addresses.
    obj->handle = nullptr;
    return 0;
}
