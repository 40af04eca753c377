// Renders the window offscreen in its main states and saves each as a PNG, so that a person
// can look at the layout. Not a test: scripts/screenshots runs it.
//
// usage: window_screenshots <output folder>

#include <cstdio>
#include <functional>
#include <string>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QQuickWindow>

#include "quillon_ui/main_window.hpp"

namespace {

using quillon_ui::MainWindow;
using quillon_ui::UpdateState;

// The error scene's message, with its line breaks already placed where the window's text should
// wrap.
constexpr auto connection_error_text =
    "Error connecting to Vireline 6.\nPlease ensure it is connected\nto the computer with a USB cable.\n\n"
    "Turn the synth off and on again,\ndetach the USB cable and attach it again\nthen try running the update again.";

// One screenshot: `name` becomes the PNG's file name, `dark` picks the palette, and `set_up` puts
// the new window into its state before it is shown.
struct Scene {
  const char* name;
  bool dark;
  std::function<void(MainWindow&)> set_up;
};

// Every scene but "connecting" starts from this, so the version labels are filled in.
void idle(MainWindow& window) {
  window.set_from_version("V1.6");
  window.set_to_version("V1.7");
}

// Only these roles are set; every other role keeps the default palette's colour.
QPalette dark_palette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  palette.setColor(QPalette::ButtonText, Qt::white);
  palette.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
  return palette;
}

}  // namespace

// Exits with 2 on wrong usage, 1 when the folder, a window or an image fails, and 0 once every
// scene is saved.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshots <output folder>\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // mkpath(".") creates the folder and any missing parents, and also succeeds when it already
  // exists.
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "window_screenshots: cannot create %s\n", argv[1]);
    return 1;
  }

  const Scene scenes[] = {
      {"connecting", false, [](MainWindow&) {}},
      {"idle", false, idle},
      {"idle-downgrading", false,
       [](MainWindow& w) {
         idle(w);
         // Overrides idle's versions so that the device holds a newer version than the one being
         // installed.
         w.set_from_version("V1.8");
         w.set_to_version("V1.7 (DOWNGRADING!)");
       }},
      {"updating", false,
       [](MainWindow& w) {
         idle(w);
         w.set_state(UpdateState::updating);
         w.set_step(2);
         w.set_status_message("Erasing...");
         w.set_progress(0.4f);
       }},
      {"updating-indeterminate", false,
       [](MainWindow& w) {
         idle(w);
         w.set_state(UpdateState::updating);
         w.set_status_message("Programming...");
         w.set_indeterminate(true);
       }},
      {"error", false,
       [](MainWindow& w) {
         idle(w);
         w.set_error_message(connection_error_text);
         w.set_state(UpdateState::error);
       }},
      {"done", false,
       [](MainWindow& w) {
         idle(w);
         w.set_state(UpdateState::done);
       }},
      {"help", false,
       [](MainWindow& w) {
         idle(w);
         w.quick_window().setProperty("help", true);
       }},
      {"idle-dark", true, idle},
      {"updating-dark", true,
       [](MainWindow& w) {
         idle(w);
         w.set_state(UpdateState::updating);
         w.set_step(3);
         w.set_status_message("Programming...");
         w.set_progress(0.7f);
       }},
      {"help-dark", true,
       [](MainWindow& w) {
         idle(w);
         w.quick_window().setProperty("help", true);
       }},
  };

  for (const Scene& scene : scenes) {
    // The application is created on the first pass only and kept for every later scene.
    if (QCoreApplication::instance() == nullptr) new QGuiApplication(argc, argv);
    // A default QPalette restores the light colours, so a light scene never inherits the dark
    // palette of an earlier one.
    QGuiApplication::setPalette(scene.dark ? dark_palette() : QPalette());
    // Each scene gets a new window, so no state set by an earlier scene carries over.
    auto created = MainWindow::create();
    if (!created) {
      std::fprintf(stderr, "window_screenshots: %s\n", created.error().message.c_str());
      return 1;
    }
    MainWindow& window = **created;
    scene.set_up(window);
    window.quick_window().show();
    // One pass of the event loop lets the shown window handle its pending events before it is
    // grabbed.
    QCoreApplication::processEvents();
    const QString path = folder.filePath(QString::fromLatin1(scene.name) + ".png");
    // The image format follows from the ".png" suffix of the path.
    if (!window.quick_window().grabWindow().save(path)) {
      std::fprintf(stderr, "window_screenshots: cannot write %s\n", qPrintable(path));
      return 1;
    }
    // Each saved path goes to standard output, one per line.
    std::printf("%s\n", qPrintable(path));
  }
  return 0;
}
