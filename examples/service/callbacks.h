/*
 * The plugins' load and unload callbacks, defined by the service. The library
 * finds them by name in the process's global scope, which is why the service
 * is linked with its symbols exported (-rdynamic). libcalc.so has a load
 * callback but no unload callback, so the library warns about it.
 */
#ifndef SAMPLE_CALLBACKS_H
#define SAMPLE_CALLBACKS_H

#include <stdint.h>

int32_t libgreet_zun_load_cb(void);
int32_t libgreet_zun_unload_cb(void);
int32_t libcalc_zun_load_cb(void);

/* The callbacks run so far, oldest first, such as
 * "calc:load greet:load". */
const char *callback_log(void);

#endif
