/* Pauses and deadlines. Pauses only let threads run; nothing's outcome
 * depends on their length. */
#ifndef SAMPLE_TIMING_H
#define SAMPLE_TIMING_H

#include <time.h>

void sleep_ms(long ms);

/* The time, on pthread_cond_timedwait's clock, seconds from now. */
struct timespec deadline_after(int seconds);

#endif
