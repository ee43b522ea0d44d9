/* One slow request: a thread that holds libgreet.so's read lock across a
 * long call, so that an unload of libgreet.so has to wait for it. */
#ifndef SAMPLE_LONG_CALL_H
#define SAMPLE_LONG_CALL_H

/* Starts the request; returns once it holds the read lock. */
void long_call_start(void);

/* 1 while the request holds the read lock. */
int long_call_holding(void);

/* Waits for the request to end. */
void long_call_join(void);

#endif
