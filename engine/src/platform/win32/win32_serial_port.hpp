#pragma once
// A communication port opened by open_native_serial_port on Windows. Its handle is offered
// for reading the port's state and time-outs back from the system.

#include <windows.h>

#include "platform/serial_service.hpp"

namespace tavok_core::platform {

class Win32SerialPort final : public SerialPort {
 public:
  // Takes over `handle`, an open communication port with its settings applied.
  explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
  ~Win32SerialPort() override { CloseHandle(handle_); }
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) override;
  std::expected<std::size_t, OsError> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, SerialError> purge() override;

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace tavok_core::platform
