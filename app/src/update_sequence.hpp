#pragma once
// The update thread's body: brings the instrument's three processors up to the release the
// program carries.

#include "window_bridge.hpp"

namespace quillon_app {

void run_update(WindowReporter reporter);

}  // namespace quillon_app
