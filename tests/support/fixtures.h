// The fixture shared objects built beside the tests. The loader finds them
// by their bare file names in DLL_FIXTURE_DIR, the test programs' run path.
#pragma once

#include <string>

namespace dll_test {

inline std::string fixture_path(const std::string &file) { return std::string(DLL_FIXTURE_DIR) + "/" + file; }

inline constexpr const char *kAlpha = "libfix_alpha.so";  // alpha_one/two/three return 1/2/3
inline constexpr const char *kBeta = "libfix_beta.so";    // beta_value returns 42
inline constexpr const char *kEmpty = "libfix_empty.so";  // nothing the tests look up
inline constexpr const char *kNullSymbol = "libfix_null.so";  // null_function resolves to null
inline constexpr const char *kUnbound = "libfix_unbound.so";  // unbound_caller calls a function defined nowhere
inline constexpr const char *kOwnCallbacks = "libfix_own_cb.so";  // defines its own callbacks; own_callback_runs
inline constexpr const char *kMissing = "libfix_missing.so";  // never built

}  // namespace dll_test
