/*
 * Checks post_to_ui_thread, which hands a task from any thread to the UI thread. Tasks run there
 * in posting order when the UI thread processes events, and a weak window handle upgrades only
 * inside the task. A task that runs after its window is gone finds no window. Once
 * close_ui_posting is called, queued tasks are freed unrun and later posts are freed at once, and
 * a post made before any window exists is dropped; Held counts live instances so a test can see a
 * task's captures freed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <thread>

#include "quillon_ui/main_window.hpp"
#include "support/test_window.hpp"
#include "quillon_ui/posting.hpp"

namespace quillon_ui {
namespace {

using vireline::testing::make_window;

// Counts how many of its kind are alive, so a test sees a dropped task let go of it.
struct Held {
  // Atomic because a worker thread builds and destroys a Held in the post-after-close case.
  static inline std::atomic<int> alive = 0;
  Held() { ++alive; }
  // No move constructor is declared, so moving a capturing lambda goes through this copy and is
  // counted too.
  Held(const Held&) { ++alive; }
  ~Held() { --alive; }
};

TEST(Posting, TasksFromOneThreadRunOnTheUiThreadInPostingOrder) {
  auto window = make_window();
  ASSERT_TRUE(window);
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> order;
  bool all_on_ui_thread = true;
  // Joined before events are processed, so all 200 tasks are queued first and order is only
  // touched on the UI thread.
  std::thread([&] {
    for (int task = 0; task < 200; ++task) {
      post_to_ui_thread([&, task] {
        order.push_back(task);
        all_on_ui_thread = all_on_ui_thread && std::this_thread::get_id() == ui_thread;
      });
    }
  }).join();
  QCoreApplication::processEvents();
  ASSERT_EQ(order.size(), 200u);
  for (int task = 0; task < 200; ++task) EXPECT_EQ(order[static_cast<std::size_t>(task)], task);
  EXPECT_TRUE(all_on_ui_thread);
}

TEST(Posting, ATaskUpgradesItsWeakHandleOnTheUiThreadOnly) {
  auto window = make_window();
  ASSERT_TRUE(window);
  const MainWindowWeak weak = window->weak();
  bool upgraded_on_worker = true;
  bool upgraded_in_task = false;
  std::thread([&, weak] {
    // Expected to upgrade to null here, on the worker, even though the window is still alive.
    upgraded_on_worker = weak.upgrade() != nullptr;
    post_to_ui_thread([&, weak] { upgraded_in_task = weak.upgrade() != nullptr; });
  }).join();
  QCoreApplication::processEvents();
  EXPECT_FALSE(upgraded_on_worker);
  EXPECT_TRUE(upgraded_in_task);
}

TEST(Posting, ATaskRunningAfterTheWindowIsReleasedFindsNoWindow) {
  auto window = make_window();
  ASSERT_TRUE(window);
  const MainWindowWeak weak = window->weak();
  bool found_window = true;
  post_to_ui_thread([&, weak] { found_window = weak.upgrade() != nullptr; });
  // Released before the queue is drained, so the task runs with its window already gone.
  window.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(found_window);
}

// Closing posting is for good, so these run in a child process of their own.
TEST(PostingDeathTest, QueuedTasksAreDiscardedAndLaterOnesDroppedOnceClosed) {
  // The exit code shows which check failed: 2 if the capture was not held, 3 or 4 if it outlived
  // the close, 5 if the task ran.
  EXPECT_EXIT(
      {
        auto window = make_window();
        bool ran = false;
        post_to_ui_thread([&ran, held = Held()] { ran = true; });
        if (Held::alive != 1) std::_Exit(2);
        close_ui_posting();
        if (Held::alive != 0) std::_Exit(3);  // the queued task was released unrun
        std::thread([] { post_to_ui_thread([held = Held()] {}); }).join();
        if (Held::alive != 0) std::_Exit(4);  // a post after the close is released at once
        QCoreApplication::processEvents();
        std::_Exit(ran ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PostingDeathTest, APostBeforeAnyWindowExistsIsDropped) {
  EXPECT_EXIT(
      {
        post_to_ui_thread([held = Held()] {});
        std::_Exit(Held::alive == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon_ui
