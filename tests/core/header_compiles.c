#include "dll_obj.h"

/* On the supported targets the header must have checked the record layout. */
#if (defined(__powerpc__) || defined(__x86_64__)) && !defined(DLL_OBJ_LAYOUT_PINNED)
#error "the record layout was not checked for this target"
#endif

/* The version macros work in #if; a missing one would count as 0 there. */
#if DLL_OBJ_VERSION_NUMBER < 10000 || !defined(DLL_OBJ_VERSION_PATCH)
#error "the version macros are missing"
#endif

/* dll_strerror, defined in the header, compiles as C99 with its documented
 * type. This also keeps the translation unit from being empty. */
const char *(*const header_strerror_type)(int32_t) = dll_strerror;
