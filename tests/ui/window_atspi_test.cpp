// What an assistive tool reads from the running window over AT-SPI, the accessibility bus of
// Linux desktops, and what it can do there. The window runs in a program of its own
// (window_accessibility_host) on an X server of its own (Xvfb), and a session bus of its own
// starts the accessibility bus when the test first asks for it, as in a desktop session.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

#include "support/program_process.hpp"
#include "support/temp_folder.hpp"
#include "support/x_server.hpp"

// An object on the accessibility bus: the bus name of the program that serves it, and its path.
struct AtspiObject {
  QString service;
  QDBusObjectPath path;
};
Q_DECLARE_METATYPE(AtspiObject)

// An action as AT-SPI lists it.
struct AtspiAction {
  QString name;
  QString description;
  QString key_binding;
};
Q_DECLARE_METATYPE(AtspiAction)

QDBusArgument& operator<<(QDBusArgument& out, const AtspiObject& object) {
  out.beginStructure();
  out << object.service << object.path;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, AtspiObject& object) {
  in.beginStructure();
  in >> object.service >> object.path;
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const AtspiAction& action) {
  out.beginStructure();
  out << action.name << action.description << action.key_binding;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, AtspiAction& action) {
  in.beginStructure();
  in >> action.name >> action.description >> action.key_binding;
  in.endStructure();
  return in;
}

namespace quillon_ui::testing {
namespace {

using vireline::testing::poll_for_a_minute;
using vireline::testing::ProgramProcess;
using vireline::testing::TempFolder;
using vireline::testing::wait_for_file_lines;

const QString accessible_interface = QStringLiteral("org.a11y.atspi.Accessible");
const QString action_interface = QStringLiteral("org.a11y.atspi.Action");
const QString component_interface = QStringLiteral("org.a11y.atspi.Component");
const QString value_interface = QStringLiteral("org.a11y.atspi.Value");
constexpr unsigned focused_state = 12;  // ATSPI_STATE_FOCUSED

template <typename T>
T from_reply(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return T();
  return qdbus_cast<T>(reply.arguments().at(0));
}

// One object on the accessibility bus, asked what a screen reader asks.
class Element {
 public:
  Element(QDBusConnection bus, AtspiObject object) : bus_(std::move(bus)), object_(std::move(object)) {}

  QString name() const { return property(accessible_interface, "Name").toString(); }
  QString role() const { return from_reply<QString>(call(accessible_interface, "GetRoleName")); }
  std::vector<Element> children() const {
    std::vector<Element> found;
    for (const AtspiObject& child : from_reply<QList<AtspiObject>>(call(accessible_interface, "GetChildren"))) {
      found.emplace_back(bus_, child);
    }
    return found;
  }
  bool focused() const {
    const auto states = from_reply<QList<uint>>(call(accessible_interface, "GetState"));
    return !states.isEmpty() && (states.at(0) & (1u << focused_state)) != 0;
  }

  QStringList actions() const {
    QStringList names;
    for (const AtspiAction& action : from_reply<QList<AtspiAction>>(call(action_interface, "GetActions"))) {
      names.append(action.name);
    }
    return names;
  }
  void do_action(int index) const { call(action_interface, "DoAction", {index}); }
  void grab_focus() const { call(component_interface, "GrabFocus"); }

  double value(const char* which) const { return property(value_interface, which).toDouble(); }

 private:
  QDBusMessage call(const QString& interface, const char* method, const QVariantList& arguments = {}) const {
    QDBusMessage message =
        QDBusMessage::createMethodCall(object_.service, object_.path.path(), interface, QString::fromLatin1(method));
    message.setArguments(arguments);
    return bus_.call(message);
  }
  QVariant property(const QString& interface, const char* name) const {
    QDBusMessage message = QDBusMessage::createMethodCall(object_.service, object_.path.path(),
                                                          "org.freedesktop.DBus.Properties", "Get");
    message.setArguments({interface, QString::fromLatin1(name)});
    return from_reply<QDBusVariant>(bus_.call(message)).variant();
  }

  QDBusConnection bus_;
  AtspiObject object_;
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class WindowOverAtspiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "window_atspi_tests";
    static char* argv[] = {name, nullptr};
    // Qt's D-Bus connections need an application object.
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    qDBusRegisterMetaType<AtspiObject>();
    qDBusRegisterMetaType<QList<AtspiObject>>();
    qDBusRegisterMetaType<AtspiAction>();
    qDBusRegisterMetaType<QList<AtspiAction>>();
  }

  void SetUp() override {
    const std::filesystem::path runtime = folder_.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + folder_.path().string(),
                                               "XDG_RUNTIME_DIR=" + runtime.string()};

    session_bus_.emplace("/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
                         environment,
                         vireline::testing::OutputFiles{.standard_output = folder_.path() / "session-bus"});
    x_server_.emplace(folder_.path(), environment);
    const std::string session_address = first_line(wait_for_file_lines(folder_.path() / "session-bus", 1));
    ASSERT_FALSE(session_address.empty()) << "the session bus did not start";
    ASSERT_FALSE(x_server_->display().empty()) << "the X server did not start";

    // What an assistive tool does first: ask the session for the accessibility bus, which
    // starts it. Qt connects the program to it as soon as it is there.
    QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(session_address), "session");
    ASSERT_TRUE(session.isConnected()) << session.lastError().message().toStdString();
    const QString accessibility_address = from_reply<QString>(session.call(
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress")));
    ASSERT_FALSE(accessibility_address.isEmpty()) << "no accessibility bus";
    bus_ = QDBusConnection::connectToBus(accessibility_address, "accessibility");
    ASSERT_TRUE(bus_->isConnected()) << bus_->lastError().message().toStdString();

    std::vector<std::string> program_environment = environment;
    program_environment.insert(program_environment.end(),
                               {"DISPLAY=" + x_server_->display(), "DBUS_SESSION_BUS_ADDRESS=" + session_address,
                                "QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    program_.emplace(WINDOW_ACCESSIBILITY_HOST, program_environment);
    ASSERT_TRUE(program_->started());

    // The window is there once the registry of programs lists it with all its elements.
    const Element registry(*bus_, {"org.a11y.atspi.Registry", QDBusObjectPath("/org/a11y/atspi/accessible/root")});
    ASSERT_TRUE(poll_for_a_minute([&] {
      for (const Element& program : registry.children()) {
        for (const Element& window : program.children()) {
          if (window.name() != "Vireline 6 Firmware Update") continue;
          elements_ = window.children();
          if (elements_.size() == 17) return true;
        }
      }
      return false;
    })) << "the window was not offered with its seventeen elements";
  }

  void TearDown() override {
    program_.reset();
    bus_.reset();
    QDBusConnection::disconnectFromBus("accessibility");
    QDBusConnection::disconnectFromBus("session");
    // The accessibility bus and its registry end with the session bus.
    if (session_bus_) session_bus_->terminate();
    x_server_.reset();
  }

  const Element& element(std::size_t position) const { return elements_.at(position); }

  static constexpr std::size_t progress_bar = 12;
  static constexpr std::size_t start_button = 15;
  static bool is_push_button(std::size_t position) {
    return position == 0 || position == 2 || position == 3 || position == 15 || position == 16;
  }

  std::vector<Element> elements_;

 private:
  TempFolder folder_;
  std::optional<ProgramProcess> session_bus_;
  std::optional<vireline::testing::XServer> x_server_;
  std::optional<QDBusConnection> bus_;
  std::optional<ProgramProcess> program_;
};

TEST_F(WindowOverAtspiTest, OnlyPushButtonsOfferAnActionAndOnlyTheirDefaultOne) {
  const QStringList press{"Press"};
  const QStringList none;
  // Qt's bridge offers these two on every element with a value; they change nothing (below).
  const QStringList stepping{"Increase", "Decrease"};
  struct Offered {
    const char* role;
    std::optional<QString> name;  // none: not checked (the connecting text's animates)
    QStringList actions;
  };
  const Offered expected[] = {
      {"push button", "", press},
      {"label", std::nullopt, none},
      {"push button", "Hollowmeadows\nWebsite", press},
      {"push button", "Release Notes", press},
      {"graphic", "Qt", none},
      {"label", "Qt " + QString::fromLatin1(qVersion()) + "\nhttps://www.qt.io", none},
      {"label", "Press Start to update Vireline 6", none},
      {"label", "Updating version", none},
      {"label", "V1.6", none},
      {"label", "to", none},
      {"label", "V1.7", none},
      {"label", "1/4 ", none},
      {"progress bar", "", stepping},
      {"label", "", none},
      {"label", "All done, bleep away!", none},
      {"push button", "Start", press},
      {"push button", "Exit", press},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Offered& e = expected[i];
    EXPECT_EQ(element(i).role().toStdString(), e.role) << "position " << i;
    if (e.name) {
      EXPECT_EQ(element(i).name().toStdString(), e.name->toStdString()) << "position " << i;
    }
    EXPECT_EQ(element(i).actions(), e.actions) << "position " << i << " " << e.role;
  }
  EXPECT_EQ(element(progress_bar).value("CurrentValue"), 0.5);
  EXPECT_EQ(element(progress_bar).value("MinimumValue"), 0.0);
  EXPECT_EQ(element(progress_bar).value("MaximumValue"), 1.0);
}

// Every action an element offers, the first one asked of those that offer none, and the
// request to take keyboard focus: on no element but a push button does any of them move
// keyboard focus off Start or change the progress.
TEST_F(WindowOverAtspiTest, NoActionButAButtonsPressMovesFocusOrProgress) {
  ASSERT_TRUE(poll_for_a_minute([&] { return element(start_button).focused(); })) << "Start never had keyboard focus";
  const auto nothing_changed = [&](std::size_t position, const std::string& request) {
    EXPECT_TRUE(element(start_button).focused()) << "position " << position << " " << request;
    // Checked after each request: Increase and Decrease in turn would cancel each other out.
    EXPECT_EQ(element(progress_bar).value("CurrentValue"), 0.5) << "position " << position << " " << request;
  };
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (is_push_button(i)) continue;
    const auto offered = static_cast<int>(element(i).actions().size());
    for (int action = 0; action < std::max(offered, 1); ++action) {
      element(i).do_action(action);
      nothing_changed(i, "action " + std::to_string(action));
    }
    element(i).grab_focus();
    nothing_changed(i, "grab focus");
  }
}

}  // namespace
}  // namespace quillon_ui::testing
