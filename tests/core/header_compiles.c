#include "dll_obj.h"

/* On the supported targets the header must have checked the record layout. */
#if (defined(__powerpc__) || defined(__x86_64__)) && !defined(DLL_OBJ_LAYOUT_PINNED)
#error "the record layout was not checked for this target"
#endif

/* ISO C forbids an empty translation unit. */
typedef int header_compiles_as_c99;
