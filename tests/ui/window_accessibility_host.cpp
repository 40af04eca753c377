// Shows the window in its idle view, half-way through a measured progress, with keyboard
// focus on Start, for a test that reads it over the platform's accessibility bus as an
// assistive tool does. Runs until it is ended.

#include <cstdio>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include "quillon_ui/main_window.hpp"

int main() {
  auto created = quillon_ui::MainWindow::create();
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message.c_str());
    return 1;
  }
  quillon_ui::MainWindow& window = **created;
  window.set_from_version("V1.6");
  window.set_to_version("V1.7");
  window.set_progress(0.5f);
  QQuickWindow& quick = window.quick_window();
  quick.show();
  quick.requestActivate();
  auto* start = quick.findChild<QQuickItem*>("start-button");
  if (start == nullptr) return 1;
  start->forceActiveFocus();
  return QGuiApplication::exec();
}
