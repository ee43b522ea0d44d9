// Hands control back to the caller's code, with the caller's value.
extern "C" int probe_forward(int (*observe)(int), int value) { return observe(value); }
