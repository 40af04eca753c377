#pragma once
// Everything that passes between the application's threads and the window. Worker threads
// never touch the window: each change is a task posted to the UI thread, where it reaches
// the window through a weak handle.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "quillon_ui/main_window.hpp"
#include "tavok_core/progress_reporter.hpp"

namespace quillon_app {

inline constexpr std::int32_t STEP_COUNT = 4;

// The one text the user sees for every failure of an update.
inline constexpr std::string_view CONNECTION_ERROR_TEXT =
    "Error connecting to Vireline 6.\n"
    "Please ensure it is connected\n"
    "to the computer with a USB cable.\n"
    "\n"
    "Turn the synth off and on again,\n"
    "detach the USB cable and attach it again\n"
    "then try running the update again.";

// The maker's web host and the two pages the window links to.
inline constexpr std::string_view MAKER_WEB_HOST = "www.hollowmeadows.com";
inline constexpr std::string_view WEBSITE_PATH = "/";
inline constexpr std::string_view RELEASE_NOTES_PATH = "/vireline-6-firmware-release-notes/";

// Runs `task` on the UI thread with the window, if the window still exists there. The
// caller goes on at once; the task is released whether it ran or not.
void post_to_window(quillon_ui::MainWindowWeak handle, std::move_only_function<void(quillon_ui::MainWindow&)> task);

// The update procedures' reports, carried to the window.
class WindowReporter final : public tavok_core::ProgressReporter {
 public:
  explicit WindowReporter(quillon_ui::MainWindowWeak window) : window_(std::move(window)) {}

  void set_status(std::string status) override;
  void set_progress(float fraction) override;
  void set_indeterminate(bool indeterminate) override;

  const quillon_ui::MainWindowWeak& window() const { return window_; }

 private:
  quillon_ui::MainWindowWeak window_;
};

void set_step(WindowReporter& reporter, std::int32_t step);
void show_error(WindowReporter& reporter, std::string text);
void set_done(WindowReporter& reporter);

// The body of an update thread, given the thread's own reporter.
using UpdateBody = std::function<void(WindowReporter)>;

// The four callback handlers.
void on_start(const quillon_ui::MainWindowWeak& window, const UpdateBody& run_update);
void on_exit(const quillon_ui::MainWindowWeak& window);
void open_website();
void open_release_notes();

std::string website_address();
std::string release_notes_address();

}  // namespace quillon_app
