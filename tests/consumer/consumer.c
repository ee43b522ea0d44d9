/* A program outside the project, built against an installed libdll_obj. It
 * loads a record naming the library itself, calls through the resolved
 * address, and checks that the header's version is the package's. */
#include <dll_obj.h>

#include <stdio.h>
#include <string.h>

static const char *self_names[] = {DLL_NAME_HEAD, "dll_rlock", DLL_NAME_TAIL};
static void *self_addrs[] = {DLL_ADDR_HEAD, NULL, DLL_ADDR_TAIL};
static dll_obj self = DLL_OBJ_INITIALIZER("libdll_obj.so.1", 1, self_names, self_addrs);

typedef int32_t (*lock_fn)(dll_obj *);

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char version[32];
    lock_fn rlock;

    snprintf(version, sizeof version, "%d.%d.%d", DLL_OBJ_VERSION_MAJOR, DLL_OBJ_VERSION_MINOR,
             DLL_OBJ_VERSION_PATCH);
    printf("consumer: dll_obj.h version %s, package version %s\n", version, PACKAGE_VERSION);
    check(strcmp(version, PACKAGE_VERSION) == 0, "header and package versions agree");

    check(dll_load_obj(&self) == DLL_OK, "the installed library loads itself by its SONAME");
    /* Object pointers and function pointers convert through memcpy in ISO C. */
    memcpy(&rlock, &self.func_addrs[1], sizeof rlock);
    check(rlock == dll_rlock, "dll_rlock resolved to the linked one");
    check(rlock(&self) == 0 && dll_unrlock(&self) == 0, "read lock through the resolved address");

    dll_wlock(&self);
    check(dll_unload_obj(&self) == DLL_OK, "unload");
    dll_unwlock(&self);

    puts(failures == 0 ? "consumer: all checks passed" : "consumer: failed");
    return failures == 0 ? 0 : 1;
}
