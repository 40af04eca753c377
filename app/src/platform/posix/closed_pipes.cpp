#include <csignal>

#include "platform/closed_pipes.hpp"

namespace quillon_app::platform {

// SIGPIPE would end the process on the first such write, from whichever thread wrote: the
// log's, or a library's complaint on the standard error stream. Ignored, the write fails
// with EPIPE instead. An ignored signal is inherited across exec, so Qt's launcher, which
// starts the browser, puts SIGPIPE back to its default in the child.
void let_writes_to_closed_pipes_fail() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace quillon_app::platform
