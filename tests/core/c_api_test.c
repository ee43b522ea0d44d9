/* The public interface from C99: a statically declared record loaded,
 * called through under the read lock, and unloaded. */
#include "dll_obj.h"

#include <stdio.h>
#include <string.h>

static const char *alpha_names[] = {DLL_NAME_HEAD, "alpha_one", "alpha_three", DLL_NAME_TAIL};
static void *alpha_addrs[] = {DLL_ADDR_HEAD, NULL, NULL, DLL_ADDR_TAIL};
static dll_obj alpha = DLL_OBJ_INITIALIZER(DLL_FIXTURE_DIR "/libfix_alpha.so", 2, alpha_names, alpha_addrs);

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

typedef int (*int_fn)(void);

static int call(int index) {
    int_fn fn;
    /* Object pointers and function pointers convert through memcpy in ISO C. */
    memcpy(&fn, &alpha.func_addrs[index], sizeof fn);
    return fn();
}

int main(void) {
    int sum;
    check(dll_load_obj(NULL) == DLL_ERR_NULL_ARG, "null record refused");
    check(dll_load_obj(&alpha) == DLL_OK, "load succeeds");
    check(alpha.handle != NULL, "record opened");

    dll_rlock(&alpha);
    sum = call(1) + call(2);
    dll_unrlock(&alpha);
    check(sum == 4, "calls through the resolved addresses");

    check(dll_load_obj(&alpha) == DLL_ERR_STATE, "second load refused");
    dll_wlock(&alpha);
    check(dll_unload_obj(&alpha) == DLL_OK, "unload succeeds");
    dll_unwlock(&alpha);
    check(alpha.handle == NULL, "record not opened");
    check(alpha.readers == 0 && alpha.writer == 0, "lock free");

    puts(failures == 0 ? "c_api_test: all checks passed" : "c_api_test: failed");
    return failures == 0 ? 0 : 1;
}
