/*
 * Runs the whole program in a fixed order: fatal-error handling and routing of the toolkit's fatal
 * messages come first, so that every later failure ends the same way, then the pipe behaviour and
 * the log file. Only then is the window created and its four buttons wired. The version check
 * starts on a detached thread and the window's loop runs until it closes, and the process then
 * ends without static destruction.
 */
#include "updater_main.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "log_file.hpp"
#include "platform/closed_pipes.hpp"
#include "qt_fatal_messages.hpp"
#include "quillon_ui/main_window.hpp"
#include "quillon_ui/posting.hpp"
#include "update_sequence.hpp"
#include "version_check.hpp"
#include "vireline/fatal_error.hpp"
#include "vireline/log.hpp"
#include "window_bridge.hpp"

namespace quillon_app {

void run_updater() {

  vireline::install_fatal_error_hook();
  route_qt_fatal_messages();
  platform::let_writes_to_closed_pipes_fail();

  start_logging();

  vireline::log::logger("quillon_app")->info("Firmware version {}", UPDATER_VERSION);

  auto created = quillon_ui::MainWindow::create();
  if (!created) vireline::fatal("Failed to create the window: " + created.error().message);
  std::shared_ptr<quillon_ui::MainWindow> window = std::move(*created);
  // The handlers and threads hold only this weak handle, and each upgrades it before touching the
  // window.
  const quillon_ui::MainWindowWeak weak = window->weak();
  window->set_to_version(std::string(UPDATER_VERSION));

  window->start().set_handler([weak] { on_start(weak, run_update); });
  window->exit().set_handler([weak] { on_exit(weak); });
  window->open_website().set_handler(open_website);
  window->open_release_notes().set_handler(open_release_notes);

  try {
    vireline::spawn_detached([weak] { check_version(weak); });
  } catch (const std::system_error& error) {
    vireline::fatal(fmt::format("Failed to start the version check: {}", error.what()));
  }

  // When the loop returns an error, the process ends here with the fatal-error code, before the
  // window is dropped.
  if (auto ran = window->run(); !ran) vireline::fatal("The window failed: " + ran.error().message);

  window.reset();
  quillon_ui::close_ui_posting();
  // Worker threads may still be running and using process-wide objects; ending here, with
  // every record already in the file, keeps static destruction from pulling those objects
  // away under them.
  std::_Exit(0);
}

}  // namespace quillon_app
