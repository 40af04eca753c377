/*
 * Gives each IoErrorKind its name and renders OsError and DeviceError in the debug record form. An
 * IoError shows its OsError record nested in parentheses. The three other variants show as their
 * bare kind names.
 */
#include "tavok_core/device_error.hpp"

#include "tavok_core/debug_text.hpp"

namespace tavok_core {

std::string_view name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: break;
  }
  // Other, and any value outside the listed kinds, is named "Other".
  return "Other";
}

std::string debug_text(const OsError& error) {
  // The code is printed in decimal, and the message goes through debug_quoted, so quotes and
  // control characters in the system's text are escaped.
  return debug_record("Os", {{"code", std::to_string(error.code)},
                             {"kind", std::string(name(error.kind))},
                             {"message", debug_quoted(error.message)}});
}

std::string debug_text(const DeviceError& error) {
  switch (error.kind()) {
    case DeviceError::Kind::ConnectionError: return "ConnectionError";
    case DeviceError::Kind::DeviceNotFoundError: return "DeviceNotFoundError";
    case DeviceError::Kind::Timeout: return "Timeout";
    case DeviceError::Kind::IoError: break;
  }
  // IoError is built only by io_error, which always stores an OsError, so os_error() is not null
  // here.
  return "IoError(" + debug_text(*error.os_error()) + ")";
}

}  // namespace tavok_core
