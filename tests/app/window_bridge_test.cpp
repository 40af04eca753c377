/*
 * Tests the bridge between worker threads and the main window. WindowReporter and post_to_window
 * turn each report into a task posted to the UI thread, which runs only when
 * QCoreApplication::processEvents is called. These tasks hold a weak handle, so a task is dropped
 * if its window is gone. on_start moves the window state to updating and starts an update thread
 * running an injected body, which WorkerLog counts. on_exit, open_website and open_release_notes
 * are checked for the process exit code and the addresses handed to Qt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QQuickWindow>
#include <QUrl>

#include <condition_variable>
#include <thread>

#include "support/log_capture.hpp"
#include "support/test_window.hpp"
#include "window_bridge.hpp"
#include "window_model.hpp"

namespace quillon_app {
namespace {

using quillon_ui::MainWindow;
using quillon_ui::UpdateState;
using ::testing::ElementsAre;

using vireline::testing::make_window;

// Counts the update threads a test's on_start began, and lets the test wait for them.
struct WorkerLog {
  // Guards started; changed is signalled on every increment.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;

  UpdateBody body() {
    // The reporter argument is ignored; the body only counts itself.
    return [this](WindowReporter) {
      std::lock_guard lock(mutex);
      ++started;
      changed.notify_all();
    };
  }
  int wait_for(int count) {
    std::unique_lock lock(mutex);
    // Returns after a minute at most, so a count that is never reached gives the smaller number
    // rather than hanging. For a count of 0 it returns at once.
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return started >= count; });
    return started;
  }
};

TEST(WindowReporter, EachReportBecomesAPostedWriteInOrder) {
  auto window = make_window();
  ASSERT_TRUE(window);
  vireline::testing::LogCapture log;
  std::thread([weak = window->weak()] {
    WindowReporter reporter(weak);
    set_step(reporter, 2);
    reporter.set_status("Connecting...");
    reporter.set_indeterminate(true);
    reporter.set_progress(0.5f);
  }).join();
  // Reports from another thread only queue tasks, so the step keeps its initial 1 until events
  // run.
  EXPECT_EQ(window->step(), 1) << "nothing is written before the UI thread runs the tasks";
  QCoreApplication::processEvents();
  EXPECT_EQ(window->step(), 2);
  EXPECT_EQ(window->step_count(), STEP_COUNT);
  EXPECT_EQ(window->status_message(), "Connecting...");
  EXPECT_TRUE(window->indeterminate());
  EXPECT_EQ(window->progress(), 0.5f);
  // Only the step and the status are logged; the indeterminate flag and the progress are written
  // without a record.
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG [quillon_app] Setting stage to Some(2)/4",
                                       "DEBUG [quillon_app] Setting status to Connecting..."));
}

TEST(WindowReporter, ShowErrorWritesTheMessageBeforeTheStateAndSetDoneWritesDone) {
  auto window = make_window();
  ASSERT_TRUE(window);
  auto& model = vireline::testing::model_of(*window);
  std::vector<std::string> writes;
  // These connections record the order in which the model signals its writes.
  QObject::connect(&model, &quillon_ui::WindowModel::errorMessageChanged, [&] { writes.push_back("error-message"); });
  QObject::connect(&model, &quillon_ui::WindowModel::stateChanged, [&] { writes.push_back("state"); });
  WindowReporter reporter(window->weak());
  show_error(reporter, "It went wrong");
  QCoreApplication::processEvents();
  EXPECT_THAT(writes, ElementsAre("error-message", "state"));
  EXPECT_EQ(window->error_message(), "It went wrong");
  EXPECT_EQ(window->state(), UpdateState::error);
  set_done(reporter);
  QCoreApplication::processEvents();
  EXPECT_EQ(window->state(), UpdateState::done);
}

TEST(WindowReporter, ATaskWhoseWindowIsGoneWritesNothingAndReleasesWhatItHolds) {
  auto window = make_window();
  ASSERT_TRUE(window);
  auto held = std::make_shared<int>(0);
  // The task captures held, so the queue keeps a second reference until the task is dropped.
  post_to_window(window->weak(), [held](MainWindow&) { ADD_FAILURE() << "the window is gone"; });
  EXPECT_EQ(held.use_count(), 2);
  window.reset();
  QCoreApplication::processEvents();
  // Back to one: the task was destroyed without running, because its window was gone.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(OnStart, StartsOneUpdateFromIdleOrErrorAndNoneOtherwise) {
  const struct {
    UpdateState before;
    bool starts;
  } cases[] = {{UpdateState::idle, true}, {UpdateState::error, true}, {UpdateState::updating, false}, {UpdateState::done, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    auto window = make_window();
    ASSERT_TRUE(window);
    window->set_state(c.before);
    WorkerLog workers;
    on_start(window->weak(), workers.body());
    // The state is already updating when on_start returns, while the body runs on its own thread.
    EXPECT_EQ(window->state(), c.starts ? UpdateState::updating : c.before);
    EXPECT_EQ(workers.wait_for(c.starts ? 1 : 0), c.starts ? 1 : 0);
  }
}

TEST(OnStart, RaisedTwiceQuicklyStartsExactlyOneUpdate) {
  auto window = make_window();
  ASSERT_TRUE(window);
  WorkerLog workers;
  const auto weak = window->weak();
  // The second raise finds the state already set to updating by the first call, so no second body
  // starts.
  window->start().set_handler([&] { on_start(weak, workers.body()); });
  window->start().raise();
  window->start().raise();
  EXPECT_EQ(workers.wait_for(1), 1);
  // A second start would have begun by now or never; give any stray thread a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(workers.wait_for(1), 1);
}

TEST(OnStart, DoesNothingOffTheUiThread) {
  auto window = make_window();
  ASSERT_TRUE(window);
  WorkerLog workers;
  std::thread([&, weak = window->weak()] { on_start(weak, workers.body()); }).join();
  // Called from a worker thread, on_start leaves the state idle.
  EXPECT_EQ(window->state(), UpdateState::idle);
}

TEST(OnExitDeathTest, EndsTheProcessWithZeroUnlessUpdating) {
  for (auto state : {UpdateState::idle, UpdateState::error, UpdateState::done}) {
    // Reaching std::_Exit(7) would mean on_exit returned; exit code 0 shows that on_exit ended the
    // process itself.
    EXPECT_EXIT(
        {
          auto window = make_window();
          window->set_state(state);
          on_exit(window->weak());
          std::_Exit(7);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // While updating, on_exit returns, so the block ends with 7.
  EXPECT_EXIT(
      {
        auto window = make_window();
        window->set_state(UpdateState::updating);
        on_exit(window->weak());
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// Receives the addresses the program hands to the system's web handler.
class AddressCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<std::string> opened;
 public slots:
  void open(const QUrl& address) { opened.push_back(address.toString().toStdString()); }
};

TEST(WebPages, BothOpenSecureAddressesOnTheMakersHost) {
  auto window = make_window();
  ASSERT_TRUE(window);
  AddressCatcher catcher;
  // Qt calls the handler's slot by name for every https address, so open must be a slot, and
  // Q_OBJECT needs the moc output included at the end.
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  open_website();
  open_release_notes();
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_THAT(catcher.opened, ElementsAre("https://www.hollowmeadows.com/",
                                          "https://www.hollowmeadows.com/vireline-6-firmware-release-notes/"));
}

}  // namespace
}  // namespace quillon_app

#include "window_bridge_test.moc"
