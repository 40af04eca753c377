#pragma once
// The program's window, created for a test; null (with the failure recorded) when the
// toolkit cannot make it.

#include <gtest/gtest.h>

#include <memory>

#include "quillon_ui/main_window.hpp"

namespace vireline::testing {

inline std::shared_ptr<quillon_ui::MainWindow> make_window() {
  auto created = quillon_ui::MainWindow::create();
  if (!created) ADD_FAILURE() << created.error().message;
  return created ? *created : nullptr;
}

}  // namespace vireline::testing
