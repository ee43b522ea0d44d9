/*
 * Resolves callbacks by name with dlsym and runs them; the caller checks for null in between,
 * since run_callback does not.
 */
#include "callback_symbol.h"

#include "db.h"

#include <dlfcn.h>

#include <cstdio>

namespace dll {

Callback find_global_callback(const char *name) noexcept {
    return reinterpret_cast<Callback>(dlsym(RTLD_DEFAULT, name));
}

void run_callback(Callback cb, const char *name) noexcept {
    const int32_t result = cb();
    if (result != 0 && verbose()) std::printf("%s returned %d\n", name, static_cast<int>(result));
}

}  // namespace dll
