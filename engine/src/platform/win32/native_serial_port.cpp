// Serial ports on Windows: communication ports opened as \\.\COMn, with exactly the port
// state, time-outs and purge flags the instrument expects.

#include <windows.h>

#include <string>

#include "platform/native_serial_port.hpp"
#include "platform/os_error.hpp"
#include "platform/win32/win32_serial_port.hpp"

namespace tavok_core::platform {
namespace {

constexpr DWORD purge_everything = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

std::wstring device_path(std::string_view name) {
  std::wstring path = L"\\\\.\\";
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
  return path + wide;
}

// Changes only the fields the line needs; everything else keeps what the driver reported.
void apply_line_settings(DCB& state) {
  state.BaudRate = 0;
  state.ByteSize = 8;
  state.Parity = NOPARITY;
  state.StopBits = ONESTOPBIT;
  state.fBinary = TRUE;
  state.fParity = FALSE;
  state.fOutxCtsFlow = FALSE;
  state.fOutxDsrFlow = FALSE;
  state.fDtrControl = DTR_CONTROL_DISABLE;
  state.fDsrSensitivity = FALSE;
  state.fOutX = FALSE;
  state.fInX = FALSE;
  state.fErrorChar = FALSE;
  state.fNull = FALSE;
  state.fRtsControl = RTS_CONTROL_DISABLE;
  state.fAbortOnError = FALSE;
  state.XonChar = 0x11;
  state.XoffChar = 0x13;
  state.ErrorChar = 0x00;
  state.EofChar = 0x1A;
}

// One second for every read and write: a read returns what has arrived, or waits up to a
// second for the first byte.
COMMTIMEOUTS port_timeouts() {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 1000;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 1000;
  return timeouts;
}

SerialError failure() { return SerialError::from_os_error(last_os_error()); }

}  // namespace

std::expected<std::size_t, OsError> Win32SerialPort::read(std::span<std::uint8_t> buffer) {
  DWORD count = 0;
  if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
    return std::unexpected(last_os_error());
  }
  // With these time-outs a read that meets a silent second returns nothing instead of failing.
  if (count == 0 && !buffer.empty()) return std::unexpected(os_error_from_code(ERROR_TIMEOUT));
  return static_cast<std::size_t>(count);
}

std::expected<std::size_t, OsError> Win32SerialPort::write(std::span<const std::uint8_t> bytes) {
  DWORD count = 0;
  if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr)) {
    return std::unexpected(last_os_error());
  }
  return static_cast<std::size_t>(count);
}

std::expected<void, SerialError> Win32SerialPort::purge() {
  if (!PurgeComm(handle_, purge_everything)) return std::unexpected(SerialError::from_os_error(last_os_error()));
  return {};
}

std::expected<std::unique_ptr<SerialPort>, SerialError> open_native_serial_port(std::string_view name) {
  const HANDLE handle = CreateFileW(device_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(failure());
  auto port = std::make_unique<Win32SerialPort>(handle);

  DCB state{};
  state.DCBlength = sizeof state;
  if (!GetCommState(handle, &state)) return std::unexpected(failure());
  apply_line_settings(state);
  if (!SetCommState(handle, &state)) return std::unexpected(failure());
  EscapeCommFunction(handle, SETDTR);  // a port that cannot raise DTR still works
  COMMTIMEOUTS timeouts = port_timeouts();
  if (!SetCommTimeouts(handle, &timeouts)) return std::unexpected(failure());
  return port;
}

}  // namespace tavok_core::platform
