// Serial ports on POSIX: the system name is the device path, so a pseudo-terminal opens as
// readily as a USB modem. The descriptor is non-blocking; poll bounds every read and write
// its one-second time-out.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/native_serial_port.hpp"
#include "platform/os_error.hpp"

namespace tavok_core::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto port_timeout = std::chrono::milliseconds(1000);

class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(int descriptor) : descriptor_(descriptor) {}
  ~PosixSerialPort() override { ::close(descriptor_); }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Both directions try the call first and wait only when the line is not ready: most calls
  // of a request-and-acknowledge exchange then cost one system call, not two.
  std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    const auto deadline = Clock::now() + port_timeout;
    bool line_was_ready = false;
    while (true) {
      const ssize_t count = ::read(descriptor_, buffer.data(), buffer.size());
      if (count > 0) return static_cast<std::size_t>(count);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno != EAGAIN) return std::unexpected(last_os_error());
      // A raw terminal reads nothing both when no byte is there and when the line has hung
      // up; only after poll has called the line ready does nothing mean it will never deliver.
      if (count == 0 && line_was_ready) return std::unexpected(os_error_from_code(EIO));
      if (auto ready = wait_for(POLLIN, deadline); !ready) return std::unexpected(ready.error());
      line_was_ready = true;
    }
  }

  std::expected<std::size_t, OsError> write(std::span<const std::uint8_t> bytes) override {
    const auto deadline = Clock::now() + port_timeout;
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t count = ::write(descriptor_, bytes.data() + written, bytes.size() - written);
      if (count > 0) {
        written += static_cast<std::size_t>(count);
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno != EAGAIN) {
        // What already went out is reported; the next write meets the error again.
        if (written > 0) return written;
        return std::unexpected(last_os_error());
      }
      if (auto ready = wait_for(POLLOUT, deadline); !ready) {
        if (written > 0) return written;
        return std::unexpected(ready.error());
      }
    }
    return written;
  }

  std::expected<void, SerialError> purge() override {
    if (::tcflush(descriptor_, TCIOFLUSH) != 0) return std::unexpected(SerialError::from_os_error(last_os_error()));
    return {};
  }

 private:
  // Waits until the descriptor is ready for `events` or `deadline` passes (an error of kind
  // TimedOut). A signal only shortens one poll; the wait goes on to the deadline.
  std::expected<void, OsError> wait_for(short events, Clock::time_point deadline) const {
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd entry{descriptor_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      if (ready > 0) return {};
      if (ready == 0) return std::unexpected(os_error_from_code(ETIMEDOUT));
      if (errno != EINTR) return std::unexpected(last_os_error());
    }
  }

  int descriptor_;
};

// Raw 8N1 with the baud-rate field 0, no flow control in either direction, and the
// modem lines left alone on close.
void apply_line_settings(termios& settings) {
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  ::cfsetispeed(&settings, B0);
  ::cfsetospeed(&settings, B0);
}

SerialError failure() { return SerialError::from_os_error(last_os_error()); }

}  // namespace

std::expected<std::unique_ptr<SerialPort>, SerialError> open_native_serial_port(std::string_view name) {
  const std::string path(name);
  const int descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(failure());
  auto port = std::make_unique<PosixSerialPort>(descriptor);

  termios settings{};
  if (::tcgetattr(descriptor, &settings) != 0) return std::unexpected(failure());
  apply_line_settings(settings);
  if (::tcsetattr(descriptor, TCSANOW, &settings) != 0) return std::unexpected(failure());
  // Setting baud rate 0 drops DTR on a real line, so it is raised again. Lines without modem
  // control (a pseudo-terminal) refuse this, which does no harm.
  const int dtr = TIOCM_DTR;
  ::ioctl(descriptor, TIOCMBIS, &dtr);
  return port;
}

}  // namespace tavok_core::platform
