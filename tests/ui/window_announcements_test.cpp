// What assistive tools are told, without asking, as the application drives the window:
// the accessibility events that reach the platform's bridge to them.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include "window_fixture.hpp"

namespace quillon_ui::testing {
namespace {

// The kinds of change a test counts. Their order sets both the printed names and the sort order
// used to compare.
enum class Told { shown, hidden, label, value, enabled };

struct Announcement {
  Told what;
  std::string element;

  // Orders by kind, then by element name; sorted() relies on this.
  auto operator<=>(const Announcement&) const = default;
  friend void PrintTo(const Announcement& told, std::ostream* out) {
    // Indexed by the enum value, so the names must follow Told's order.
    static const char* const names[] = {"shown", "hidden", "label", "value", "enabled"};
    *out << names[static_cast<int>(told.what)] << " " << told.element;
  }
};

// What an event tells about the element's presented state; moves, creation and focus are
// not what these tests are about.
std::optional<Told> told_by(const QAccessibleEvent& event) {
  // Maps an event to a kind, or to nothing for events these tests ignore.
  switch (event.type()) {
    case QAccessible::ObjectShow: return Told::shown;
    case QAccessible::ObjectHide: return Told::hidden;
    case QAccessible::NameChanged: return Told::label;
    case QAccessible::ValueChanged: return Told::value;
    case QAccessible::StateChanged:
      // A state change counts only if it touches disabled.
      if (static_cast<const QAccessibleStateChangeEvent&>(event).changedStates().disabled) return Told::enabled;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// An assistive tool listening to the program. A platform's bridge (AT-SPI, UI Automation)
// switches the accessibility layer on when a tool connects, and Qt drops every event while it
// is off; the offscreen platform has no bridge, so the listener switches it on itself and
// takes the events in the bridge's place.
class AssistiveToolListener {
 public:
  AssistiveToolListener() {
    // Turning on the platform's accessibility is what lets Qt deliver events at all.
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    // Set before the handler is installed, so hear never runs without a target.
    heard_ = &announcements_;
    // hear is a plain function with no instance, so heard_ routes events to this listener; only
    // one listener can be live at a time.
    QAccessible::installUpdateHandler(&hear);
  }
  ~AssistiveToolListener() {
    // Uninstalled before the pointer is cleared, for the same reason as in the constructor.
    QAccessible::installUpdateHandler(nullptr);
    heard_ = nullptr;
  }
  AssistiveToolListener(const AssistiveToolListener&) = delete;
  AssistiveToolListener& operator=(const AssistiveToolListener&) = delete;

  // What was told since the last call.
  std::vector<Announcement> take() { return std::exchange(announcements_, {}); }

 private:
  // Called by Qt for every accessibility update while it is installed.
  static void hear(QAccessibleEvent* event) {
    const std::optional<Told> what = told_by(*event);
    QAccessibleInterface* element = event->accessibleInterface();
    // Events with no element or no backing object cannot be named, so they are skipped.
    if (!what || element == nullptr || element->object() == nullptr) return;
    heard_->push_back({*what, element->object()->objectName().toStdString()});
  }

  // Static so the static hear can reach it; it points at the live listener's announcements_.
  static inline std::vector<Announcement>* heard_ = nullptr;
  // Filled by hear and emptied by take.
  std::vector<Announcement> announcements_;
};

std::vector<Announcement> sorted(std::vector<Announcement> told) {
  // Works on a copy and sorts it with the defaulted ordering of Announcement.
  std::sort(told.begin(), told.end());
  return told;
}

// Declared ahead so that Step can take the fixture by reference.
class WindowAnnouncementsTest;
using Step = void (*)(WindowAnnouncementsTest&);

struct AnnouncementCase {
  const char* description;
  Step before;  // brings the window to where the change starts; what it tells is not checked
  Step change;
  // The announcements expected from change alone, compared without regard to order.
  std::vector<Announcement> told;
  friend void PrintTo(const AnnouncementCase& c, std::ostream* out) { *out << c.description; }
};

class WindowAnnouncementsTest : public WindowTest, public ::testing::WithParamInterface<AnnouncementCase> {
 public:
  // These wrappers let the free Step functions and the case lambdas reach the fixture's helpers.
  MainWindow& drive() { return window(); }
  void open_help(bool open) { set_help(open); }
  void versions_known() { show_versions(); }
};

TEST_P(WindowAnnouncementsTest, TellsAssistiveToolsWhatChanged) {
  const AnnouncementCase& c = GetParam();
  // Created first, so the events of before() reach it and can then be thrown away.
  AssistiveToolListener listener;
  c.before(*this);
  settle();
  // Throws away what before() and settling told, so only the change's events are compared.
  listener.take();

  c.change(*this);
  // In whatever order Qt tells one change's parts.
  EXPECT_EQ(sorted(listener.take()), sorted(c.told));
}

// The window starts out connecting, so nothing needs doing.
void connecting(WindowAnnouncementsTest&) {}
void idle(WindowAnnouncementsTest& test) { test.versions_known(); }
void updating(WindowAnnouncementsTest& test) {
  test.versions_known();
  test.drive().set_state(UpdateState::updating);
}
void failed(WindowAnnouncementsTest& test) {
  // Reached through updating, so the error view is entered the way an update reaches it.
  updating(test);
  test.drive().set_state(UpdateState::error);
}
void measuring_half(WindowAnnouncementsTest& test) {
  updating(test);
  test.drive().set_progress(0.5f);
}
// While indeterminate the bar's reported value is empty.
void unmeasured(WindowAnnouncementsTest& test) {
  updating(test);
  test.drive().set_indeterminate(true);
}
// Near its end the UI upload reports a little more than the whole.
void past_the_end(WindowAnnouncementsTest& test) {
  updating(test);
  test.drive().set_progress(7211.0f / 7210.0f);
}
// Past the end and then unmeasured, so a further move of the progress should tell nothing.
void unmeasured_past_the_end(WindowAnnouncementsTest& test) {
  past_the_end(test);
  test.drive().set_indeterminate(true);
}

// The five texts of the idle view, each told `what`, and `more`.
std::vector<Announcement> idle_view(Told what, std::vector<Announcement> more) {
  // For example, idle_view(Told::shown, {x}) gives x followed by the five idle texts shown, six
  // entries in all.
  for (const char* text :
       {"start-prompt", "updating-version-label", "from-version-text", "to-label", "to-version-text"}) {
    more.push_back({what, text});
  }
  return more;
}

// Each case names where it starts, the change it makes and what must be told; version_arrives
// expects ten announcements, the five idle texts shown plus five more, and start expects nine.
INSTANTIATE_TEST_SUITE_P(
    Changes, WindowAnnouncementsTest,
    ::testing::Values(
        AnnouncementCase{"version_arrives", connecting,
                         [](WindowAnnouncementsTest& test) { test.drive().set_from_version("V1.6"); },
                         idle_view(Told::shown, {{Told::label, "from-version-text"},
                                                 {Told::hidden, "connecting-text"},
                                                 {Told::shown, "help-button"},
                                                 {Told::shown, "start-button"},
                                                 {Told::shown, "exit-button"}})},
        AnnouncementCase{"offered_version_changes", idle,
                         [](WindowAnnouncementsTest& test) { test.drive().set_to_version("V1.8"); },
                         {{Told::label, "to-version-text"}}},
        AnnouncementCase{"start", idle,
                         [](WindowAnnouncementsTest& test) { test.drive().set_state(UpdateState::updating); },
                         idle_view(Told::hidden, {{Told::shown, "status-text"},
                                                  {Told::shown, "progress-bar"},
                                                  {Told::enabled, "start-button"},
                                                  {Told::enabled, "exit-button"}})},
        AnnouncementCase{"status_message", updating,
                         [](WindowAnnouncementsTest& test) { test.drive().set_status_message("Erasing..."); },
                         {{Told::label, "status-text"}}},
        AnnouncementCase{"step", updating, [](WindowAnnouncementsTest& test) { test.drive().set_step(2); },
                         {{Told::label, "status-text"}}},
        AnnouncementCase{"update_fails", updating,
                         [](WindowAnnouncementsTest& test) { test.drive().set_state(UpdateState::error); },
                         {{Told::shown, "error-text"},
                          {Told::hidden, "status-text"},
                          {Told::hidden, "progress-bar"},
                          {Told::enabled, "exit-button"}}},
        AnnouncementCase{"update_ends", updating,
                         [](WindowAnnouncementsTest& test) { test.drive().set_state(UpdateState::done); },
                         {{Told::shown, "done-text"},
                          {Told::hidden, "status-text"},
                          {Told::hidden, "progress-bar"},
                          {Told::enabled, "exit-button"}}},
        AnnouncementCase{"error_message", failed,
                         [](WindowAnnouncementsTest& test) { test.drive().set_error_message("Failed"); },
                         {{Told::label, "error-text"}}},
        // Start's default action begins an update again from the error view.
        AnnouncementCase{"update_begins_again", failed,
                         [](WindowAnnouncementsTest& test) { test.drive().set_state(UpdateState::updating); },
                         {{Told::hidden, "error-text"},
                          {Told::shown, "status-text"},
                          {Told::shown, "progress-bar"},
                          {Told::enabled, "exit-button"}}},
        // Neither button changes between the error and the done view.
        AnnouncementCase{"error_to_done", failed,
                         [](WindowAnnouncementsTest& test) { test.drive().set_state(UpdateState::done); },
                         {{Told::hidden, "error-text"}, {Told::shown, "done-text"}}},
        // The buttons hide but stay disabled.
        AnnouncementCase{"help_opens_during_update", updating,
                         [](WindowAnnouncementsTest& test) { test.open_help(true); },
                         {{Told::hidden, "status-text"},
                          {Told::hidden, "progress-bar"},
                          {Told::hidden, "start-button"},
                          {Told::hidden, "exit-button"},
                          {Told::shown, "website-button"},
                          {Told::shown, "release-notes-button"},
                          {Told::shown, "about-logo"},
                          {Told::shown, "about-text"}}},
        AnnouncementCase{"progress", updating,
                         [](WindowAnnouncementsTest& test) { test.drive().set_progress(0.5f); },
                         {{Told::value, "progress-bar"}}},
        AnnouncementCase{"progress_leaves_the_range", measuring_half,
                         [](WindowAnnouncementsTest& test) { test.drive().set_progress(1.5f); },
                         {{Told::value, "progress-bar"}}},
        AnnouncementCase{"progress_grows_past_the_end", past_the_end,
                         [](WindowAnnouncementsTest& test) { test.drive().set_progress(1.5f); },
                         {{Told::value, "progress-bar"}}},
        AnnouncementCase{"progress_comes_back_to_the_end", past_the_end,
                         [](WindowAnnouncementsTest& test) { test.drive().set_progress(1.0f); },
                         {{Told::value, "progress-bar"}}},
        AnnouncementCase{"progress_becomes_unmeasured", measuring_half,
                         [](WindowAnnouncementsTest& test) { test.drive().set_indeterminate(true); },
                         {{Told::value, "progress-bar"}}},
        AnnouncementCase{"progress_becomes_measured", unmeasured,
                         [](WindowAnnouncementsTest& test) { test.drive().set_indeterminate(false); },
                         {{Told::value, "progress-bar"}}},
        // The reported value stays empty while the progress cannot be measured.
        AnnouncementCase{"unmeasured_progress_moves", unmeasured_past_the_end,
                         [](WindowAnnouncementsTest& test) { test.drive().set_progress(1.5f); }, {}}),
    [](const auto& test) { return std::string(test.param.description); });

}  // namespace
}  // namespace quillon_ui::testing
