/*
 * Builds callback symbol names in two steps: the library name is shortened to a base, which the
 * caller then passes to either formatter.
 */
#include "callback_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dll {

namespace {
constexpr std::size_t kSuffixLength = 3;
}

void form_base_name(const char *lib_name, NameBuffer &out) noexcept {
    const char *const name = lib_name != nullptr ? lib_name : "";
    const std::size_t length = std::strlen(name);
    // Testing the length first keeps the unsigned subtraction from wrapping: "libfoo.so" (9) keeps
    // 6, "ab" keeps 0.
    const std::size_t kept =
        std::min(length > kSuffixLength ? length - kSuffixLength : 0, kNameBufferSize - 1);
    std::memcpy(out, name, kept);
    out[kept] = '\0';
}

void form_load_cb_name(const char *base, NameBuffer &out) noexcept {
    std::snprintf(out, kNameBufferSize, "%s_zun_load_cb", base);
}

void form_unload_cb_name(const char *base, NameBuffer &out) noexcept {
    std::snprintf(out, kNameBufferSize, "%s_zun_unload_cb", base);
}

}  // namespace dll
