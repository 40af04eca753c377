// Windows error codes as the engine reports them: the kind each code is told apart by, and
// the system's own message. The messages are Wine's wording; Windows words them otherwise.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"

namespace tavok_core::platform {
namespace {

struct MappedCode {
  DWORD code;
  IoErrorKind kind;
  const char* message;
};

TEST(Win32OsError, GivesEachCodeItsKindAndTheSystemsMessage) {
  const MappedCode cases[] = {
      {ERROR_FILE_NOT_FOUND, IoErrorKind::NotFound, "File not found."},
      {ERROR_PATH_NOT_FOUND, IoErrorKind::NotFound, "Path not found."},
      {ERROR_ACCESS_DENIED, IoErrorKind::PermissionDenied, "Access denied."},
      {ERROR_BROKEN_PIPE, IoErrorKind::BrokenPipe, "Broken pipe."},
      {ERROR_FILE_EXISTS, IoErrorKind::AlreadyExists, "File exists."},
      {ERROR_ALREADY_EXISTS, IoErrorKind::AlreadyExists, "File already exists."},
      {ERROR_INVALID_PARAMETER, IoErrorKind::InvalidInput, "Invalid parameter."},
      {ERROR_INVALID_DATA, IoErrorKind::InvalidData, "Invalid data."},
      {ERROR_NOT_SUPPORTED, IoErrorKind::Unsupported, "Request not supported."},
      {ERROR_NOT_ENOUGH_MEMORY, IoErrorKind::OutOfMemory, "Not enough memory."},
      {ERROR_OUTOFMEMORY, IoErrorKind::OutOfMemory, "Out of memory."},
      // Every code the system uses for a wait that ran out counts as a time-out, so that
      // the serial functions try again instead of giving up.
      {ERROR_SEM_TIMEOUT, IoErrorKind::TimedOut, "Semaphore timeout."},
      {WAIT_TIMEOUT, IoErrorKind::TimedOut, ""},
      {ERROR_TIMEOUT, IoErrorKind::TimedOut, "Timeout."},
      // What a serial line that went away, or a file held by another program, gives.
      {ERROR_NOT_READY, IoErrorKind::Other, "Not ready."},
      {ERROR_GEN_FAILURE, IoErrorKind::Other, "General failure."},
      {ERROR_SHARING_VIOLATION, IoErrorKind::Other, "Sharing violation."},
  };
  for (const auto& [code, kind, message] : cases) {
    SCOPED_TRACE(code);
    const OsError error = os_error_from_code(static_cast<int>(code));
    EXPECT_EQ(error.code, static_cast<int>(code));
    EXPECT_EQ(name(error.kind), name(kind));
    EXPECT_EQ(error.message, message);
  }
}

TEST(Win32OsError, TheLastErrorIsTheThreadsLastErrorCodeInItsDebugText) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(debug_text(last_os_error()), R"(Os { code: 5, kind: PermissionDenied, message: "Access denied." })");
}

}  // namespace
}  // namespace tavok_core::platform
