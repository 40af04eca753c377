#pragma once
// One-shot tasks from any thread onto the UI thread's event loop.

#include <functional>

namespace quillon_ui {

// Queues `task` to run on the UI thread. Tasks posted by one thread run in the order
// posted. Before the window exists or after posting is closed, the task is dropped at once
// (and what it holds released) without touching the toolkit.
void post_to_ui_thread(std::move_only_function<void()> task);

// Ends posting for good; tasks still queued are discarded. `main` calls it once the event
// loop has ended.
void close_ui_posting();

}  // namespace quillon_ui
