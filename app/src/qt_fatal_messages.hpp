#pragma once

namespace quillon_app {

// Makes the toolkit's own fatal messages (for example a platform backend that cannot
// start) fatal errors of the program: a fatal-error record, then exit code 101.
void route_qt_fatal_messages();

}  // namespace quillon_app
