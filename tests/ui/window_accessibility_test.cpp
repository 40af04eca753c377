// What assistive tools learn from the window through Qt's accessibility layer, and what
// their actions do.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QtGui/private/qaccessiblebridgeutils_p.h>

#include "window_fixture.hpp"

namespace quillon_ui::testing {
namespace {

class WindowAccessibilityTest : public WindowTest {
 protected:
  // Turned on before the fixture builds the window, unlike the later test that switches it on
  // afterwards.
  void SetUp() override {
    QAccessible::setActive(true);
    WindowTest::SetUp();
  }

  // Throws rather than returning null, so a missing interface fails the test with the element's
  // name.
  QAccessibleInterface& accessible(const std::string& name) {
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(&item(name));
    if (found == nullptr) throw std::runtime_error("no accessible interface for " + name);
    return *found;
  }

  // Everything below the window that an assistive tool is offered, in the order offered.
  std::vector<QAccessibleInterface*> presented() {
    std::vector<QAccessibleInterface*> found;
    // Starts from the window's own interface, which is not itself added to the list.
    collect(QAccessible::queryAccessibleInterface(&quick()), found);
    return found;
  }

  // Runs an action the way an assistive tool does.
  void act(const std::string& name, const QString& action) {
    // An element without an action interface is left alone, so the call quietly does nothing.
    if (QAccessibleActionInterface* actions = accessible(name).actionInterface()) actions->doAction(action);
  }
  void press(const std::string& name) { act(name, QAccessibleActionInterface::pressAction()); }

 private:
  // Depth-first: each child is added before its own descendants, which yields tree order.
  static void collect(QAccessibleInterface* parent, std::vector<QAccessibleInterface*>& found) {
    for (int i = 0; i < parent->childCount(); ++i) {
      found.push_back(parent->child(i));
      collect(parent->child(i), found);
    }
  }
};

// The five push buttons, used for the state checks, to skip their press action, and to list the
// controls whose inner parts must stay hidden.
const char* const buttons[] = {"help-button", "website-button", "release-notes-button", "start-button",
                               "exit-button"};

TEST_F(WindowAccessibilityTest, PresentsSeventeenElementsInTreeOrder) {
  // Versions, step 2, a status message and an error fill every text, so each label below has
  // content; the status label joins step and message as 2/4 followed by the message.
  show_versions();
  window().set_step(2);
  window().set_status_message("Erasing...");
  window().set_error_message("Failed");

  struct Presented {
    const char* name;
    QAccessible::Role role;
    QString label;
  };
  // Read from the item itself, so this test checks that the label matches what is shown, not the
  // wording.
  const QString shown_connecting = item("connecting-text").property("text").toString();
  const Presented expected[] = {
      {"help-button", QAccessible::Button, ""},
      {"connecting-text", QAccessible::StaticText, shown_connecting},
      {"website-button", QAccessible::Button, "Hollowmeadows\nWebsite"},
      {"release-notes-button", QAccessible::Button, "Release Notes"},
      {"about-logo", QAccessible::Graphic, "Qt"},
      {"about-text", QAccessible::StaticText, "Qt " + QString::fromLatin1(qVersion()) + "\nhttps://www.qt.io"},
      {"start-prompt", QAccessible::StaticText, "Press Start to update Vireline 6"},
      {"updating-version-label", QAccessible::StaticText, "Updating version"},
      {"from-version-text", QAccessible::StaticText, "V1.6"},
      {"to-label", QAccessible::StaticText, "to"},
      {"to-version-text", QAccessible::StaticText, "V1.7"},
      {"status-text", QAccessible::StaticText, "2/4 Erasing..."},
      {"progress-bar", QAccessible::ProgressBar, ""},
      {"error-text", QAccessible::StaticText, "Failed"},
      {"done-text", QAccessible::StaticText, "All done, bleep away!"},
      {"start-button", QAccessible::Button, "Start"},
      {"exit-button", QAccessible::Button, "Exit"},
  };

  const std::vector<QAccessibleInterface*> found = presented();
  // Seventeen elements, five of them buttons.
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Presented& e = expected[i];
    // ASSERT stops at the first misplaced element, since every later row would be compared with
    // the wrong expectation.
    ASSERT_EQ(found[i]->object()->objectName(), e.name) << "position " << i;
    EXPECT_EQ(found[i]->role(), e.role) << e.name;
    EXPECT_EQ(found[i]->text(QAccessible::Name), e.label) << e.name;
    // No element provides a description, so each answer must be null rather than merely empty.
    EXPECT_TRUE(found[i]->text(QAccessible::Description).isNull()) << e.name;
  }
}

// A screen reader started after the window finds the same elements.
TEST_F(WindowTest, AccessibilityTurnedOnLaterPresentsTheSameElements) {
  // The plain fixture builds the window with accessibility off; it is switched on only here.
  QAccessible::setActive(true);
  std::vector<QString> names;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&quick());
  // Only the root's direct children are listed, so matching all seventeen shows each element sits
  // right below the window.
  for (int i = 0; i < root->childCount(); ++i) names.push_back(root->child(i)->object()->objectName());
  EXPECT_EQ(names, (std::vector<QString>{"help-button", "connecting-text", "website-button", "release-notes-button",
                                         "about-logo", "about-text", "start-prompt", "updating-version-label",
                                         "from-version-text", "to-label", "to-version-text", "status-text",
                                         "progress-bar", "error-text", "done-text", "start-button", "exit-button"}));
  window().set_state(UpdateState::updating);
  // The disabled state is checked as well, so a late start follows state changes and not just
  // names.
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(&item("start-button"))->state().disabled);
}

TEST_F(WindowAccessibilityTest, LabelsFollowThePropertiesWhileConnecting) {
  // Before any version is known the window is connecting: the version text is empty and the status
  // reads step 1 of 4 with an empty message.
  const QString shown = item("connecting-text").property("text").toString();
  EXPECT_EQ(accessible("connecting-text").text(QAccessible::Name), shown);
  EXPECT_EQ(accessible("from-version-text").text(QAccessible::Name), "");
  EXPECT_EQ(accessible("status-text").text(QAccessible::Name), "1/4 ");
}

// A text shows its label even when that is empty: provided, not the null answer of a label
// that is not provided.
TEST_F(WindowAccessibilityTest, EmptyTextsHaveAnEmptyLabel) {
  for (const char* text : {"from-version-text", "to-version-text", "error-text"}) {
    EXPECT_EQ(accessible(text).text(QAccessible::Name), "") << text;
    EXPECT_FALSE(accessible(text).text(QAccessible::Name).isNull()) << text;
  }
  // Setting and then clearing the error checks that an emptied text returns to an empty, non-null
  // label.
  window().set_error_message("Failed");
  window().set_error_message("");
  EXPECT_FALSE(accessible("error-text").text(QAccessible::Name).isNull());
}

TEST_F(WindowAccessibilityTest, OutsideTextsAreReadAsWritten) {
  // Markup-like strings must be passed through verbatim, not read as rich text.
  window().set_from_version("<b>V1.6</b>");
  window().set_error_message("<i>Failed</i>");
  EXPECT_EQ(accessible("from-version-text").text(QAccessible::Name), "<b>V1.6</b>");
  EXPECT_EQ(accessible("error-text").text(QAccessible::Name), "<i>Failed</i>");
}

TEST_F(WindowAccessibilityTest, HelpButtonLabelIsEmptyWithEitherIcon) {
  show_versions();
  for (const bool help_open : {false, true}) {
    set_help(help_open);
    EXPECT_EQ(accessible("help-button").text(QAccessible::Name), "") << "help " << help_open;
    // Provided, though empty: not the null answer of a label that is not provided.
    EXPECT_FALSE(accessible("help-button").text(QAccessible::Name).isNull()) << "help " << help_open;
  }
}

TEST_F(WindowAccessibilityTest, ButtonsReportTheirEnabledStateAndAreNeverCheckable) {
  struct Case {
    UpdateState state;
    bool start_enabled;
    bool exit_enabled;
  };
  // Start is enabled only in idle; Exit is disabled only while updating.
  const Case cases[] = {{UpdateState::idle, true, true},
                        {UpdateState::updating, false, false},
                        {UpdateState::error, false, true},
                        {UpdateState::done, false, true}};
  show_versions();
  for (const Case& c : cases) {
    window().set_state(c.state);
    const auto state = static_cast<int>(c.state);
    EXPECT_EQ(accessible("start-button").state().disabled, !c.start_enabled) << "state " << state;
    EXPECT_EQ(accessible("exit-button").state().disabled, !c.exit_enabled) << "state " << state;
    // Checkable and checked stay false for all five buttons in every state.
    for (const char* button : buttons) {
      const QAccessible::State reported = accessible(button).state();
      EXPECT_FALSE(reported.checkable) << button;
      EXPECT_FALSE(reported.checked) << button;
    }
    for (const char* always_enabled : {"help-button", "website-button", "release-notes-button"}) {
      EXPECT_FALSE(accessible(always_enabled).state().disabled) << always_enabled;
    }
  }
}

TEST_F(WindowAccessibilityTest, ProgressBarReportsTheWindowsProgressUnchanged) {
  struct Case {
    bool indeterminate;
    float progress;
    const char* value;
  };
  // Values are reported as given, neither clamped nor rounded: 1.5 stays 1.5, 7211/7210 as a float
  // prints as 1.0001386, and 1e-7 is written in decimals rather than exponent form; while
  // indeterminate the value is empty.
  const Case cases[] = {
      {true, 0.5f, ""},          {false, 0.5f, "0.5"},
      {false, 0.25f, "0.25"},    {false, 1.0f, "1"},
      {false, 0.0f, "0"},        {false, 0.1f, "0.1"},
      {false, 1.5f, "1.5"},      {false, 7211.0f / 7210.0f, "1.0001386"},
      {false, 1e-7f, "0.0000001"},
  };
  QAccessibleInterface& bar = accessible("progress-bar");
  QAccessibleValueInterface* value = bar.valueInterface();
  ASSERT_NE(value, nullptr);
  for (const Case& c : cases) {
    // Set on every case, so a case after the indeterminate one returns the bar to measured before
    // the progress is set.
    window().set_indeterminate(c.indeterminate);
    window().set_progress(c.progress);
    EXPECT_EQ(value->currentValue().toString(), c.value) << c.progress;
    EXPECT_EQ(bar.text(QAccessible::Value), c.value) << c.progress;
    // The range stays 0 to 1 whatever the progress, even when the value lies past it.
    EXPECT_EQ(value->minimumValue().toString(), "0");
    EXPECT_EQ(value->maximumValue().toString(), "1");
    // The bar provides no name at all, only a value.
    EXPECT_TRUE(bar.text(QAccessible::Name).isNull());
  }
}

TEST_F(WindowAccessibilityTest, PressOnHelpButtonOpensThenClosesTheHelpPanel) {
  show_versions();
  press("help-button");
  EXPECT_TRUE(help());
  EXPECT_TRUE(item("help-panel").isVisible());
  press("help-button");
  EXPECT_FALSE(help());
  EXPECT_TRUE(item("main-content").isVisible());
  // The help button toggles only the panel and raises no application callback.
  EXPECT_EQ(raised(), RaisedCallbacks{});
}

// The press action skips the enabled test that keeps a pointer's click away: the window
// raises the callback in every state and leaves the decision to the application's handler.
TEST_F(WindowAccessibilityTest, PressOnStartAndExitRaisesTheirCallbacksInEveryState) {
  show_versions();
  int expected = 0;
  for (const UpdateState state : {UpdateState::idle, UpdateState::updating, UpdateState::error, UpdateState::done}) {
    window().set_state(state);
    // Counts accumulate over the loop: after idle each callback was raised once, after done four
    // times.
    ++expected;
    press("start-button");
    press("exit-button");
    EXPECT_EQ(raised(), (RaisedCallbacks{.start = expected, .exit = expected})) << static_cast<int>(state);
  }
}

TEST_F(WindowAccessibilityTest, PressOnStartInErrorRaisesStartThoughItReportsDisabled) {
  show_versions();
  window().set_state(UpdateState::error);
  ASSERT_TRUE(accessible("start-button").state().disabled);
  press("start-button");
  // Exactly one start and nothing else, since only Start was pressed.
  EXPECT_EQ(raised(), RaisedCallbacks{.start = 1});
}

TEST_F(WindowAccessibilityTest, PressOnHiddenButtonsRaisesTheirCallbacks) {
  // Connecting: Start, Exit and the link buttons are all hidden.
  press("start-button");
  press("exit-button");
  press("website-button");
  press("release-notes-button");
  EXPECT_EQ(raised(), (RaisedCallbacks{.start = 1, .exit = 1, .open_website = 1, .open_release_notes = 1}));

  show_versions();
  set_help(true);
  ASSERT_FALSE(item("start-button").isVisible());
  press("start-button");
  // Two, because the press while connecting already counted one.
  EXPECT_EQ(raised().start, 2);
}

// The actions an element offers through Qt's interface, and those a platform bridge (AT-SPI)
// offers an assistive tool for it, which Qt derives from the element's interfaces.
QStringList offered(QAccessibleInterface& element) {
  // An element without an action interface offers an empty list.
  QAccessibleActionInterface* actions = element.actionInterface();
  return actions == nullptr ? QStringList() : actions->actionNames();
}
QStringList offered_by_bridge(QAccessibleInterface& element) {
  return QAccessibleBridgeUtils::effectiveActionNames(&element);
}

bool is_button(const QString& element) {
  // Compares the element's name with the five push buttons' names.
  return std::find(std::begin(buttons), std::end(buttons), element.toStdString()) != std::end(buttons);
}

TEST_F(WindowAccessibilityTest, OnlyPushButtonsOfferAnActionAndOnlyTheirDefaultOne) {
  const QStringList press{QAccessibleActionInterface::pressAction()};
  const QStringList none;
  // Qt's bridges offer Increase and Decrease on every element with a value, and the bar must
  // keep its value, minimum and maximum; performing them changes nothing (see below).
  const QStringList stepping{QAccessibleActionInterface::increaseAction(),
                             QAccessibleActionInterface::decreaseAction()};
  struct Offered {
    const char* element;
    QStringList actions;
    QStringList bridged;
  };
  // The progress bar is the one element whose bridged actions differ from Qt's own: it offers none
  // itself, yet the bridge adds Increase and Decrease.
  const Offered expected[] = {
      {"help-button", press, press},        {"connecting-text", none, none},
      {"website-button", press, press},     {"release-notes-button", press, press},
      {"about-logo", none, none},           {"about-text", none, none},
      {"start-prompt", none, none},         {"updating-version-label", none, none},
      {"from-version-text", none, none},    {"to-label", none, none},
      {"to-version-text", none, none},      {"status-text", none, none},
      {"progress-bar", none, stepping},     {"error-text", none, none},
      {"done-text", none, none},            {"start-button", press, press},
      {"exit-button", press, press},
  };
  show_versions();
  const std::vector<QAccessibleInterface*> found = presented();
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Offered& e = expected[i];
    ASSERT_EQ(found[i]->object()->objectName(), e.element) << "position " << i;
    EXPECT_EQ(offered(*found[i]), e.actions) << e.element;
    EXPECT_EQ(offered_by_bridge(*found[i]), e.bridged) << e.element;
  }
  // The window itself offers nothing on either path.
  QAccessibleInterface& window_itself = *QAccessible::queryAccessibleInterface(&quick());
  EXPECT_EQ(offered(window_itself), none);
  EXPECT_EQ(offered_by_bridge(window_itself), none);
}

// Groups and the controls' inner parts have no interface at all, so nothing can be offered
// on them or asked of them.
TEST_F(WindowAccessibilityTest, GroupsAndInnerPartsOfControlsAreNotPresented) {
  show_versions();
  // The content item under the window must not be presented either.
  std::vector<QQuickItem*> hidden{quick().contentItem()};
  for (const char* group : {"help-panel", "link-row", "about-box", "main-content", "state-box", "idle-view",
                            "updating-view", "button-row", "spacer"}) {
    hidden.push_back(&item(group));
  }
  std::vector<std::string> controls(std::begin(buttons), std::end(buttons));
  controls.push_back("progress-bar");
  for (const std::string& control : controls) {
    // findChildren searches recursively by default, so every descendant of each control is
    // collected.
    for (QQuickItem* part : item(control).findChildren<QQuickItem*>()) hidden.push_back(part);
  }
  // The buttons' captions and icons are among the parts: texts and images like those presented.
  ASSERT_GT(hidden.size(), 30u);
  for (QQuickItem* element : hidden) {
    // The message names the item's class, its name and its parent's name, since inner parts often
    // have no name of their own.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(element), nullptr)
        << element->metaObject()->className() << " " << element->objectName().toStdString() << " in "
        << (element->parentItem() == nullptr ? std::string() : element->parentItem()->objectName().toStdString());
  }
}

// Every action an assistive tool could ask for, offered or not, run through the bridge's path
// and straight through Qt's interface: none but a push button's default action changes the
// window, moves keyboard focus or raises a callback.
TEST_F(WindowAccessibilityTest, NoOtherActionChangesAnything) {
  show_versions();
  // A measured value in the middle lets any Increase or Decrease show up as a changed progress.
  window().set_progress(0.5f);
  // Shown so that keyboard focus can be given to Start.
  quick().show();
  QQuickItem& focused = item("start-button");
  // Every standard action, plus one name that no element offers.
  const QString actions[] = {
      QAccessibleActionInterface::setFocusAction(), QAccessibleActionInterface::increaseAction(),
      QAccessibleActionInterface::decreaseAction(), QAccessibleActionInterface::pressAction(),
      QAccessibleActionInterface::toggleAction(),   QAccessibleActionInterface::showMenuAction(),
      QAccessibleActionInterface::scrollUpAction(), QStringLiteral("Vireline"),
  };
  std::vector<QAccessibleInterface*> elements = presented();
  // The window's own interface is tried as well.
  elements.push_back(QAccessible::queryAccessibleInterface(&quick()));
  for (QAccessibleInterface* element : elements) {
    const QString name = element->object()->objectName();
    for (const QString& action : actions) {
      // A button's press is the one action that raises a callback, so it is skipped here.
      if (is_button(name) && action == QAccessibleActionInterface::pressAction()) continue;
      // Focus is reset before each action, so a moved focus is caught on the action that moved it.
      focused.forceActiveFocus();
      ASSERT_EQ(quick().activeFocusItem(), &focused);

      // Both paths run, for elements with and without an action interface.
      QAccessibleBridgeUtils::performEffectiveAction(element, action);
      if (QAccessibleActionInterface* direct = element->actionInterface()) direct->doAction(action);

      const std::string what = name.toStdString() + " " + action.toStdString();
      EXPECT_EQ(quick().activeFocusItem(), &focused) << what;
      // Exact comparison holds because 0.5 is exact in both float and double.
      EXPECT_EQ(window().progress(), 0.5f) << what;
      EXPECT_FALSE(window().indeterminate()) << what;
      EXPECT_EQ(item("progress-bar").property("value").toDouble(), 0.5) << what;
      EXPECT_EQ(window().state(), UpdateState::idle) << what;
      EXPECT_FALSE(help()) << what;
    }
  }
  // No callback was raised across all the actions tried.
  EXPECT_EQ(raised(), RaisedCallbacks{});
}

}  // namespace
}  // namespace quillon_ui::testing
