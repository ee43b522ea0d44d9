/*
 * Replaces a file in two stages: a temporary file gets its contents and mode and is flushed, then
 * a single rename gives it the final name. Each failure after the temporary file exists unlinks
 * it.
 */
#include "install.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PATH_SIZE = 512 };

static int write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        /* write may take fewer bytes than asked: if it takes 5000 of 8192, the next round sends
           the remaining 3192. */
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 0;
        data += written;
        size -= (size_t)written;
    }
    return 1;
}

static int copy_contents(int from, int to) {
    char block[8192];
    for (;;) {
        const ssize_t got = read(from, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        /* Only end of file (0) counts as success; a read error returns 0. */
        if (got <= 0) return got == 0;
        if (!write_all(to, block, (size_t)got)) return 0;
    }
}

/* Copies new_file into the temporary file made from the template path, with
 * new_file's permissions, and flushes it to the disk. */
static int copy_to_temporary(const char *new_file, char *path) {
    const int from = open(new_file, O_RDONLY);
    if (from < 0) return 0;
    struct stat status;
    const int to = fstat(from, &status) == 0 ? mkstemp(path) : -1;
    int copied = 0;
    if (to >= 0) {
        /* mkstemp creates the file with mode 0600, so the source's permission bits are set here. */
        copied = copy_contents(from, to) && fchmod(to, status.st_mode & 07777) == 0 && fsync(to) == 0;
        /* close comes first in the condition so that it runs even after a failed copy. */
        copied = close(to) == 0 && copied;
        if (!copied) unlink(path);
    }
    close(from);
    return copied;
}

int install_plugin(const char *new_file, const char *dir, const char *name) {
    char temporary[PATH_SIZE];
    char target[PATH_SIZE];
    /* A hidden name: a directory scan of the close pass leaves it out. */
    const int temporary_length = snprintf(temporary, sizeof temporary, "%s/.%s.XXXXXX", dir, name);
    const int target_length = snprintf(target, sizeof target, "%s/%s", dir, name);
    /* snprintf returns the length it needed, so 512 or more means the path was cut short. */
    if (temporary_length < 0 || temporary_length >= PATH_SIZE || target_length < 0 || target_length >= PATH_SIZE) {
        return 0;
    }
    if (!copy_to_temporary(new_file, temporary)) return 0;
    /* Both paths lie in dir because rename cannot cross file systems. */
    if (rename(temporary, target) == 0) return 1;
    unlink(temporary);
    return 0;
}

ino_t inode_of(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 ? status.st_ino : 0;
}
