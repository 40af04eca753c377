#pragma once
// A freshly created window for the tests of what it shows, with ways to reach its elements
// by their names and to count the callbacks it raises.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include "quillon_ui/main_window.hpp"

namespace quillon_ui::testing {

struct RaisedCallbacks {
  int start = 0;
  int exit = 0;
  int open_website = 0;
  int open_release_notes = 0;

  bool operator==(const RaisedCallbacks&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const RaisedCallbacks& raised) {
    return out << "{start " << raised.start << ", exit " << raised.exit << ", open-website " << raised.open_website
               << ", open-release-notes " << raised.open_release_notes << "}";
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = MainWindow::create();
    ASSERT_TRUE(created) << created.error().message;
    window_ = *created;
    window_->start().set_handler([this] { ++raised_.start; });
    window_->exit().set_handler([this] { ++raised_.exit; });
    window_->open_website().set_handler([this] { ++raised_.open_website; });
    window_->open_release_notes().set_handler([this] { ++raised_.open_release_notes; });
  }

  MainWindow& window() { return *window_; }
  QQuickWindow& quick() { return window_->quick_window(); }
  const RaisedCallbacks& raised() const { return raised_; }

  // The element carrying `name` as its object name.
  QQuickItem& item(const std::string& name) {
    auto* found = quick().findChild<QQuickItem*>(QString::fromStdString(name));
    if (found == nullptr) throw std::runtime_error("the window has no element named " + name);
    return *found;
  }

  // The window's private help flag, which only the help button writes in use.
  bool help() { return quick().property("help").toBool(); }
  void set_help(bool open) { quick().setProperty("help", open); }

  // Leaves the connecting view, as the version check does in use.
  void show_versions() {
    window().set_from_version("V1.6");
    window().set_to_version("V1.7");
  }

  static void settle() { QCoreApplication::processEvents(); }

 private:
  std::shared_ptr<MainWindow> window_;
  RaisedCallbacks raised_;
};

// An element's rectangle in window coordinates.
inline QRectF window_rect(const QQuickItem& item) {
  return QRectF(item.mapToScene(QPointF(0, 0)), QSizeF(item.width(), item.height()));
}

// A text's natural size: its lines' extent, rounded up to whole pixels.
inline double natural_width(const QQuickItem& text) { return std::ceil(text.implicitWidth()); }
inline double natural_height(const QQuickItem& text) { return std::ceil(text.implicitHeight()); }

}  // namespace quillon_ui::testing

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRectF& rect, std::ostream* out) {
  *out << "(" << rect.x() << ", " << rect.y() << " " << rect.width() << "x" << rect.height() << ")";
}
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
