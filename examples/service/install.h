/* Installing a new version of a plugin the way a field update must: copied
 * under a temporary name into the plugin directory, then renamed over the
 * old file. The rename gives the name a new file (a new inode) in one step;
 * the old file lives on, unchanged, while the process has it mapped. Writing
 * into the old file instead would change the pages the running version
 * executes from. */
#ifndef SAMPLE_INSTALL_H
#define SAMPLE_INSTALL_H

#include <sys/types.h>

/* Installs new_file as dir/name. Returns 1, or 0 with dir/name as it was
 * and no temporary file left behind. */
int install_plugin(const char *new_file, const char *dir, const char *name);

/* The inode number of the file at path, or 0 when there is none. */
ino_t inode_of(const char *path);

#endif
