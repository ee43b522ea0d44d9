/* The plugin the example service uses. */
const char *greet_hello(void) { return "hello from libgreet"; }
int greet_add(int a, int b) { return a + b; }
