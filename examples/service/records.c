/* The records, laid out statically: the caller owns every record, name and
 * table, and the library fills in the addresses and the state. */
#include "records.h"

#include <string.h>

static const char *greet_names[] = {DLL_NAME_HEAD, "greet_hello", "greet_farewell", "greet_version",
                                    DLL_NAME_TAIL};
static void *greet_addrs[] = {DLL_ADDR_HEAD, NULL, NULL, NULL, DLL_ADDR_TAIL};
dll_obj greet_record = DLL_OBJ_INITIALIZER("libgreet.so", 3, greet_names, greet_addrs);

static const char *calc_names[] = {DLL_NAME_HEAD, "calc_add", "calc_sub", "calc_mul", DLL_NAME_TAIL};
static void *calc_addrs[] = {DLL_ADDR_HEAD, NULL, NULL, NULL, DLL_ADDR_TAIL};
dll_obj calc_record = DLL_OBJ_INITIALIZER("libcalc.so", 3, calc_names, calc_addrs);

static const char *missing_names[] = {DLL_NAME_HEAD, "missing_probe", DLL_NAME_TAIL};
static void *missing_addrs[] = {DLL_ADDR_HEAD, NULL, DLL_ADDR_TAIL};
dll_obj missing_record = DLL_OBJ_INITIALIZER("libmissing.so", 1, missing_names, missing_addrs);

/* As plugins/greet.c answers for GREET_VERSION 1 and 2. */
const struct greet_release greet_v1 = {"1.0", "hello"};
const struct greet_release greet_v2 = {"2.0", "hello, world"};

/* ISO C has no cast between object and function pointers: the address is
 * copied into a function pointer of the plugin's type instead. */
typedef const char *(*text_fn)(void);
typedef int (*binary_fn)(int, int);

const char *call_text_at(void *address) {
    text_fn fn;
    memcpy(&fn, &address, sizeof fn);
    return fn();
}

const char *call_text(const dll_obj *record, int index) { return call_text_at(record->func_addrs[index]); }

int call_binary(const dll_obj *record, int index, int a, int b) {
    binary_fn fn;
    memcpy(&fn, &record->func_addrs[index], sizeof fn);
    return fn(a, b);
}
