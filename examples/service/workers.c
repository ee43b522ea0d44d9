#include "workers.h"

#include "records.h"
#include "timing.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#define WAIT_LIMIT_SECONDS 60

struct worker {
    pthread_t thread;
    int number;
    unsigned long counts[OUTCOMES]; /* guarded by progress_lock */
};

static struct worker workers[WORKER_COUNT];
static pthread_mutex_t progress_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t progress_made = PTHREAD_COND_INITIALIZER;
static int stopping; /* guarded by progress_lock */

static int answers_of(const struct greet_release *release, const char *version, const char *hello) {
    return strcmp(version, release->version) == 0 && strcmp(hello, release->hello) == 0;
}

/* Right when both answers are one release's: the read lock keeps the whole
 * table from one load, so an update never mixes the versions in a request. */
static int greet(const dll_obj *record, int n) {
    (void)n;
    const char *version = call_text(record, GREET_VERSION);
    const char *hello = call_text(record, GREET_HELLO);
    return answers_of(&greet_v1, version, hello) || answers_of(&greet_v2, version, hello);
}

static int calculate(const dll_obj *record, int n) {
    return call_binary(record, CALC_ADD, n, 2) == n + 2 && call_binary(record, CALC_MUL, n, 3) == 3 * n;
}

struct request {
    dll_obj *record;
    int (*call)(const dll_obj *record, int n); /* 1 when the answers are right */
    enum outcome done;
};

static const struct request requests[] = {{&greet_record, greet, GREETED}, {&calc_record, calculate, CALCULATED}};

/*
 * The lock discipline: the read lock holds the record's opened state and
 * addresses steady from the check of the handle to the end of the call. It
 * is held for the call only, since an unload waits for every holder.
 */
static enum outcome serve(const struct request *request, int n) {
    enum outcome outcome = SKIPPED;
    dll_rlock(request->record);
    if (request->record->handle != NULL) outcome = request->call(request->record, n) ? request->done : WRONG;
    dll_unrlock(request->record);
    return outcome;
}

/* Counts the outcome; returns 1 once the worker is to stop. */
static int count(struct worker *worker, enum outcome outcome) {
    pthread_mutex_lock(&progress_lock);
    ++worker->counts[outcome];
    const int stop = stopping;
    pthread_cond_broadcast(&progress_made);
    pthread_mutex_unlock(&progress_lock);
    return stop;
}

static void *work(void *arg) {
    struct worker *worker = arg;
    const size_t kinds = sizeof requests / sizeof requests[0];
    for (size_t i = 0;; ++i) {
        if (count(worker, serve(&requests[i % kinds], worker->number))) break;
        sleep_ms(1); /* the time between two requests */
    }
    return NULL;
}

void workers_start(void) {
    for (int i = 0; i < WORKER_COUNT; ++i) {
        workers[i].number = i + 1;
        pthread_create(&workers[i].thread, NULL, work, &workers[i]);
    }
}

/* Under progress_lock. */
static int every_worker_counted_more(enum outcome outcome, const unsigned long *before) {
    for (int i = 0; i < WORKER_COUNT; ++i) {
        if (workers[i].counts[outcome] <= before[i]) return 0;
    }
    return 1;
}

int workers_wait_for(enum outcome outcome) {
    unsigned long before[WORKER_COUNT];
    const struct timespec deadline = deadline_after(WAIT_LIMIT_SECONDS);
    pthread_mutex_lock(&progress_lock);
    for (int i = 0; i < WORKER_COUNT; ++i) before[i] = workers[i].counts[outcome];
    while (!every_worker_counted_more(outcome, before)) {
        if (pthread_cond_timedwait(&progress_made, &progress_lock, &deadline) == ETIMEDOUT) break;
    }
    const int done = every_worker_counted_more(outcome, before);
    pthread_mutex_unlock(&progress_lock);
    return done;
}

void workers_stop(void) {
    pthread_mutex_lock(&progress_lock);
    stopping = 1;
    pthread_mutex_unlock(&progress_lock);
    for (int i = 0; i < WORKER_COUNT; ++i) pthread_join(workers[i].thread, NULL);
}

unsigned long workers_report(enum outcome summed) {
    unsigned long sum = 0;
    for (int i = 0; i < WORKER_COUNT; ++i) {
        const unsigned long *counts = workers[i].counts;
        printf("  worker %d: %lu greetings, %lu calculations, %lu skipped, %lu wrong\n", workers[i].number,
               counts[GREETED], counts[CALCULATED], counts[SKIPPED], counts[WRONG]);
        sum += counts[summed];
    }
    return sum;
}
