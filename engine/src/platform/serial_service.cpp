/*
 * Turns the OS's errors into the serial service's own errors and renders them as debug text, so
 * that every listing, opening or purging failure reads the same way in the logs.
 */
#include "platform/serial_service.hpp"

#include "tavok_core/debug_text.hpp"

namespace tavok_core::platform {

// A missing device and a bad argument get kinds of their own, with io_kind left at Other because
// it counts for Io only; any other kind is kept as Io with its I/O kind.
SerialError SerialError::from_os_error(const OsError& error) {
  switch (error.kind) {
    case IoErrorKind::NotFound: return {Kind::NoDevice, IoErrorKind::Other, error.message};
    case IoErrorKind::InvalidInput: return {Kind::InvalidInput, IoErrorKind::Other, error.message};
    default: return {Kind::Io, error.kind, error.message};
  }
}

std::string debug_text(const SerialError& error) {
  std::string kind;
  switch (error.kind) {
    case SerialError::Kind::NoDevice: kind = "NoDevice"; break;
    case SerialError::Kind::InvalidInput: kind = "InvalidInput"; break;
    case SerialError::Kind::Unknown: kind = "Unknown"; break;
    // Only Io names the underlying kind, as in Io(TimedOut).
    case SerialError::Kind::Io: kind = "Io(" + std::string(name(error.io_kind)) + ")"; break;
  }
  return debug_record("Error", {{"kind", kind}, {"description", debug_quoted(error.description)}});
}

}  // namespace tavok_core::platform
