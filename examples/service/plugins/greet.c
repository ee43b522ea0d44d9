/* The greeting plugin: the sample service calls these through its record. */
const char *greet_hello(void) { return "hello"; }
const char *greet_farewell(void) { return "goodbye"; }
const char *greet_version(void) { return "1.0"; }
