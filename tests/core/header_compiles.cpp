#include "dll_obj.h"
