#pragma once

namespace quillon_app {

// The whole program from start-up to its end: sets up the log, creates and wires the
// window, starts the version check and runs the window until it is closed. Never returns:
// the process ends with 0 when the window closes and with 101 when start-up fails.
[[noreturn]] void run_updater();

}  // namespace quillon_app
