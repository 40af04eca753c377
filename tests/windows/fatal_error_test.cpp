// The fatal-error record on Windows, where Boost.Stacktrace's windbg backend takes the stack
// and the system's debugger engine describes its frames.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.hpp"
#include "vireline/fatal_error.hpp"

namespace vireline {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

TEST(Win32FatalError, TheRecordCarriesTheFailingThreadsStackFrames) {
  testing::LogCapture capture;
  spawn_detached([] { fatal("Failed to update UI: Timeout"); });
  const auto lines = capture.wait_for_lines(1);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_THAT(lines[0],
              StartsWith("ERROR [fatal_error_hook] thread '<unnamed>' failed: Failed to update UI: Timeout, at "));

  const std::string header = "\nstack backtrace:\n";
  const auto trace = lines[0].find(header);
  ASSERT_NE(trace, std::string::npos) << lines[0];
  const auto frames = trace + header.size();
  const auto first_frame = lines[0].substr(frames, lines[0].find('\n', frames) - frames);
  // An address and its module, or a function's name where the engine finds symbols.
  EXPECT_THAT(first_frame, MatchesRegex("\\s*0# \\S.*")) << lines[0];
}

}  // namespace
}  // namespace vireline
