#include "dll_obj.h"

#include <type_traits>

// dll_strerror is defined in the header: it must compile as C++ too, with the
// type C callers see, and promise not to throw.
static_assert(std::is_same_v<decltype(&dll_strerror), const char *(*)(int32_t) noexcept>,
              "dll_strerror keeps its C signature and is noexcept in C++");
static_assert(noexcept(dll_strerror(DLL_OK)), "dll_strerror does not throw");
