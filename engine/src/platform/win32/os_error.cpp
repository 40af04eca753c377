/*
 * Builds the engine's OsError from a Windows error code: the code as given, a coarse kind from
 * kind_of and the system's text for it. last_os_error reads the calling thread's last error, so it
 * must run straight after the failing call, before any other call can overwrite that value.
 */
#include <windows.h>

#include <string>

#include "platform/os_error.hpp"

namespace tavok_core::platform {
namespace {

// Several codes share one kind, for example both wait time-outs and ERROR_SEM_TIMEOUT give
// TimedOut; any code not listed becomes Other.
IoErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return IoErrorKind::NotFound;
    case ERROR_ACCESS_DENIED: return IoErrorKind::PermissionDenied;
    case ERROR_BROKEN_PIPE: return IoErrorKind::BrokenPipe;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return IoErrorKind::AlreadyExists;
    case ERROR_INVALID_PARAMETER: return IoErrorKind::InvalidInput;
    case ERROR_INVALID_DATA: return IoErrorKind::InvalidData;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT: return IoErrorKind::TimedOut;
    case ERROR_NOT_SUPPORTED: return IoErrorKind::Unsupported;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
  }
}

// The system's message in UTF-8, without the trailing line break Windows appends.
std::string system_message(DWORD code) {
  wchar_t* wide = nullptr;
  // The system allocates the buffer and stores its address in wide; length counts the characters
  // written, without the terminating null, and is 0 when there is no message, which leaves the
  // text empty.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string message;
  if (length > 0) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    message.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), message.data(), bytes, nullptr, nullptr);
  }
  LocalFree(wide);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

}  // namespace

OsError last_os_error() { return os_error_from_code(static_cast<int>(GetLastError())); }

// The int code is kept as the caller gave it; only the lookups see it as a DWORD.
OsError os_error_from_code(int code) {
  const auto system_code = static_cast<DWORD>(code);
  return OsError{code, kind_of(system_code), system_message(system_code)};
}

}  // namespace tavok_core::platform
