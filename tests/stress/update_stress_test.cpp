// The field update loop, long: fifty updates in place while eight threads call
// through the plugin, alternating three versions, some rounds reinstalling
// the same file or one installed before (tests/support/update_loop.h).
#include "update_loop.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateStress, FiftyUpdatesInPlaceWhileThreadsCall) { dll_test::UpdateLoop().run(50); }

}  // namespace
