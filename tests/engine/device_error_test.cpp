/*
 * Checks how DeviceError renders as text and which variants carry an OS error. The first test runs
 * each variant through both debug_text and fmt formatting, so the two must produce the same text.
 * The second checks escaping inside the quoted system message. The third checks that an I/O error
 * hands back the OsError it was built with, while a timeout returns a null pointer.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tavok_core/device_error.hpp"

namespace tavok_core {
namespace {

// One error paired with the exact text that both debug_text and fmt::format must produce for it.
struct DebugTextCase {
  DeviceError error;
  std::string expected;
};

TEST(DeviceErrorDebugText, RendersEachVariantExactly) {
  const std::vector<DebugTextCase> cases{
      {DeviceError::connection_error(), "ConnectionError"},
      {DeviceError::device_not_found(), "DeviceNotFoundError"},
      {DeviceError::timeout(), "Timeout"},
      {DeviceError::io_error({5, IoErrorKind::PermissionDenied, "Access is denied."}),
       R"(IoError(Os { code: 5, kind: PermissionDenied, message: "Access is denied." }))"},
      {DeviceError::io_error({2, IoErrorKind::NotFound, "No such file or directory"}),
       R"(IoError(Os { code: 2, kind: NotFound, message: "No such file or directory" }))"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(debug_text(error), expected);
    EXPECT_EQ(fmt::format("{}", error), expected) << "formatting must use the debug text";
  }
}

TEST(DeviceErrorDebugText, QuotesTheSystemMessageSafely) {
  // Code -1 and a message holding quotes, a newline and a backslash: each must come out
  // backslash-escaped inside the quotes, with no raw line break.
  const auto error = DeviceError::io_error({-1, IoErrorKind::Other, "line \"one\"\nback\\slash"});
  EXPECT_EQ(debug_text(error), R"(IoError(Os { code: -1, kind: Other, message: "line \"one\"\nback\\slash" }))");
}

TEST(DeviceError, IoErrorOwnsItsOsErrorAndOthersHaveNone) {
  EXPECT_TRUE(DeviceError::timeout().os_error() == nullptr);
  const auto error = DeviceError::io_error({13, IoErrorKind::PermissionDenied, "Permission denied"});
  const OsError* carried = error.os_error();
  ASSERT_TRUE(carried != nullptr);
  EXPECT_EQ(carried->message, "Permission denied");
  EXPECT_EQ(error.kind(), DeviceError::Kind::IoError);
}

}  // namespace
}  // namespace tavok_core
