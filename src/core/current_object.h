// Opening a record's shared object as its file stands now (current_object.cpp),
// and the file name that the callbacks and the close pass go by.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>

namespace dll {

// The part of lib_name after its last '/': the file's own name. A record
// named by a path has its callbacks named after it, and the close pass looks
// for it in the directory it is given.
inline const char *file_name(const char *lib_name) noexcept {
    const char *const slash = std::strrchr(lib_name, '/');
    return slash != nullptr ? slash + 1 : lib_name;
}

// A path built in place, PATH_MAX bytes at most; fits() is false once a
// piece did not fit, and the path is then not used.
class PathBuffer {
public:
    void append(const char *text, std::size_t length) noexcept {
        if (!fits_ || length >= sizeof text_ - length_) {
            fits_ = false;
            return;
        }
        std::memcpy(text_ + length_, text, length);
        length_ += length;
        text_[length_] = '\0';
    }
    void append(const char *text) noexcept { append(text, std::strlen(text)); }
    void clear() noexcept {
        length_ = 0;
        text_[0] = '\0';
        fits_ = true;
    }

    bool fits() const noexcept { return fits_; }
    const char *c_str() const noexcept { return text_; }

private:
    char text_[PATH_MAX] = {'\0'};
    std::size_t length_ = 0;
    bool fits_ = true;
};

// The object a load of lib_name opens, as its file stands now.
//
// The first open of a name is the loader's own: a bare name is searched for.
// Once an object answers to the name, the loader would hand that object back
// without looking at the disk, so the file is looked at first: the file that
// lib_name names (for a bare name, the one of that name in the directory the
// loader found the mapped object in) comes back as the object already mapped
// from it when there is one, and is otherwise opened under a spelling of its
// path the process has never used, so that the loader maps it anew.
//
// The constructor looks at the file and the process's mappings, which takes
// time in proportion to the objects mapped; a load does it before it takes
// the record's lock, so that callers do not wait for it. open() then opens
// what was found, with immediate binding and without global visibility, under
// the lock; null with the loader's error text set (or none, for a path too
// long to spell).
class CurrentObject {
public:
    explicit CurrentObject(const char *lib_name) noexcept;
    void *open() noexcept;

private:
    const char *lib_name_;
    void *mapped_ = nullptr;  // the object already mapped from the file, if any
    bool by_path_ = false;    // open path_, not lib_name
    PathBuffer path_;
};

}  // namespace dll
