#pragma once
// One of the window's argument-less callbacks: it holds at most one handler, which the
// application registers and the window raises on the UI thread.

#include <functional>

namespace quillon_ui {

class Callback {
 public:
  using Handler = std::move_only_function<void()>;

  // Stores `handler`, releasing the one registered before. A handler that registers a new
  // handler for its own callback while it runs is a programming error that stops the program.
  void set_handler(Handler handler);

  // Runs the handler, if any. While it runs the callback holds none, so a raise from inside
  // it does nothing; afterwards it is put back for the next raise.
  void raise();

 private:
  Handler handler_;
  bool running_ = false;
  bool registered_while_running_ = false;
};

}  // namespace quillon_ui
