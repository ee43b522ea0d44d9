/*
 * Sleeps out full pauses despite signals, and makes absolute deadlines.
 */
#include "timing.h"

#include <errno.h>

/* An interrupted nanosleep stores the unslept time in left, so the retry sleeps just that. */
void sleep_ms(long ms) {
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

/* Adding whole seconds needs no tv_nsec carry. */
struct timespec deadline_after(int seconds) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds;
    return now;
}
