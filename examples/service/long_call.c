/*
 * Runs one request on its own thread and publishes its progress as a phase guarded by state_lock.
 * The phase only moves forward, from NOT_YET through HOLDING to RELEASED, so this serves one
 * request per process.
 */
#include "long_call.h"

#include "records.h"
#include "timing.h"

#include <pthread.h>
#include <stdio.h>

static pthread_t thread;
static pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t state_changed = PTHREAD_COND_INITIALIZER;
enum phase { NOT_YET, HOLDING, RELEASED };
static enum phase current; /* guarded by state_lock */

static void enter(enum phase next) {
    pthread_mutex_lock(&state_lock);
    current = next;
    pthread_cond_broadcast(&state_changed);
    pthread_mutex_unlock(&state_lock);
}

int long_call_holding(void) {
    pthread_mutex_lock(&state_lock);
    const int holding = current == HOLDING;
    pthread_mutex_unlock(&state_lock);
    return holding;
}

static void *long_request(void *unused) {
    (void)unused;
    dll_rlock(&greet_record);
    printf("  [request] a long call to greet_farewell holds libgreet.so's read lock\n");
    enter(HOLDING);
    const char *answer = call_text(&greet_record, GREET_FAREWELL);
    sleep_ms(100); /* the call takes its time */
    printf("  [request] greet_farewell returns \"%s\"; the read lock is released\n", answer);
    /* Set while the read lock is still held: a writer that gets in after the release already finds
       RELEASED. */
    enter(RELEASED);
    dll_unrlock(&greet_record);
    return NULL;
}

void long_call_start(void) {
    pthread_create(&thread, NULL, long_request, NULL);
    /* The phase is tested before the first wait, in case the thread has already reached HOLDING,
       and after each wake-up, which may be spurious. */
    pthread_mutex_lock(&state_lock);
    while (current == NOT_YET) pthread_cond_wait(&state_changed, &state_lock);
    pthread_mutex_unlock(&state_lock);
}

void long_call_join(void) { pthread_join(thread, NULL); }
