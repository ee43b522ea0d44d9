// Callback symbols, looked up in the process's global scope.
#pragma once

#include <cstdint>

namespace dll {

using Callback = int32_t (*)(void);

// The function of that name in the default global scope, or null.
Callback find_global_callback(const char *name) noexcept;

// Calls cb and traces a non-zero result under its name when verbose.
void run_callback(Callback cb, const char *name) noexcept;

}  // namespace dll
