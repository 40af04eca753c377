#pragma once
// The window's icon, taken from its embedded picture.

#include <QIcon>
#include <QString>

namespace quillon_ui {

// The JPEG picture at `path` as an icon no larger than the largest size at which systems show
// a window icon; an empty icon when the picture does not decode.
QIcon load_window_icon(const QString& path);

}  // namespace quillon_ui
