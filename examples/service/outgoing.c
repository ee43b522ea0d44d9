/*
 * Builds a directory holding one file and takes it down again, file first, since rmdir removes
 * only empty directories.
 */
#include "outgoing.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int outgoing_create(struct outgoing *outgoing, const char *file_name) {
    strcpy(outgoing->dir, "/tmp/sample_service_outgoing.XXXXXX");
    /* mkdtemp replaces the X's in place, so dir then holds the real path. */
    if (mkdtemp(outgoing->dir) == NULL) return 0;
    snprintf(outgoing->entry, sizeof outgoing->entry, "%s/%s", outgoing->dir, file_name);
    FILE *file = fopen(outgoing->entry, "w");
    if (file == NULL) {
        rmdir(outgoing->dir);
        return 0;
    }
    fclose(file);
    return 1;
}

void outgoing_remove(const struct outgoing *outgoing) {
    remove(outgoing->entry);
    rmdir(outgoing->dir);
}
