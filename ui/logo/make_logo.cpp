// Draws a stand-in for the maker's logo, white lettering on a near-black square, and writes it
// as the window icon and as the program file's icon. The output depends only on this drawing, the
// DejaVu Sans font and the installed Qt and libjpeg, so running it again gives the same files.
//
// usage: make-logo <window-icon.jpg> <program-icon.ico>

#include <cstdio>
#include <memory>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace {

constexpr auto lettering = "Hollowmeadows";

QImage draw_logo(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(QColor(0x14, 0x14, 0x14));

  QFont font("DejaVu Sans");
  font.setWeight(QFont::Bold);
  font.setPixelSize(side / 8);
  // The lettering spans four fifths of the square.
  const qreal scale = side * 0.8 / QFontMetricsF(font).horizontalAdvance(lettering);
  font.setPixelSize(static_cast<int>(side / 8 * scale));

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Qt::white);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, lettering);
  painter.end();
  return image;
}

// A baseline JPEG with three full-resolution components and an Adobe segment naming the
// YCbCr transform. Qt's own writer always subsamples the colour, so libjpeg writes it here.
bool write_jpeg(const QImage& picture, const char* path) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "wb"), &std::fclose);
  if (!file) {
    std::perror(path);
    return false;
  }
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file.get());
  info.image_width = static_cast<JDIMENSION>(rgb.width());
  info.image_height = static_cast<JDIMENSION>(rgb.height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  for (int component = 0; component < info.num_components; ++component) {
    info.comp_info[component].h_samp_factor = 1;
    info.comp_info[component].v_samp_factor = 1;
  }
  info.write_Adobe_marker = TRUE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg reads the row without writing to it.
    auto* row = const_cast<JSAMPLE*>(rgb.constScanLine(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

bool write_icon(const QImage& picture, const char* path) {
  QImageWriter writer(QString::fromLocal8Bit(path), "ico");
  if (writer.write(picture)) return true;
  std::fprintf(stderr, "make-logo: cannot write %s: %s\n", path, qPrintable(writer.errorString()));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-logo <window-icon.jpg> <program-icon.ico>\n");
    return 2;
  }
  const QGuiApplication application(argc, argv);
  return write_jpeg(draw_logo(1920), argv[1]) && write_icon(draw_logo(256), argv[2]) ? 0 : 1;
}
