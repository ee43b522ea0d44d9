// Hands control back to the caller's code, with the caller's value, so that
// the caller sees whether, and under what lock, the plugin ran.
extern "C" int probe_forward(int (*observe)(int), int value) { return observe(value); }
extern "C" void probe_notify(void (*observe)(int), int value) { observe(value); }
