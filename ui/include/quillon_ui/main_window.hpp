#pragma once
// The program's one window as the application sees it: typed properties, four callbacks,
// a strong handle that keeps it alive and weak handles that other threads may carry.
// Everything here is used on the UI thread only, except copying and releasing weak handles.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "quillon_ui/callback.hpp"

class QQuickWindow;

namespace quillon_ui {

enum class UpdateState : std::uint8_t { idle = 0, updating = 1, error = 2, done = 3 };

// The toolkit's report of a failed platform operation.
struct PlatformError {
  std::string message;
};

class MainWindow;
class WindowModel;

// A weak reference to the window plus the thread it was taken on. It upgrades only on that
// thread and only while the window exists.
class MainWindowWeak {
 public:
  std::shared_ptr<MainWindow> upgrade() const;

 private:
  friend class MainWindow;
  MainWindowWeak(std::weak_ptr<MainWindow> window, std::thread::id owner)
      : window_(std::move(window)), owner_(owner) {}

  std::weak_ptr<MainWindow> window_;
  std::thread::id owner_;
};

class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  // Starts the toolkit's platform backend if none runs yet and builds the hidden window.
  static std::expected<std::shared_ptr<MainWindow>, PlatformError> create();

  // Shows the window, runs the event loop until the window is closed, hides the window.
  std::expected<void, PlatformError> run();

  MainWindowWeak weak();

  UpdateState state() const;
  void set_state(UpdateState state);
  std::string from_version() const;
  void set_from_version(const std::string& version);
  std::string to_version() const;
  void set_to_version(const std::string& version);
  std::string status_message() const;
  void set_status_message(const std::string& message);
  std::int32_t step() const;
  void set_step(std::int32_t step);
  std::int32_t step_count() const;
  void set_step_count(std::int32_t count);
  float progress() const;
  void set_progress(float progress);
  bool indeterminate() const;
  void set_indeterminate(bool indeterminate);
  std::string error_message() const;
  void set_error_message(const std::string& message);

  Callback& start() { return start_; }
  Callback& exit() { return exit_; }
  Callback& open_website() { return open_website_; }
  Callback& open_release_notes() { return open_release_notes_; }

  // The platform window, for tests that look at what the window shows.
  QQuickWindow& quick_window() const { return *window_; }

  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

 private:
  struct Private;
  MainWindow();

  Callback start_;
  Callback exit_;
  Callback open_website_;
  Callback open_release_notes_;
  std::unique_ptr<WindowModel> model_;
  std::unique_ptr<Private> private_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace quillon_ui
