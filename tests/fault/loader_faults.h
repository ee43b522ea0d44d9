// Failing the Nth call that the library makes to the loader or the directory
// scan. The test program is linked with --wrap for dlopen, dlsym, scandir and
// scandir64 (the name 32-bit builds with 64-bit file offsets call), so the
// library's calls come here first; every other call goes to the real ones.
#pragma once

namespace dll_test::faults {

// From now on counts the calls from 1, writes each to log_fd as one line
// ("call dlopen NAME", "call dlsym NAME", "call dlsym-global NAME",
// "call scandir PATH"; "fault" in place of "call" for the one that fails),
// and makes call nth fail the way the real function fails.
void arm(int nth, int log_fd);

// Stops counting; every call goes through again.
void disarm();

}  // namespace dll_test::faults
