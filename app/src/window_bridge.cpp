/*
 * Carries work from the update and version-check threads to the window. Every change goes through
 * post_to_window, which queues it for the UI thread and drops it when the window is already gone.
 * WindowReporter and the free functions log some changes and post them. The Start and Exit
 * handlers run on the UI thread: they read the window's state, and only Start moves it into
 * updating.
 */
#include "window_bridge.hpp"

#include <cstdlib>
#include <system_error>

#include <QDesktopServices>
#include <QUrl>

#include "app_log.hpp"
#include "quillon_ui/posting.hpp"
#include "vireline/fatal_error.hpp"

namespace quillon_app {
namespace {

void open_address(const std::string& address) { QDesktopServices::openUrl(QUrl(QString::fromStdString(address))); }

}  // namespace

void post_to_window(quillon_ui::MainWindowWeak handle, std::move_only_function<void(quillon_ui::MainWindow&)> task) {
  quillon_ui::post_to_ui_thread([handle = std::move(handle), task = std::move(task)]() mutable {
    // If the window has been destroyed by the time the task runs, the task is dropped.
    if (auto window = handle.upgrade()) task(*window);
  });
}

void WindowReporter::set_status(std::string status) {
  app_log().debug("Setting status to {}", status);
  post_to_window(window_, [status = std::move(status)](quillon_ui::MainWindow& window) {
    window.set_status_message(status);
  });
}

void WindowReporter::set_progress(float fraction) {
  post_to_window(window_, [fraction](quillon_ui::MainWindow& window) { window.set_progress(fraction); });
}

void WindowReporter::set_indeterminate(bool indeterminate) {
  post_to_window(window_, [indeterminate](quillon_ui::MainWindow& window) { window.set_indeterminate(indeterminate); });
}

void set_step(WindowReporter& reporter, std::int32_t step) {
  app_log().debug("Setting stage to Some({})/{}", step, STEP_COUNT);
  post_to_window(reporter.window(), [step](quillon_ui::MainWindow& window) {
    window.set_step(step);
    window.set_step_count(STEP_COUNT);
  });
}

void show_error(WindowReporter& reporter, std::string text) {
  post_to_window(reporter.window(), [text = std::move(text)](quillon_ui::MainWindow& window) {
    window.set_error_message(text);
    window.set_state(quillon_ui::UpdateState::error);
  });
}

void set_done(WindowReporter& reporter) {
  post_to_window(reporter.window(), [](quillon_ui::MainWindow& window) { window.set_state(quillon_ui::UpdateState::done); });
}

void on_start(const quillon_ui::MainWindowWeak& handle, const UpdateBody& run_update) {
  auto window = handle.upgrade();
  if (!window) return;
  const auto state = window->state();
  // Start works only from idle or error, so a second click during an update does nothing.
  if (state != quillon_ui::UpdateState::idle && state != quillon_ui::UpdateState::error) return;
  // The state changes before the thread is spawned. A click that arrives while the thread is
  // starting already finds the window in updating.
  window->set_state(quillon_ui::UpdateState::updating);
  try {
    vireline::spawn_detached([run_update, reporter = WindowReporter(handle)] { run_update(reporter); });
  } catch (const std::system_error& error) {
    // Without a thread no update runs; the error view beats a window stuck in updating.
    app_log().error("Failed to start the update thread: {}", error.what());
    // The weak handle is used again here, because the reporter in the lambda was not built.
    WindowReporter reporter(handle);
    show_error(reporter, std::string(CONNECTION_ERROR_TEXT));
  }
}

void on_exit(const quillon_ui::MainWindowWeak& handle) {
  auto window = handle.upgrade();
  if (!window) return;
  // Cutting off an update would leave the instrument's flash partly written.
  if (window->state() == quillon_ui::UpdateState::updating) return;
  // Ends at once, as run_updater does, without static destruction while worker threads may still
  // run.
  std::_Exit(0);
}

// The host and path are joined as they stand, with no slash added between them.
std::string website_address() { return "https://" + std::string(MAKER_WEB_HOST) + std::string(WEBSITE_PATH); }

std::string release_notes_address() {
  return "https://" + std::string(MAKER_WEB_HOST) + std::string(RELEASE_NOTES_PATH);
}

void open_website() { open_address(website_address()); }
void open_release_notes() { open_address(release_notes_address()); }

}  // namespace quillon_app
