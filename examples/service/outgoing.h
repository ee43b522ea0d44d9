/* The "outgoing" directory of a field update: it names the files the update
 * replaces, and the service closes the records whose files it names. */
#ifndef SAMPLE_OUTGOING_H
#define SAMPLE_OUTGOING_H

struct outgoing {
    char dir[64];
    char entry[128];
};

/* Makes a fresh directory under /tmp holding one empty file, file_name.
 * Returns 1, or 0 with nothing left behind. */
int outgoing_create(struct outgoing *outgoing, const char *file_name);

void outgoing_remove(const struct outgoing *outgoing);

#endif
