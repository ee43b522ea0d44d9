#include "callbacks.h"

#include "long_call.h"

#include <stdio.h>
#include <string.h>

/* Callbacks run in the thread that called the library: the main thread. */
static char log_text[256];

static void log_event(const char *event) {
    const size_t used = strlen(log_text);
    snprintf(log_text + used, sizeof log_text - used, "%s%s", used > 0 ? " " : "", event);
}

const char *callback_log(void) { return log_text; }

int32_t libgreet_zun_load_cb(void) {
    printf("  [libgreet callback] loaded: greetings are served\n");
    log_event("greet:load");
    return 0;
}

/* Runs under the record's write lock: no request is inside libgreet.so. */
int32_t libgreet_zun_unload_cb(void) {
    printf("  [libgreet callback] unloading: greetings stop\n");
    log_event(long_call_holding() ? "greet:unload-while-read-locked" : "greet:unload");
    return 0;
}

int32_t libcalc_zun_load_cb(void) {
    printf("  [libcalc callback] loaded: calculations are served\n");
    log_event("calc:load");
    return 0;
}
