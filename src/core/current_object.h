// Opening a record's shared object as its file stands now (current_object.cpp),
// and the file name that the callbacks and the close pass go by.
#pragma once

#include <cstring>

namespace dll {

// The part of lib_name after its last '/': the file's own name. A record
// named by a path has its callbacks named after it, and the close pass looks
// for it in the directory it is given.
inline const char *file_name(const char *lib_name) noexcept {
    const char *const slash = std::strrchr(lib_name, '/');
    return slash != nullptr ? slash + 1 : lib_name;
}

// Opens lib_name with immediate binding and without global visibility, as
// its file stands now, and returns the loader's handle, or null with the
// loader's error text set (or none, for a path too long to spell).
//
// The first open of a name is the loader's own: a bare name is searched for.
// Once an object answers to the name, the loader would hand that object back
// without looking at the disk, so the file is looked at first: the file that
// lib_name names (for a bare name, the one of that name in the directory the
// loader found the mapped object in) comes back as the object already mapped
// from it when there is one, and is otherwise opened under a spelling of its
// path the process has never used, so that the loader maps it anew.
void *open_current_object(const char *lib_name) noexcept;

}  // namespace dll
