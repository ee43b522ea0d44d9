# Every test's time-out, in seconds: each test carries one of these as its
# TIMEOUT, and the test presets name none. A time-out only ends a test that
# hangs, so that the run reports it instead of waiting for good; no test
# needs one to pass. Each figure leaves room for the slowest build that runs
# the suite (qemu-ppc, ThreadSanitizer) on a machine that other work is
# loading too.

# One GoogleTest case, C program, example or check script: well under a
# second natively, a few seconds under qemu-ppc or a sanitizer.
set(DLL_TEST_TIMEOUT 120)

# Listing a GoogleTest program's cases, which ctest does for every program
# as it starts: milliseconds natively, about a second under qemu-ppc.
set(DLL_TEST_DISCOVERY_TIMEOUT 60)

# One lock stress or field update stress case: up to 10 s natively, minutes
# under qemu-ppc or ThreadSanitizer. A hang ends sooner: the stress's own
# watchdog stops a run that has made no progress for 20 s.
set(DLL_TEST_TIMEOUT_STRESS 600)

# One lock model check (spin): the longest, the bitstate safety searches of
# 1r2w_shared, 1r3w and 2r2w_spurious, took 150-160 s each, six checks at a
# time on six CPUs that other work shared; at 15 at a time beside the rest
# of the slow lane, or on a smaller or busier machine, they take longer.
# Every test tests/model makes has it, the fast lane's model check too.
set(DLL_TEST_TIMEOUT_MODEL 1200)

# A GoogleTest program run whole (its .whole test): every case one after
# another. lock_stress_tests takes about 25 s so natively, many minutes under
# qemu-ppc.
set(DLL_TEST_TIMEOUT_WHOLE 1800)

# The limit on each case of a program run whole, which the program's runner
# (tests/support/process_per_case_main.cpp) enforces itself: above any
# case's own time-out, so that a case that passes on its own passes in a
# whole run too, and below the whole run's, so that a case that hangs is
# reported by name.
set(DLL_TEST_CASE_LIMIT_IN_WHOLE_RUN 900)
