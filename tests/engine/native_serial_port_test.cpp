// The POSIX port layer on a real pseudo-terminal: the engine's end is the port, the test
// plays the instrument on the master side and watches the line through a second descriptor.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/native_serial_port.hpp"
#include "platform/serial_service.hpp"
#include "sim/listed_serial_service.hpp"
#include "tavok_core/firmware_update.hpp"
#include "tavok_core/serial_connection.hpp"

namespace tavok_core {
namespace {

using platform::SerialError;
using platform::SerialPort;

class PseudoTerminal {
 public:
  // The port's end starts in the terminal's cooked mode with every setting the port must
  // change set the other way, so that each one the port leaves alone shows.
  PseudoTerminal() {
    std::array<char, 128> name{};
    if (::openpty(&master_, &observer_, name.data(), nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name.data();
    termios settings{};
    ::tcgetattr(observer_, &settings);
    settings.c_cflag |= CSTOPB | CRTSCTS | HUPCL;
    settings.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    settings.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP;
    settings.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    settings.c_oflag |= OPOST;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    if (::tcsetattr(observer_, TCSANOW, &settings) != 0) throw std::runtime_error("tcsetattr failed");
  }
  ~PseudoTerminal() {
    close_master();
    ::close(observer_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& path() const { return path_; }
  // A second descriptor of the port's end, to look at its settings and its input queue.
  int observer() const { return observer_; }

  // The instrument sends `bytes`.
  void send(std::string_view bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the instrument received, `count` bytes.
  std::string received(std::size_t count) const {
    std::string bytes;
    while (bytes.size() < count) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 10'000) != 1) break;  // guards against a hang only
      std::array<char, 64> buffer{};
      const ssize_t got = ::read(master_, buffer.data(), std::min(buffer.size(), count - bytes.size()));
      if (got <= 0) break;
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return bytes;
  }
  // Waits until bytes the instrument sent are waiting at the port's end.
  bool input_waiting() const {
    pollfd entry{observer_, POLLIN, 0};
    return ::poll(&entry, 1, 10'000) == 1;
  }
  int waiting_bytes() const {
    int count = -1;
    ::ioctl(observer_, FIONREAD, &count);
    return count;
  }
  // Before the port is opened the terminal is still in its cooked mode, which would echo
  // what the instrument sends back to it.
  void stop_echo() const {
    termios settings{};
    ::tcgetattr(observer_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(observer_, TCSANOW, &settings);
  }
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int observer_ = -1;
  std::string path_;
};

std::unique_ptr<SerialPort> open_port(const PseudoTerminal& terminal) {
  auto port = platform::open_native_serial_port(terminal.path());
  if (!port) throw std::runtime_error("cannot open " + terminal.path() + ": " + debug_text(port.error()));
  return std::move(*port);
}

std::string read_bytes(SerialPort& port, std::size_t count) {
  std::string bytes;
  std::array<std::uint8_t, 16> buffer{};
  while (bytes.size() < count) {
    auto got = port.read(buffer);
    if (!got) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return bytes;
}

TEST(PosixSerialPort, OpensRawEightNoneOneAtBaudZeroWithoutFlowControl) {
  PseudoTerminal terminal;
  auto port = open_port(terminal);
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal.observer(), &settings), 0);
  EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B0));
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u) << "no parity, one stop bit, DTR kept on close";
  EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
}

TEST(PosixSerialPort, ReadsWhatArrivedWritesWholeAndTimesOutOnASilentLine) {
  PseudoTerminal terminal;
  auto port = open_port(terminal);
  std::array<std::uint8_t, 4> buffer{};
  auto silent = port->read(buffer);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, IoErrorKind::TimedOut);

  terminal.send("a\r\n\x11\x7F");
  EXPECT_EQ(read_bytes(*port, 5), "a\r\n\x11\x7F") << "bytes pass unchanged, flow-control characters too";
  const std::string reply = "\n\r\x13z";
  const auto bytes = std::as_bytes(std::span(reply));
  auto written = port->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, reply.size());
  EXPECT_EQ(terminal.received(reply.size()), reply);
}

TEST(PosixSerialPort, PurgeThrowsAwayWhatArrived) {
  PseudoTerminal terminal;
  auto port = open_port(terminal);
  terminal.send("stale");
  ASSERT_TRUE(terminal.input_waiting());
  ASSERT_TRUE(port->purge());
  EXPECT_EQ(terminal.waiting_bytes(), 0);
  terminal.send("new");
  EXPECT_EQ(read_bytes(*port, 3), "new");
}

TEST(PosixSerialPort, HungUpLineFailsReadsOtherThanByTimingOut) {
  PseudoTerminal terminal;
  auto port = open_port(terminal);
  terminal.close_master();
  std::array<std::uint8_t, 1> buffer{};
  auto read = port->read(buffer);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().kind, IoErrorKind::TimedOut);
}

TEST(PosixSerialPort, OpenFailuresSayWhy) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/dev/no-such-serial-port", R"(Error { kind: NoDevice, description: "No such file or directory" })"},
      {"/dev/null", R"(Error { kind: Io(Other), description: "Inappropriate ioctl for device" })"},
  };
  for (const auto& [path, error] : cases) {
    auto port = platform::open_native_serial_port(path);
    ASSERT_FALSE(port) << path;
    EXPECT_EQ(debug_text(port.error()), error);
  }
}

TEST(ListedSerialService, PointsTheEngineAtAPseudoTerminal) {
  PseudoTerminal terminal;
  vireline::sim::ListedSerialService service(
      {platform::SerialPortInfo{"/dev/null", std::nullopt}, vireline::sim::ListedSerialService::instrument_at(terminal.path())});
  platform::ScopedService<platform::SerialService> scope(service);
  terminal.stop_echo();
  terminal.send("\x1F");  // a refusal left over from before: the connection drains it
  auto serial = SerialConnection::connect();
  ASSERT_TRUE(serial);
  terminal.send("\x79");
  EXPECT_TRUE(wait_for_bootloader_ack(*serial, std::chrono::seconds(10)));
  const std::array<std::uint8_t, 2> command{0x44, 0xBB};
  EXPECT_TRUE(write_with_timeout(*serial, command, std::chrono::seconds(10)));
  EXPECT_EQ(terminal.received(2), "\x44\xBB");
  SerialConnection::close(std::move(*serial));
}

}  // namespace
}  // namespace tavok_core
