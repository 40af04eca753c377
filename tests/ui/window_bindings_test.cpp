// What the window shows as its properties change, and what its buttons do when clicked.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QGuiApplication>
#include <QMetaProperty>
#include <QPalette>
#include <QTest>
#include <QUrl>

#include "window_fixture.hpp"

namespace quillon_ui::testing {
namespace {

using WindowBindingsTest = WindowTest;

// Reads the button's icon source. The "icon" property holds a gadget value, so the URL is found
// through the value's meta-object: look up the index of "source", then read that property directly
// on the gadget's data.
QUrl icon_source(const QQuickItem& button) {
  const QVariant icon = button.property("icon");
  const QMetaObject* meta = icon.metaType().metaObject();
  return meta->property(meta->indexOfProperty("source")).readOnGadget(icon.constData()).toUrl();
}

// One row of the view table. After the versions are shown, the help flag is set and the row's
// from_version is applied, the row lists which of the four elements are visible and which icon the
// help button carries. description becomes both the printed name and the instantiated test's name.
struct ViewCase {
  const char* description;
  const char* from_version;
  bool help;
  bool help_button;
  bool connecting_text;
  bool help_panel;
  bool main_content;
  const char* icon;  // shown by the help button
  friend void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.description; }
};

class WindowViewTest : public WindowTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(WindowViewTest, ShowsTheViewOfConnectingAndHelp) {
  const ViewCase& c = GetParam();
  // The last row arises only when the version goes after the help panel opened.
  show_versions();
  // The help flag is set before the version, so a row with an empty version can leave the main
  // view while the panel is already open.
  set_help(c.help);
  // An empty version sends the window back to the connecting view even though show_versions ran
  // just before.
  window().set_from_version(c.from_version);

  EXPECT_EQ(item("help-button").isVisible(), c.help_button);
  EXPECT_EQ(item("connecting-text").isVisible(), c.connecting_text);
  EXPECT_EQ(item("help-panel").isVisible(), c.help_panel);
  EXPECT_EQ(item("main-content").isVisible(), c.main_content);
  // The icon follows the help flag alone: in connecting_with_help the button is hidden but still
  // shows the close icon.
  EXPECT_EQ(icon_source(item("help-button")), QUrl(c.icon));
}

// The rows show that connecting hides the help button and the main content, and that opening help
// swaps the main content for the panel. The lambda gives each row its own test name, such as
// Rows/WindowViewTest.ShowsTheViewOfConnectingAndHelp/main.
INSTANTIATE_TEST_SUITE_P(
    Rows, WindowViewTest,
    ::testing::Values(ViewCase{"connecting", "", false, false, true, false, false, "qrc:/icons/help.svg"},
                      ViewCase{"main", "V1.6", false, true, false, false, true, "qrc:/icons/help.svg"},
                      ViewCase{"help", "V1.6", true, true, false, true, false, "qrc:/icons/close.svg"},
                      ViewCase{"connecting_with_help", "", true, false, true, true, false, "qrc:/icons/close.svg"},
                      // A blank is a version: nothing is trimmed.
                      ViewCase{"single_blank", " ", false, true, false, false, true, "qrc:/icons/help.svg"}),
    [](const auto& test) { return std::string(test.param.description); });

// A version of one blank is neither trimmed nor treated as empty, so the text element stays
// visible and keeps the blank.
TEST_F(WindowBindingsTest, SingleBlankVersionIsShownAsItIs) {
  window().set_from_version(" ");
  EXPECT_EQ(item("from-version-text").property("text").toString(), " ");
  EXPECT_TRUE(item("from-version-text").isVisible());
}

// view is both the object name of the one state view expected to be visible and the name PrintTo
// shows for the case.
struct StateCase {
  UpdateState state;
  const char* view;
  bool start_enabled;
  bool exit_enabled;
  friend void PrintTo(const StateCase& c, std::ostream* out) { *out << c.view; }
};

class WindowStateTest : public WindowTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(WindowStateTest, ShowsExactlyOneViewAndEnablesTheButtons) {
  const StateCase& c = GetParam();
  show_versions();
  window().set_state(c.state);

  // The names are turned into std::string so that the check compares text rather than two const
  // char* pointers. Exactly one of the four views, the row's own, must be visible.
  for (const char* view : {"idle-view", "updating-view", "error-text", "done-text"}) {
    EXPECT_EQ(item(view).isVisible(), std::string(view) == c.view) << view;
  }
  // The help panel hides the buttons but leaves their enabled state alone.
  for (const bool help_open : {false, true}) {
    // The help flag is checked closed first and then open, and the enabled states must match the
    // row both times.
    set_help(help_open);
    EXPECT_EQ(item("start-button").isEnabled(), c.start_enabled) << "help " << help_open;
    EXPECT_EQ(item("exit-button").isEnabled(), c.exit_enabled) << "help " << help_open;
    EXPECT_TRUE(item("help-button").isEnabled());
    EXPECT_TRUE(item("website-button").isEnabled());
    EXPECT_TRUE(item("release-notes-button").isEnabled());
  }
}

// Updating disables both Start and Exit. Error and done leave only Exit enabled. Idle enables
// both.
INSTANTIATE_TEST_SUITE_P(States, WindowStateTest,
                         ::testing::Values(StateCase{UpdateState::idle, "idle-view", true, true},
                                           StateCase{UpdateState::updating, "updating-view", false, false},
                                           StateCase{UpdateState::error, "error-text", false, true},
                                           StateCase{UpdateState::done, "done-text", false, true}));

// The status line is step, "/", count, a space and the message. Nothing is clamped or checked: -1
// gives "-1/4 Programming...", a step above the count is shown as given, and an empty message
// leaves the trailing space.
TEST_F(WindowBindingsTest, StatusLineJoinsStepCountAndMessage) {
  struct Case {
    int step;
    int count;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {2, 4, "Erasing...", "2/4 Erasing..."},
      {0, 4, "Connecting...", "0/4 Connecting..."},
      {-1, 4, "Programming...", "-1/4 Programming..."},
      {2, 4, "", "2/4 "},
      {12345, 4, "x", "12345/4 x"},
  };
  // Every case sets all three values, so nothing carries over from the case before.
  for (const Case& c : cases) {
    window().set_step(c.step);
    window().set_step_count(c.count);
    window().set_status_message(c.message);
    EXPECT_EQ(item("status-text").property("text").toString(), QString::fromUtf8(c.line));
  }
}

TEST_F(WindowBindingsTest, StatusLineStartsFromTheInitialValues) {
  // Before any setter runs, the window's starting values already produce step 1, count 4 and an
  // empty message.
  EXPECT_EQ(item("status-text").property("text").toString(), "1/4 ");
}

// The bar takes progress as given but draws a position clamped to 0..1: 1.5 is drawn as 1.0 and
// -0.5 as 0.0. Being indeterminate does not change the position, so 0.25 stays 0.25.
TEST_F(WindowBindingsTest, ProgressBarTakesProgressAndDrawsItClamped) {
  struct Case {
    float progress;
    bool indeterminate;
    double drawn;
  };
  const Case cases[] = {{0.5f, false, 0.5}, {1.5f, false, 1.0}, {-0.5f, false, 0.0}, {0.25f, true, 0.25}};
  QQuickItem& bar = item("progress-bar");
  for (const Case& c : cases) {
    window().set_progress(c.progress);
    window().set_indeterminate(c.indeterminate);
    EXPECT_DOUBLE_EQ(bar.property("position").toDouble(), c.drawn) << c.progress;
    EXPECT_EQ(bar.property("indeterminate").toBool(), c.indeterminate) << c.progress;
  }
}

// The error state with no message still shows the error view: the text is empty and has zero
// width.
TEST_F(WindowBindingsTest, EmptyErrorMessageShowsAnEmptyErrorView) {
  show_versions();
  window().set_state(UpdateState::error);
  QQuickItem& error = item("error-text");
  EXPECT_TRUE(error.isVisible());
  EXPECT_EQ(error.property("text").toString(), "");
  EXPECT_EQ(error.width(), 0);
}

// connectingTextAt is a function on the window's root, called by name with a clock time in
// milliseconds. One cycle lasts 1500 ms, and each bound is inclusive at its top: 0 to 500 gives
// one dot, 501 to 1000 gives two, 1001 to 1499 gives three. Each text is padded with blanks to the
// same length.
TEST_F(WindowBindingsTest, ConnectingTextFollowsTheAnimationClock) {
  struct Case {
    double clock_ms;
    const char* text;
  };
  const Case cycle[] = {{0, "Connecting.  "},    {500, "Connecting.  "},  {501, "Connecting.. "},
                        {1000, "Connecting.. "}, {1001, "Connecting..."}, {1499, "Connecting..."}};
  // Both offsets are multiples of 1500 (3,000,000 / 1500 = 2000), so every offset must give the
  // same text as the unshifted cycle. This shows the cycle repeats, even far from zero.
  for (const double offset : {0.0, 1500.0, 3000.0 * 1000}) {
    for (const Case& c : cycle) {
      QVariant text;
      // ASSERT is used because a failed invoke means the function is missing or its signature
      // differs. Results are passed as QVariant because that is how the root's functions take and
      // return values.
      ASSERT_TRUE(QMetaObject::invokeMethod(&quick(), "connectingTextAt", Q_RETURN_ARG(QVariant, text),
                                            Q_ARG(QVariant, c.clock_ms + offset)));
      EXPECT_EQ(text.toString(), c.text) << c.clock_ms + offset << " ms";
    }
  }
  // The element shows one of them, always 13 characters long.
  const QString shown = item("connecting-text").property("text").toString();
  EXPECT_TRUE(shown.startsWith("Connecting.")) << shown.toStdString();
  EXPECT_EQ(shown.size(), 13);
}

TEST_F(WindowBindingsTest, ConnectingTextMovesOnWhileTheWindowIsShown) {
  const QStringList cycle{"Connecting.  ", "Connecting.. ", "Connecting..."};
  auto shown = [this] { return item("connecting-text").property("text").toString(); };
  // The window must be shown for the animation clock to advance and change the bound text.
  quick().show();
  const QString first = shown();
  // The text changes every 500 ms of the animation clock; the bound only keeps a frozen
  // text from hanging the run.
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown() != first; }, 60'000)) << "stayed " << first.toStdString();
  // Both the first text and the one it changed to must be members of the cycle.
  EXPECT_TRUE(cycle.contains(first)) << first.toStdString();
  EXPECT_TRUE(cycle.contains(shown())) << shown().toStdString();
}

// Versions and messages come from outside: markup in them must show as written.
TEST_F(WindowBindingsTest, MarkupInOutsideTextsIsShownLiterally) {
  // set points at the MainWindow setter that feeds the element, so a single loop covers all four
  // texts.
  struct Case {
    const char* element;
    void (MainWindow::*set)(const std::string&);
    const char* shown_prefix;  // what the element adds in front of the property
  };
  const Case cases[] = {{"from-version-text", &MainWindow::set_from_version, ""},
                        {"to-version-text", &MainWindow::set_to_version, ""},
                        {"error-text", &MainWindow::set_error_message, ""},
                        {"status-text", &MainWindow::set_status_message, "1/4 "}};
  const std::string plain = "V1.6";
  const std::string markup = "<b>V1.6</b><br>x";
  for (const Case& c : cases) {
    QQuickItem& text = item(c.element);
    (window().*c.set)(plain);
    // The plain version's size is the baseline for the markup.
    const double plain_width = text.implicitWidth();
    const double one_line = text.implicitHeight();
    (window().*c.set)(markup);
    EXPECT_EQ(text.property("text").toString(), QString::fromStdString(c.shown_prefix + markup)) << c.element;
    // The tags take room as characters, and the <br> breaks no line.
    EXPECT_GT(text.implicitWidth(), plain_width * 2) << c.element;
    EXPECT_EQ(text.implicitHeight(), one_line) << c.element;
  }
}

// Only the system Window colour is changed. The window then derives its own background and text
// colours: a light system gives #fafafa with black text at alpha 230, a dark one gives #1c1c1c
// with white text.
TEST_F(WindowBindingsTest, PaletteFollowsTheSystemScheme) {
  struct Case {
    const char* scheme;
    QColor system_window;
    QColor background;
    QColor foreground;
  };
  const Case cases[] = {{"light", QColor(0xef, 0xef, 0xef), QColor(0xfa, 0xfa, 0xfa), QColor(0, 0, 0, 230)},
                        {"dark", QColor(0x20, 0x20, 0x20), QColor(0x1c, 0x1c, 0x1c), QColor(0xff, 0xff, 0xff)}};
  const QPalette original = QGuiApplication::palette();
  for (const Case& c : cases) {
    QPalette system = original;
    system.setColor(QPalette::Window, c.system_window);
    QGuiApplication::setPalette(system);
    // Events are processed so that the palette change reaches the window before the colours are
    // read.
    settle();
    EXPECT_EQ(quick().color(), c.background) << c.scheme;
    for (const char* text : {"connecting-text", "start-prompt", "updating-version-label", "from-version-text",
                             "to-label", "to-version-text", "status-text", "error-text", "done-text"}) {
      EXPECT_EQ(item(text).property("color").value<QColor>(), c.foreground) << c.scheme << " " << text;
    }
  }
  // The palette is application-wide, so it is put back for the tests that run after this one in
  // the same process.
  QGuiApplication::setPalette(original);
}

// raised is the full set of callback counts expected after one click. Designated initializers
// leave every unnamed count at 0.
struct ClickCase {
  const char* description;
  UpdateState state;
  bool help;
  const char* button;
  RaisedCallbacks raised;
  friend void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.description; }
};

class WindowClickTest : public WindowTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(WindowClickTest, ClickRaisesTheButtonsCallbackOnlyWhileEnabled) {
  const ClickCase& c = GetParam();
  show_versions();
  window().set_state(c.state);
  set_help(c.help);
  // The window must be shown and exposed for the synthetic click to be delivered. The click lands
  // at the button's centre in window coordinates.
  quick().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&quick()));

  QTest::mouseClick(&quick(), Qt::LeftButton, Qt::NoModifier, window_rect(item(c.button)).center().toPoint());
  EXPECT_EQ(raised(), c.raised);
  // None of these buttons may change the help flag.
  EXPECT_EQ(help(), c.help);
}

// Start in error and Exit in updating hit disabled buttons, so they raise nothing. The website and
// release-notes rows click with help open, the second even during updating, where Start and Exit
// are disabled.
INSTANTIATE_TEST_SUITE_P(
    Buttons, WindowClickTest,
    ::testing::Values(ClickCase{"start_in_idle", UpdateState::idle, false, "start-button", {.start = 1}},
                      ClickCase{"start_in_error", UpdateState::error, false, "start-button", {}},
                      ClickCase{"exit_in_done", UpdateState::done, false, "exit-button", {.exit = 1}},
                      ClickCase{"exit_in_updating", UpdateState::updating, false, "exit-button", {}},
                      ClickCase{"website", UpdateState::idle, true, "website-button", {.open_website = 1}},
                      ClickCase{"release_notes", UpdateState::updating, true, "release-notes-button",
                                {.open_release_notes = 1}}),
    [](const auto& test) { return std::string(test.param.description); });

// Both clicks land on the same point, since the help button keeps its place while the panel opens
// and closes. The first click opens help and the second closes it again, and neither click raises
// a callback.
TEST_F(WindowBindingsTest, HelpButtonTogglesHelpAndRaisesNothing) {
  show_versions();
  quick().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&quick()));
  const QPoint centre = window_rect(item("help-button")).center().toPoint();

  QTest::mouseClick(&quick(), Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_TRUE(help());
  EXPECT_TRUE(item("help-panel").isVisible());
  QTest::mouseClick(&quick(), Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_FALSE(help());
  EXPECT_TRUE(item("main-content").isVisible());
  EXPECT_EQ(raised(), RaisedCallbacks{});
}

}  // namespace
}  // namespace quillon_ui::testing
