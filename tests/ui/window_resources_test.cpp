// The window's built-in resources: title, icon, the help button's icons and the about panel.

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QImageReader>

#include "window_fixture.hpp"

namespace quillon_ui::testing {
namespace {

using WindowResourcesTest = WindowTest;

TEST_F(WindowResourcesTest, TitleAndIconAreSetAtCreation) {
  EXPECT_EQ(quick().title(), "Vireline 6 Firmware Update");
  ASSERT_FALSE(quick().icon().isNull());
  EXPECT_TRUE(quick().icon().availableSizes().contains(QSize(1920, 1920)));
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

// Qt's logo comes from the widgets library's resources; without that library it is missing.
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
