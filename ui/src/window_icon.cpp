#include "window_icon.hpp"

#include <QImageReader>
#include <QSize>

namespace quillon_ui {
namespace {

// The largest icon Windows draws (its shell's biggest size); window icons are shown smaller
// still. The picture itself is 1920 px, which decoded in full costs tens of milliseconds and
// 15 MB of pixels at start-up for nothing anyone sees.
constexpr int largest_shown_size = 256;

}  // namespace

QImage decode_window_icon(const QString& path) {
  QImageReader reader(path, "jpg");
  const QSize full = reader.size();
  // A JPEG decodes at 1/2, 1/4 or 1/8 of its size for about the cost of the smaller picture,
  // so the reader never builds the full one.
  if (full.width() > largest_shown_size || full.height() > largest_shown_size) {
    reader.setScaledSize(full.scaled(largest_shown_size, largest_shown_size, Qt::KeepAspectRatio));
  }
  return reader.read();
}

}  // namespace quillon_ui
