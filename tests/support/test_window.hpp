#pragma once
// The program's window for a test: creating it, reaching its model, and letting an update
// started in it run to its end. Test programs that include this have ui/src on their path.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QQuickWindow>

#include "quillon_ui/main_window.hpp"
#include "window_model.hpp"

namespace vireline::testing {

// Null, with the failure recorded, when the toolkit cannot make the window.
inline std::shared_ptr<quillon_ui::MainWindow> make_window() {
  auto created = quillon_ui::MainWindow::create();
  if (!created) ADD_FAILURE() << created.error().message;
  return created ? *created : nullptr;
}

// The object whose properties the window's bindings read.
inline quillon_ui::WindowModel& model_of(quillon_ui::MainWindow& window) {
  return *qobject_cast<quillon_ui::WindowModel*>(window.quick_window().property("model").value<QObject*>());
}

// Raises `start` and lets the UI thread take the update's posted changes until the window
// leaves `updating`; gives up after a generous three minutes so a fault cannot hang a test.
inline void press_start_and_wait(quillon_ui::MainWindow& window) {
  window.start().raise();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (window.state() == quillon_ui::UpdateState::updating && std::chrono::steady_clock::now() < give_up) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vireline::testing
