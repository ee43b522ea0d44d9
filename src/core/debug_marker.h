// The marker file whose presence turns on the loader's open-error message.
#pragma once

namespace dll {

inline constexpr const char *kDebugMarkerPath = "/tmp/libdll_obj_debug_on";

// True while the marker file exists, whatever its type or content.
bool debug_marker_present() noexcept;

}  // namespace dll
