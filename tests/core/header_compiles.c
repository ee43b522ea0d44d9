#include "dll_obj.h"

/* ISO C forbids an empty translation unit. */
typedef int header_compiles_as_c99;
