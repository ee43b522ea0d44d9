/* The service's worker threads: each serves greeting and calculation
 * requests in turn, calling the plugins through their records. */
#ifndef SAMPLE_WORKERS_H
#define SAMPLE_WORKERS_H

#define WORKER_COUNT 4

/* What became of one request. */
enum outcome {
    GREETED,    /* called libgreet.so and got one release's answers */
    CALCULATED, /* called libcalc.so and got the right answer */
    SKIPPED,    /* the record was not opened, so nothing was called */
    WRONG,      /* a plugin gave a wrong answer */
    OUTCOMES
};

void workers_start(void);

/* Waits until every worker has counted the outcome once more than when the
 * call began. Returns 1, or 0 when a minute passes first. */
int workers_wait_for(enum outcome outcome);

/* Tells the workers to stop after their current request, and joins them. */
void workers_stop(void);

/* Prints each worker's counts; returns the sum of one outcome's counts.
 * Only after workers_stop. */
unsigned long workers_report(enum outcome summed);

#endif
