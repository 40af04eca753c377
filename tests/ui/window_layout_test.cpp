// Where the window puts its elements: fixed cells exactly, and the cells that follow the
// natural sizes of texts and buttons by the centring and stretching rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window_fixture.hpp"

namespace quillon_ui::testing {
namespace {

using WindowLayoutTest = WindowTest;

// One element and the rectangle it must occupy, in window coordinates.
struct FixedCell {
  const char* name;
  QRectF rect;
};

// The window is 400×300. The state box is inset 8 px at each side and is 170 px tall, from y 31 to
// 201. The button row starts 8 px below it, at 209. The two link buttons, each 120 px wide with an
// 8 px gap, end at 324, which leaves 76 px on each side.
TEST_F(WindowLayoutTest, FixedCellsSitWhereTheLayoutPutsThem) {
  show_versions();
  const FixedCell cells[] = {
      {"help-button", {350, 0, 50, 30}},
      {"help-panel", {0, 0, 400, 300}},
      {"link-row", {0, 115, 400, 70}},
      // At the row's top padding, not centred in its 54 px inner height.
      {"website-button", {76, 123, 120, 50}},
      {"release-notes-button", {204, 123, 120, 50}},
      {"about-box", {300, 200, 100, 100}},
      {"main-content", {0, 0, 400, 300}},
      {"state-box", {8, 31, 384, 170}},
      {"idle-view", {8, 31, 384, 170}},
      {"updating-view", {8, 31, 384, 170}},
      {"button-row", {8, 209, 384, 60}},
  };
  for (const auto& [name, rect] : cells) EXPECT_EQ(window_rect(item(name)), rect) << name;
}

TEST_F(WindowLayoutTest, WindowCannotBeResized) {
  // The size, minimum and maximum all being equal is what keeps the window from being resized.
  EXPECT_EQ(quick().size(), QSize(400, 300));
  EXPECT_EQ(quick().minimumSize(), QSize(400, 300));
  EXPECT_EQ(quick().maximumSize(), QSize(400, 300));
}

TEST_F(WindowLayoutTest, StartAndExitShareTheRowKeepingTheirPreferredDifference) {
  QQuickItem& start = item("start-button");
  QQuickItem& exit = item("exit-button");
  const double preferred_start = start.implicitWidth();
  const double preferred_exit = exit.implicitWidth();
  // The row is 384 px wide. Padding of 8 at each side and 8 between the buttons leaves 360 px.
  // Each button gets its preferred width plus half the leftover. For example, preferred widths 80
  // and 100 leave 180, which gives 170 and 190, so the 20 px difference is kept.
  const double start_width = preferred_start + (360 - preferred_start - preferred_exit) / 2;
  const double exit_width = preferred_exit + (360 - preferred_start - preferred_exit) / 2;

  // Start sits inside the row's 8 px padding: x 16 and y 217 (209 + 8), with 44 (60 − 16) as its
  // height.
  EXPECT_EQ(window_rect(start), QRectF(16, 217, start_width, 44));
  EXPECT_EQ(window_rect(exit), QRectF(24 + start_width, 217, exit_width, 44));
  EXPECT_DOUBLE_EQ(start.width() + exit.width(), 360);
}

TEST_F(WindowLayoutTest, ConnectingTextIsCentredInTheWindow) {
  QQuickItem& text = item("connecting-text");
  const double w = natural_width(text);
  const double h = natural_height(text);
  // The text's natural size is centred on (200, 150). For example, a width of 101 puts x at 149.5.
  EXPECT_EQ(window_rect(text), QRectF(200 - w / 2, 150 - h / 2, w, h));
}

struct IdleCase {
  const char* description;
  const char* from_version;
  const char* to_version;
  bool fits;  // whether the texts, spacer and spacings together stay under the 154 px inside
  friend void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.description; }
};

class IdleViewLayoutTest : public WindowTest, public ::testing::WithParamInterface<IdleCase> {};

// The idle view is a column of five texts and a 10 px spacer, with 8 px between each pair of the
// six items. The inner height is 154 (170 − 16).
TEST_P(IdleViewLayoutTest, CellsFollowTheirNaturalHeights) {
  window().set_from_version(GetParam().from_version);
  window().set_to_version(GetParam().to_version);

  const std::vector<std::string> texts = {"start-prompt", "updating-version-label", "from-version-text", "to-label",
                                          "to-version-text"};
  std::vector<double> h;
  for (const auto& name : texts) h.push_back(natural_height(item(name)));
  const double total = h[0] + h[1] + h[2] + h[3] + h[4] + 10 + 5 * 8;
  ASSERT_EQ(total < 154, GetParam().fits) << "total height " << total;
  // If the column fits, it is centred in the inner height. Otherwise it is pinned at the top
  // padding of 8. For example, five 20 px texts give 100 + 10 + 40 = 150, so t = 8 + 2 = 10.
  const double t = total < 154 ? 8 + (154 - total) / 2 : 8;

  EXPECT_EQ(window_rect(item("start-prompt")), QRectF(16, 31 + t, 368, h[0]));
  EXPECT_EQ(window_rect(item("spacer")), QRectF(16, 31 + t + h[0] + 8, 368, 10));
  // 26 = 8 spacing + 10 spacer + 8 spacing after the start prompt.
  EXPECT_EQ(window_rect(item("updating-version-label")), QRectF(16, 31 + t + h[0] + 26, 368, h[1]));
  EXPECT_EQ(window_rect(item("from-version-text")), QRectF(16, 31 + t + h[0] + h[1] + 34, 368, h[2]));
  EXPECT_EQ(window_rect(item("to-label")), QRectF(16, 31 + t + h[0] + h[1] + h[2] + 42, 368, h[3]));
  EXPECT_EQ(window_rect(item("to-version-text")), QRectF(16, 31 + t + h[0] + h[1] + h[2] + h[3] + 50, 368, h[4]));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IdleViewLayoutTest,
    ::testing::Values(IdleCase{"short", "V1.6", "V1.7", true},
                      // Stays on one line, as tall as a plain version.
                      IdleCase{"downgrade", "V1.8", "V1.7 (DOWNGRADING!)", true},
                      IdleCase{"tall", "V1.6\nbeta\nrc2", "V1.7\nfinal\nbuild 3", false}),
    [](const auto& test) { return std::string(test.param.description); });

TEST_F(WindowLayoutTest, DowngradeMarkStaysOnOneLine) {
  window().set_to_version("V1.7 (DOWNGRADING!)");
  window().set_from_version("V1.8");
  // Equal heights show that the marked version did not wrap onto a second line.
  EXPECT_EQ(item("to-version-text").height(), item("from-version-text").height());
}

struct StatusCase {
  const char* description;
  const char* status;
  bool fits;
  friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.description; }
};

class UpdatingViewLayoutTest : public WindowTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UpdatingViewLayoutTest, StatusAndProgressFollowTheStatusHeight) {
  window().set_status_message(GetParam().status);
  const double hs = natural_height(item("status-text"));
  // The updating view is the status text, an 8 px spacing and the 25 px bar, and it uses the same
  // centring rule as the idle view.
  const double total = hs + 8 + 25;
  ASSERT_EQ(total < 154, GetParam().fits) << "total height " << total;
  const double u = total < 154 ? 8 + (154 - total) / 2 : 8;

  EXPECT_EQ(window_rect(item("status-text")), QRectF(16, 31 + u, 368, hs));
  EXPECT_EQ(window_rect(item("progress-bar")), QRectF(16, 31 + u + hs + 8, 368, 25));
}

// Six lines are enough to overflow the 154 px, which pins the view at its top padding.
INSTANTIATE_TEST_SUITE_P(Texts, UpdatingViewLayoutTest,
                         ::testing::Values(StatusCase{"short", "Erasing...", true},
                                           StatusCase{"tall", "a\nb\nc\nd\ne\nf", false}),
                         [](const auto& test) { return std::string(test.param.description); });

TEST_F(WindowLayoutTest, ErrorAndDoneTextsAreCentredInTheStateBox) {
  const char* messages[] = {"", "Failed", "Error connecting to Vireline 6.\nPlease ensure it is connected\n\nthen retry."};
  for (const char* message : messages) {
    window().set_error_message(message);
    QQuickItem& text = item("error-text");
    const double we = natural_width(text);
    const double he = natural_height(text);
    // The centre is (200, 116): 116 = 31 + 170 / 2, the middle of the state box. The empty message
    // is also checked, placed by its rounded natural size.
    EXPECT_EQ(window_rect(text), QRectF(200 - we / 2, 116 - he / 2, we, he)) << message;
  }
  QQuickItem& done = item("done-text");
  const double wd = natural_width(done);
  const double hd = natural_height(done);
  EXPECT_EQ(window_rect(done), QRectF(200 - wd / 2, 116 - hd / 2, wd, hd));
}

}  // namespace
}  // namespace quillon_ui::testing
