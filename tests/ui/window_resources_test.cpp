// The window's built-in resources: title, icon, the help button's icons and the about panel.

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <cstdlib>

#include "window_fixture.hpp"

namespace quillon_ui::testing {
namespace {

using WindowResourcesTest = WindowTest;

TEST_F(WindowResourcesTest, TitleAndIconAreSetAtCreation) {
  EXPECT_EQ(quick().title(), "Vireline 6 Firmware Update");
  EXPECT_FALSE(quick().icon().isNull());
}

// The mean difference of two same-sized images over all colour channels, in levels of 255.
double mean_difference(const QImage& a, const QImage& b) {
  const QImage left = a.convertToFormat(QImage::Format_RGB32);
  const QImage right = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < left.height(); ++y) {
    for (int x = 0; x < left.width(); ++x) {
      const QRgb p = left.pixel(x, y);
      const QRgb q = right.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  }
  return sum / (3.0 * left.width() * left.height());
}

// No system shows a window icon larger than 256 px, so the icon holds nothing larger; at each
// size a system shows it looks as the full picture scaled down does.
TEST_F(WindowResourcesTest, WindowIconIsHeldAtTheLargestSizeSystemsShowAndLooksTheSame) {
  const QIcon icon = quick().icon();
  EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(256, 256)});
  const QImage full(":/icons/window-icon.jpg", "JPG");
  ASSERT_FALSE(full.isNull());
  for (const int shown : {16, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(shown);
    const QImage drawn = icon.pixmap(QSize(shown, shown)).toImage();
    ASSERT_EQ(drawn.size(), QSize(shown, shown));
    const QImage expected = full.scaled(shown, shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(mean_difference(drawn, expected), 1.0);
  }
}

TEST_F(WindowResourcesTest, WindowIconIsABaselineJpeg) {
  QImageReader reader(":/icons/window-icon.jpg");
  EXPECT_EQ(reader.format(), "jpeg");
  EXPECT_EQ(reader.size(), QSize(1920, 1920));
  EXPECT_FALSE(reader.read().isNull()) << reader.errorString().toStdString();
}

TEST_F(WindowResourcesTest, HelpIconsAreTwentyFourPixelSvgs) {
  for (const char* icon : {":/icons/help.svg", ":/icons/close.svg"}) {
    QImageReader reader(icon, "svg");
    EXPECT_EQ(reader.size(), QSize(24, 24)) << icon;
    EXPECT_FALSE(reader.read().isNull()) << icon << ": " << reader.errorString().toStdString();
  }
}

// Qt's logo is the build's copy out of the widgets library, which this test program does not load.
TEST_F(WindowResourcesTest, AboutPanelShowsQtsLogoVersionAndAddress) {
  constexpr int image_ready = 1;
  QQuickItem& logo = item("about-logo");
  settle();
  EXPECT_EQ(logo.property("status").toInt(), image_ready);
  EXPECT_GT(logo.property("sourceSize").toSize().width(), 0);
  EXPECT_EQ(item("about-text").property("text").toString(),
            "Qt " + QString::fromLatin1(qVersion()) + "\nhttps://www.qt.io");
}

}  // namespace
}  // namespace quillon_ui::testing
