#pragma once
// The host's end of the simulated line for the simulator's own tests: raw bytes in and out
// of the device end, and the boot-loader messages with their checksums.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "sim/serial_faults.hpp"

namespace vireline::sim::testing {

class RawLine {
 public:
  // Opens the line and sets it up as a host does: raw bytes, no flow control.
  explicit RawLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
      const int error = errno;
      ::close(fd_);
      throw std::system_error(error, std::generic_category(), "set up " + path);
    }
  }
  ~RawLine() { ::close(fd_); }
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;

  // False when the line refuses the bytes; errno tells why.
  bool send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t count = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (count < 0 && errno != EAGAIN) return false;
      if (count > 0) done += static_cast<std::size_t>(count);
    }
    return true;
  }

  // Up to `count` bytes; stops early at end of file, or after a generous deadline that
  // only guards against a hang.
  Bytes receive(std::size_t count) {
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      std::uint8_t buffer[512];
      const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (got == 0 || (got < 0 && errno != EAGAIN)) break;
      if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }

  // Bytes the instrument has sent that were not received yet. The count alone leaves out
  // bytes the kernel is still moving from the instrument's end; a poll first waits for them.
  std::size_t waiting() const {
    pollfd fd{fd_, POLLIN, 0};
    ::poll(&fd, 1, 0);
    int count = 0;
    ::ioctl(fd_, FIONREAD, &count);
    return static_cast<std::size_t>(count);
  }

 private:
  int fd_;
};

inline Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

inline std::uint8_t xor_of(const Bytes& bytes) {
  std::uint8_t sum = 0;
  for (const auto byte : bytes) sum ^= byte;
  return sum;
}

// The Extended Erase arguments: count less one, the sector numbers, the checksum.
inline Bytes erase_list(const std::vector<std::uint16_t>& sectors) {
  const auto last = static_cast<std::uint16_t>(sectors.size() - 1);
  Bytes bytes{static_cast<std::uint8_t>(last >> 8), static_cast<std::uint8_t>(last)};
  for (const auto sector : sectors) {
    bytes.push_back(static_cast<std::uint8_t>(sector >> 8));
    bytes.push_back(static_cast<std::uint8_t>(sector));
  }
  bytes.push_back(xor_of(bytes));
  return bytes;
}

// A Write Memory address with its checksum.
inline Bytes address_of(std::uint32_t address) {
  Bytes bytes{static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
              static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  bytes.push_back(xor_of(bytes));
  return bytes;
}

// Write Memory data: length less one, the bytes, the checksum over both.
inline Bytes data_of(const Bytes& data) {
  Bytes bytes;
  bytes.reserve(data.size() + 2);
  bytes.push_back(static_cast<std::uint8_t>(data.size() - 1));
  for (const auto byte : data) bytes.push_back(byte);
  bytes.push_back(xor_of(bytes));
  return bytes;
}

inline Bytes little_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

inline Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

}  // namespace vireline::sim::testing
