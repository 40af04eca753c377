/*
 * Turns a POSIX error code into the engine's OsError. kind_of sorts the code into an IoErrorKind,
 * and os_error_from_code adds the system's message for it. last_os_error does the same for errno,
 * so it must be called before any other call can change errno.
 */
#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace tavok_core::platform {
namespace {

IoErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    // Any code not listed above, such as EIO or EFBIG, is reported with the kind Other.
    default: return IoErrorKind::Other;
  }
}

}  // namespace

OsError last_os_error() { return os_error_from_code(errno); }

OsError os_error_from_code(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return OsError{code, kind_of(code), text};
}

}  // namespace tavok_core::platform
