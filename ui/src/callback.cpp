/*
 * Two flags follow a raise: running_ marks one in progress, and registered_while_running_ records
 * a set_handler during it, which raise treats as fatal.
 */
#include "quillon_ui/callback.hpp"

#include "vireline/fatal_error.hpp"

namespace quillon_ui {

void Callback::set_handler(Handler handler) {
  if (running_) registered_while_running_ = true;
  handler_ = std::move(handler);
}

void Callback::raise() {
  if (!handler_) return;
  Handler running = std::move(handler_);
  handler_ = nullptr;
  running_ = true;
  running();
  running_ = false;
  if (registered_while_running_) {
    vireline::fatal("a window callback handler registered a new handler for its own callback while it ran");
  }
  // Put back only after the check, so no new handler is overwritten.
  handler_ = std::move(running);
}

}  // namespace quillon_ui
