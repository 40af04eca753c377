#pragma once
// The log file may be a FIFO and the standard error stream a pipe, and either's reader may
// go away while the program runs. Writing there must then fail like any other write, so
// that the record is lost with its note and the program goes on.

namespace quillon_app::platform {

// From now on, a write on any thread to a pipe or FIFO whose reader has gone fails with an
// error instead of ending the process. Programs the updater starts (the web browser) still
// start with the system's default behaviour for such writes.
void let_writes_to_closed_pipes_fail();

}  // namespace quillon_app::platform
