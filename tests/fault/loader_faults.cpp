#include "loader_faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
void *__real_dlopen(const char *file, int mode);
void *__real_dlsym(void *handle, const char *name);
int __real_scandir(const char *dir, struct dirent ***list, int (*select)(const struct dirent *),
                   int (*compare)(const struct dirent **, const struct dirent **));
int __real_scandir64(const char *dir, struct dirent64 ***list, int (*select)(const struct dirent64 *),
                     int (*compare)(const struct dirent64 **, const struct dirent64 **));
}

// Where the sanitizer runtime is linked into the program (clang), the wrapping
// reaches its own calls too, made before it is ready: these functions stay
// uninstrumented.
#define DLL_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

namespace dll_test::faults {

namespace {

int failing_call = 0;  // 0 while disarmed
int calls_made = 0;
int log_fd = -1;

// A file and a symbol that do not exist: asking the real loader for them
// fails exactly as a real failure does, with its error message set.
constexpr const char *kMissingObject = "/nonexistent/dll_fault_injected.so";
constexpr const char *kMissingSymbol = "dll_fault_injected_symbol";

// Counts and logs the call; true for the one that must fail.
DLL_UNINSTRUMENTED bool must_fail(const char *function, const char *argument) {
    if (failing_call == 0) return false;
    const bool fail = ++calls_made == failing_call;
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s %s %s\n", fail ? "fault" : "call", function,
                                argument != nullptr ? argument : "(null)");
    // A cut line still ends with a newline.
    if (n >= static_cast<int>(sizeof line)) line[sizeof line - 2] = '\n';
    if (n > 0) (void)!write(log_fd, line, std::strlen(line));
    return fail;
}

template <typename Real, typename List, typename Select, typename Compare>
DLL_UNINSTRUMENTED int scan(Real real, const char *dir, List list, Select select, Compare compare) {
    if (must_fail("scandir", dir)) {
        errno = ENOMEM;
        return -1;
    }
    return real(dir, list, select, compare);
}

}  // namespace

void arm(int nth, int fd) {
    failing_call = nth;
    calls_made = 0;
    log_fd = fd;
}

void disarm() { failing_call = 0; }

}  // namespace dll_test::faults

using dll_test::faults::must_fail;

extern "C" {

// An open with RTLD_NOLOAD only asks whether an object is loaded, and opens
// nothing: it is not one of the opens that can fail.
DLL_UNINSTRUMENTED void *__wrap_dlopen(const char *file, int mode) {
    if (mode & RTLD_NOLOAD) return __real_dlopen(file, mode);
    return __real_dlopen(must_fail("dlopen", file) ? dll_test::faults::kMissingObject : file, mode);
}

DLL_UNINSTRUMENTED void *__wrap_dlsym(void *handle, const char *name) {
    const bool fail = must_fail(handle == RTLD_DEFAULT ? "dlsym-global" : "dlsym", name);
    return __real_dlsym(handle, fail ? dll_test::faults::kMissingSymbol : name);
}

DLL_UNINSTRUMENTED int __wrap_scandir(const char *dir, struct dirent ***list, int (*select)(const struct dirent *),
                   int (*compare)(const struct dirent **, const struct dirent **)) {
    return dll_test::faults::scan(__real_scandir, dir, list, select, compare);
}

DLL_UNINSTRUMENTED int __wrap_scandir64(const char *dir, struct dirent64 ***list, int (*select)(const struct dirent64 *),
                     int (*compare)(const struct dirent64 **, const struct dirent64 **)) {
    return dll_test::faults::scan(__real_scandir64, dir, list, select, compare);
}

}  // extern "C"
