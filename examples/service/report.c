/*
 * Prints step headings and check results, and keeps the count of failed checks that decides the
 * service's exit status.
 */
#include "report.h"

#include "dll_obj.h"

#include <stdio.h>

/* Has no lock, so expect belongs to one thread. */
static int failed_checks;

void heading(int step, const char *title) { printf("\n== Step %d: %s\n", step, title); }

/* A failed check is counted but does not stop the run. */
void expect(int ok, const char *what) {
    printf("  %s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failed_checks;
}

int failures(void) { return failed_checks; }

const char *status_name(int32_t status) {
    switch (status) {
    case DLL_OK: return "DLL_OK";
    case DLL_ERR_NULL_ARG: return "DLL_ERR_NULL_ARG";
    case DLL_ERR_NO_NAME: return "DLL_ERR_NO_NAME";
    case DLL_ERR_OPEN: return "DLL_ERR_OPEN";
    case DLL_ERR_ADDR_TABLE: return "DLL_ERR_ADDR_TABLE";
    case DLL_ERR_NAME_TABLE: return "DLL_ERR_NAME_TABLE";
    case DLL_ERR_STATE: return "DLL_ERR_STATE";
    case DLL_ERR_SCAN_DIR: return "DLL_ERR_SCAN_DIR";
    default: return "an unknown status";
    }
}
