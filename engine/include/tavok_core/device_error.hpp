#pragma once
// The engine's one error type. Fallible engine operations return DeviceResult<T>.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace tavok_core {

// The kinds of operating-system I/O errors the engine tells apart.
enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

std::string_view name(IoErrorKind kind);

// An operating-system I/O error: the system's code, its kind and the system's message.
struct OsError {
  int code = 0;
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  friend bool operator==(const OsError&, const OsError&) = default;
};

// `Os { code: 5, kind: PermissionDenied, message: "Access is denied." }`
std::string debug_text(const OsError& error);

class DeviceError {
 public:
  enum class Kind : std::uint8_t { ConnectionError, DeviceNotFoundError, IoError, Timeout };

  static DeviceError connection_error() { return DeviceError(Kind::ConnectionError); }
  static DeviceError device_not_found() { return DeviceError(Kind::DeviceNotFoundError); }
  static DeviceError timeout() { return DeviceError(Kind::Timeout); }
  static DeviceError io_error(OsError error) { return DeviceError(std::move(error)); }

  Kind kind() const { return kind_; }
  // The I/O error an IoError carries; null for the other variants.
  const OsError* os_error() const { return os_error_ ? &*os_error_ : nullptr; }

  friend bool operator==(const DeviceError&, const DeviceError&) = default;

 private:
  explicit DeviceError(Kind kind) : kind_(kind) {}
  explicit DeviceError(OsError error) : kind_(Kind::IoError), os_error_(std::move(error)) {}

  Kind kind_;
  std::optional<OsError> os_error_;
};

// The only way a DeviceError is ever shown: "ConnectionError", "DeviceNotFoundError",
// "Timeout", or "IoError(Os { ... })".
std::string debug_text(const DeviceError& error);

template <typename T = void>
using DeviceResult = std::expected<T, DeviceError>;

}  // namespace tavok_core

template <>
struct fmt::formatter<tavok_core::DeviceError> : fmt::formatter<std::string_view> {
  auto format(const tavok_core::DeviceError& error, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(tavok_core::debug_text(error), context);
  }
};
