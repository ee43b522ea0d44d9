// Force-included into the library's objects (cmake/oldest_glibc.cmake), so
// that a library built against a current glibc also runs on the oldest glibc
// its package supports. The test dynamic_interface fails on any symbol version
// newer than that. Only architectures that cmake/oldest_glibc.cmake names an
// oldest glibc for include it; each of them needs its stat layout here.
//
// Before glibc 2.33, stat was an inline function of <sys/stat.h> that called
// __xstat (__xstat64 for the 64-bit layout that _FILE_OFFSET_BITS=64 gives
// struct stat) with the layout version, _STAT_VER; 2.33 made stat a function
// of its own, under a new symbol version, and kept __xstat for the programs
// built before. The library's stat calls take that older path, so that they
// are the same stat on every glibc.
#pragma once

#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__powerpc__) && !defined(__powerpc64__)
#define DLL_STAT_LAYOUT 3
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64
#define DLL_XSTAT "__xstat64"
#else
#define DLL_XSTAT "__xstat"
#endif
#elif defined(__x86_64__) && defined(__LP64__)
#define DLL_STAT_LAYOUT 1
#define DLL_XSTAT "__xstat"
#else
#error "cmake/oldest_glibc.cmake names an oldest glibc for this architecture, but oldest_glibc.h knows no stat layout version for it"
#endif

int dll_glibc_xstat(int layout, const char *path, struct stat *status) __asm__(DLL_XSTAT);

static inline int dll_glibc_stat(const char *path, struct stat *status) {
    return dll_glibc_xstat(DLL_STAT_LAYOUT, path, status);
}
#define stat(path, status) dll_glibc_stat(path, status)

#ifdef __cplusplus
}
#endif
