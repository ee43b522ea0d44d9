/*
 * Asks the file system on each call; any stat failure counts as absent.
 */
#include "debug_marker.h"

#include <sys/stat.h>

namespace dll {

bool debug_marker_present() noexcept {
    struct stat status {};
    return stat(kDebugMarkerPath, &status) == 0;
}

}  // namespace dll
