/* The sample service's records: one per shared object it uses. */
#ifndef SAMPLE_RECORDS_H
#define SAMPLE_RECORDS_H

#include "dll_obj.h"

extern dll_obj greet_record;   /* libgreet.so, built beside the service */
extern dll_obj calc_record;    /* libcalc.so, built beside the service */
extern dll_obj missing_record; /* libmissing.so, which no machine has */

/* Positions in the tables; entry 0 is the head marker. */
enum { GREET_HELLO = 1, GREET_FAREWELL, GREET_VERSION, GREET_TABLE_SIZE = GREET_VERSION + 2 };
enum { CALC_ADD = 1, CALC_SUB, CALC_MUL, CALC_TABLE_SIZE = CALC_MUL + 2 };

/* What a release of libgreet.so answers: version 1 is the one the service
 * starts with, version 2 the one its field update installs. */
struct greet_release {
    const char *version; /* greet_version() */
    const char *hello;   /* greet_hello() */
};
extern const struct greet_release greet_v1, greet_v2;

/*
 * Calls the function at func_addrs[index], typed as the plugin defines it.
 * The caller holds the record's read lock and has seen it opened.
 */
const char *call_text(const dll_obj *record, int index);
int call_binary(const dll_obj *record, int index, int a, int b);

/* Calls a text function of libgreet.so at an address copied earlier. */
const char *call_text_at(void *address);

#endif
