#pragma once
// The window's icon, taken from its embedded picture.

#include <QImage>
#include <QString>

namespace quillon_ui {

// The JPEG picture at `path`, decoded no larger than the largest size at which systems show a
// window icon; a null image when the picture does not decode. Safe on any thread.
QImage decode_window_icon(const QString& path);

}  // namespace quillon_ui
