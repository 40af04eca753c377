/*
 * Exercises MainWindow through its setters, callbacks, weak handle and run loop. It checks both
 * the C++ getters and what the QML side sees through root properties and WindowModel change
 * signals. Each test makes its own window and stops at ASSERT_TRUE when the toolkit cannot make
 * one. The death test runs in a child process, where the fatal error hook turns a handler
 * replacing itself during a raise into fatal_exit_code.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <thread>

#include "quillon_ui/main_window.hpp"
#include "support/test_window.hpp"
#include "vireline/fatal_error.hpp"
#include "window_model.hpp"

namespace quillon_ui {
namespace {

using vireline::testing::make_window;
using vireline::testing::model_of;


// Reads a property of the QML root object by name; a property that does not exist reads as false.
bool root_flag(MainWindow& window, const char* name) { return window.quick_window().property(name).toBool(); }

TEST(MainWindowCreate, StartsWithTheInitialValues) {
  auto window = make_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->state(), UpdateState::idle);
  // Steps count from 1 of 4, not from 0.
  EXPECT_EQ(window->step(), 1);
  EXPECT_EQ(window->step_count(), 4);
  EXPECT_EQ(window->progress(), 0.0f);
  EXPECT_FALSE(window->indeterminate());
  for (const auto& text : {window->from_version(), window->to_version(), window->status_message(), window->error_message()}) {
    EXPECT_EQ(text, "");
  }
  EXPECT_FALSE(root_flag(*window, "help"));
  // The initial from_version is empty, which shows as connecting.
  EXPECT_TRUE(root_flag(*window, "connecting"));
  EXPECT_EQ(window->quick_window().title(), "Vireline 6 Firmware Update");
  EXPECT_EQ(window->quick_window().size(), QSize(400, 300));
  EXPECT_EQ(window->quick_window().minimumSize(), QSize(400, 300));
  EXPECT_EQ(window->quick_window().maximumSize(), QSize(400, 300));
}

TEST(MainWindowProperties, ConnectingIsTrueExactlyWhileFromVersionIsEmpty) {
  auto window = make_window();
  ASSERT_TRUE(window);
  // Only the empty string counts as connecting: a space or "Unknown" is version text. The second
  // "" shows the flag comes back after a version was set.
  const std::pair<std::string, bool> cases[] = {{"V1.7", false}, {"", true}, {" ", false}, {"Unknown", false}, {"", true}};
  for (const auto& [version, connecting] : cases) {
    window->set_from_version(version);
    EXPECT_EQ(root_flag(*window, "connecting"), connecting) << '"' << version << '"';
  }
}

TEST(MainWindowProperties, WritingTheCurrentValueChangesNothing) {
  auto window = make_window();
  ASSERT_TRUE(window);
  auto& model = model_of(*window);
  int changes = 0;
  using Signal = void (WindowModel::*)();
  for (Signal signal : {&WindowModel::stateChanged, &WindowModel::fromVersionChanged, &WindowModel::toVersionChanged,
                             &WindowModel::statusMessageChanged, &WindowModel::stepChanged, &WindowModel::stepCountChanged,
                             &WindowModel::progressChanged, &WindowModel::indeterminateChanged,
                             &WindowModel::errorMessageChanged}) {
    // One counter takes all nine change signals, so a signal from a property other than the one
    // written would show too.
    QObject::connect(&model, signal, [&] { ++changes; });
  }
  const std::vector<std::function<void()>> writes{
      [&] { window->set_state(UpdateState::error); },     [&] { window->set_from_version("1.6"); },
      [&] { window->set_to_version("V1.7"); },            [&] { window->set_status_message("Erasing..."); },
      [&] { window->set_step(3); },                       [&] { window->set_step_count(5); },
      [&] { window->set_progress(0.25f); },               [&] { window->set_indeterminate(true); },
      [&] { window->set_error_message("failed"); },
  };
  // Each written value differs from the initial ones checked above (idle, "", step 1, 4 steps, 0
  // progress, not indeterminate), so the first write is one change and its repeat must be none.
  for (const auto& write : writes) {
    const int before = changes;
    write();
    EXPECT_EQ(changes, before + 1) << "a new value is one change";
    write();
    EXPECT_EQ(changes, before + 1) << "the same value again changes nothing";
  }
  EXPECT_EQ(window->state(), UpdateState::error);
  EXPECT_EQ(window->progress(), 0.25f);
}

TEST(MainWindowProperties, TextsRoundTripAsUtf8) {
  auto window = make_window();
  ASSERT_TRUE(window);
  window->set_from_version("<b>Vireline</b> 1.7 \xE2\x9C\x93");
  // The text holds markup and a three-byte UTF-8 sequence; equality shows neither was escaped nor
  // altered.
  EXPECT_EQ(window->from_version(), "<b>Vireline</b> 1.7 \xE2\x9C\x93");
}

TEST(MainWindowCallbacks, RaiseRunsTheRegisteredHandlerAndNothingWithoutOne) {
  auto window = make_window();
  ASSERT_TRUE(window);
  window->start().raise();  // no handler: nothing happens
  int first = 0;
  int second = 0;
  auto first_alive = std::make_shared<int>(0);
  // The capture holds a copy of first_alive, so its use_count shows whether anything still holds
  // the handler.
  window->start().set_handler([&, keep = first_alive] { ++first; });
  window->start().raise();
  window->start().raise();
  EXPECT_EQ(first, 2) << "the handler is put back after each raise";
  window->start().set_handler([&] { ++second; });
  EXPECT_EQ(first_alive.use_count(), 1) << "the replaced handler is released";
  window->start().raise();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
}

TEST(MainWindowCallbacks, ARaiseFromInsideTheHandlerDoesNothing) {
  auto window = make_window();
  ASSERT_TRUE(window);
  int runs = 0;
  window->exit().set_handler([&] {
    ++runs;
    // runs staying at 1 shows that the nested raise did not run the handler again before the outer
    // raise returned.
    window->exit().raise();
  });
  window->exit().raise();
  EXPECT_EQ(runs, 1);
}

TEST(MainWindowCallbacks, TheModelRaisesEachCallback) {
  auto window = make_window();
  ASSERT_TRUE(window);
  std::vector<std::string> raised;
  window->start().set_handler([&] { raised.push_back("start"); });
  window->exit().set_handler([&] { raised.push_back("exit"); });
  window->open_website().set_handler([&] { raised.push_back("open-website"); });
  window->open_release_notes().set_handler([&] { raised.push_back("open-release-notes"); });
  auto& model = model_of(*window);
  // Raised in a different order from registration, so the recorded order follows the calls and not
  // the setup.
  model.raiseOpenReleaseNotes();
  model.raiseOpenWebsite();
  model.raiseExit();
  model.raiseStart();
  EXPECT_EQ(raised, (std::vector<std::string>{"open-release-notes", "open-website", "exit", "start"}));
}

TEST(MainWindowCallbacksDeathTest, AHandlerRegisteringItsOwnReplacementStopsTheProgram) {
  // EXPECT_EXIT runs the block in a child process, so the hook is installed there for the fatal
  // path to exit with fatal_exit_code; the empty pattern accepts any standard error text.
  EXPECT_EXIT(
      {
        vireline::install_fatal_error_hook();
        auto window = make_window();
        window->start().set_handler([&] { window->start().set_handler([] {}); });
        window->start().raise();
      },
      ::testing::ExitedWithCode(vireline::fatal_exit_code), "");
}

TEST(MainWindowHandles, WeakHandleUpgradesOnlyOnItsThreadAndWhileTheWindowLives) {
  auto window = make_window();
  ASSERT_TRUE(window);
  const MainWindowWeak weak = window->weak();
  EXPECT_EQ(weak.upgrade(), window);
  std::shared_ptr<MainWindow> on_worker = window;
  // A second thread upgrades the same handle; the test expects null there, although the window is
  // still alive.
  std::thread([&] { on_worker = weak.upgrade(); }).join();
  EXPECT_EQ(on_worker, nullptr);
  // After the last strong reference goes, an upgrade on the owning thread yields null as well.
  window.reset();
  EXPECT_EQ(weak.upgrade(), nullptr);
}

TEST(MainWindowRun, ClosingTheWindowEndsRunWithSuccess) {
  auto window = make_window();
  ASSERT_TRUE(window);
  window->set_state(UpdateState::done);
  // The zero-delay timer fires only once run's event loop is going, so close reaches a shown
  // window; the state is set away from updating, in which a close is refused.
  QTimer::singleShot(0, &window->quick_window(), [&] { window->quick_window().close(); });
  auto ran = window->run();
  EXPECT_TRUE(ran.has_value());
  EXPECT_FALSE(window->quick_window().isVisible());
}

TEST(MainWindowRun, ACloseRequestIsRefusedWhileUpdating) {
  auto window = make_window();
  ASSERT_TRUE(window);
  window->set_state(UpdateState::updating);
  bool visible_after_refused_close = false;
  // The first close comes while updating and must leave the window visible; after the move to
  // error, the second close ends run.
  QTimer::singleShot(0, &window->quick_window(), [&] {
    window->quick_window().close();
    visible_after_refused_close = window->quick_window().isVisible();
    window->set_state(UpdateState::error);
    window->quick_window().close();
  });
  // run returning a value shows that the refused close left the loop running and the second close
  // ended it normally.
  EXPECT_TRUE(window->run().has_value());
  EXPECT_TRUE(visible_after_refused_close);
}

}  // namespace
}  // namespace quillon_ui
