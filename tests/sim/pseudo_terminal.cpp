#include "sim/pseudo_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vireline::sim {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Raw, but with every setting that a pseudo-terminal keeps set otherwise than the instrument's
// line wants it, so that a program which leaves one of them alone shows it: two stop bits,
// hardware and software flow control, other flow-control and end-of-file characters, another
// rate. (A pseudo-terminal always has eight data bits and no parity.)
void start_unlike_the_instrument(termios& settings) {
  cfmakeraw(&settings);
  settings.c_cflag |= CSTOPB | CRTSCTS;
  settings.c_iflag |= IXON | IXOFF | IXANY;
  settings.c_cc[VSTART] = 0x01;
  settings.c_cc[VSTOP] = 0x02;
  settings.c_cc[VEOF] = 0x03;
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (controller_ < 0) fail("posix_openpt");
  try {
    if (grantpt(controller_) != 0) fail("grantpt");
    if (unlockpt(controller_) != 0) fail("unlockpt");
    char name[128];
    if (ptsname_r(controller_, name, sizeof name) != 0) fail("ptsname_r");
    device_path_ = name;
    device_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (device_ < 0) fail("open device end");
    termios settings{};
    if (tcgetattr(device_, &settings) != 0) fail("tcgetattr");
    start_unlike_the_instrument(settings);
    if (tcsetattr(device_, TCSANOW, &settings) != 0) fail("tcsetattr");
  } catch (...) {
    if (device_ >= 0) ::close(device_);
    ::close(controller_);
    throw;
  }
}

PseudoTerminal::~PseudoTerminal() { hang_up(); }

bool PseudoTerminal::pending() const {
  // Unlike a count of the bytes already queued, a poll first waits for the bytes that the
  // kernel is still moving from the device end's writes, so a write that has returned is
  // seen here.
  pollfd fd{controller_, POLLIN, 0};
  return controller_ >= 0 && ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

void PseudoTerminal::hang_up() {
  if (controller_ >= 0) ::close(controller_);
  if (device_ >= 0) ::close(device_);
  controller_ = -1;
  device_ = -1;
}

}  // namespace vireline::sim
