/* The greeting plugin: the sample service calls these through its record.
 * GREET_VERSION picks the release: 1, the one the service starts with, or 2,
 * the one its field update installs. */
#ifndef GREET_VERSION
#define GREET_VERSION 1
#endif

#if GREET_VERSION == 2
const char *greet_hello(void) { return "hello, world"; }
const char *greet_version(void) { return "2.0"; }
#else
const char *greet_hello(void) { return "hello"; }
const char *greet_version(void) { return "1.0"; }
#endif
const char *greet_farewell(void) { return "goodbye"; }
