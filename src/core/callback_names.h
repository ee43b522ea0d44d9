// Names derived from a record's lib_name: the base name (lib_name less its
// last three characters) and the two callback symbols formed from it.
#pragma once

#include <cstddef>

namespace dll {

inline constexpr std::size_t kNameBufferSize = 256;
using NameBuffer = char[kNameBufferSize];

// Writes lib_name less its last three characters into out. A name shorter
// than three characters, or none (a record loaded with a null lib_name opens
// the program itself), gives an empty base; a longer base than fits is cut at
// 255 characters.
void form_base_name(const char *lib_name, NameBuffer &out) noexcept;

// "<base>_zun_load_cb" and "<base>_zun_unload_cb", cut at 255 characters.
void form_load_cb_name(const char *base, NameBuffer &out) noexcept;
void form_unload_cb_name(const char *base, NameBuffer &out) noexcept;

}  // namespace dll
