/* The public interface from C99: a statically declared record loaded,
 * called through under the read lock, and unloaded; and the text of every
 * status. */
#include "dll_obj.h"

#include <stdint.h>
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

static const char unknown_text[] = "unknown dll_obj status";

/* Every status the library returns has a text of its own, which names what
 * went wrong (so two texts swapped show); anything else, the unused codes
 * between them included, is unknown. */
static void check_status_texts(void) {
    static const struct {
        int32_t status;
        const char *word; /* in the status's text; NULL: the status is unknown */
    } cases[] = {
        {DLL_OK, "success"},
        {DLL_ERR_NULL_ARG, "pointer"},
        {DLL_ERR_NO_NAME, "library name"},
        {DLL_ERR_OPEN, "loader"},
        {DLL_ERR_ADDR_TABLE, "address table"},
        {DLL_ERR_NAME_TABLE, "name table"},
        {DLL_ERR_STATE, "record"},
        {DLL_ERR_SCAN_DIR, "directory"},
        {(int32_t)0x415A0000, NULL},
        {(int32_t)0x415A0001, NULL},
        {(int32_t)0x415A0005, NULL},
        {(int32_t)0x415A000B, NULL},
        {(int32_t)0x415A000D, NULL},
        {(int32_t)0x415A00FF, NULL},
        {1, NULL},
        {-1, NULL},
        {INT32_MIN, NULL},
        {INT32_MAX, NULL},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    size_t i, j;
    char what[64];

    for (i = 0; i < count; ++i) {
        const char *text = dll_strerror(cases[i].status);
        snprintf(what, sizeof what, "text of status 0x%08lX", (unsigned long)(uint32_t)cases[i].status);
        if (text == NULL) {
            check(0, what);
            continue;
        }
        if (cases[i].word == NULL) {
            check(strcmp(text, unknown_text) == 0, what);
            continue;
        }
        check(strstr(text, cases[i].word) != NULL && strcmp(text, unknown_text) != 0, what);
        for (j = 0; j < i; ++j) check(strcmp(text, dll_strerror(cases[j].status)) != 0, what);
    }
    check(strcmp(dll_strerror(DLL_OK), "success") == 0, "status 0 reads success");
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
    check_status_texts();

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
