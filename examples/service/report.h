/* The sample service's story on standard output, and its own checks. */
#ifndef SAMPLE_REPORT_H
#define SAMPLE_REPORT_H

#include <stdint.h>

/* Prints the heading of one step of the story. */
void heading(int step, const char *title);

/* Prints "ok: what" when ok holds, else "FAILED: what" and counts a failure.
 * Called from the main thread only. */
void expect(int ok, const char *what);

/* The number of failed checks so far. */
int failures(void);

/* The name of a library status code, such as "DLL_ERR_OPEN". */
const char *status_name(int32_t status);

#endif
