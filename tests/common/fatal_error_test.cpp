/*
 * Tests the fatal error hook. fatal() and escaping exceptions each become one ERROR record from
 * fatal_error_hook that names the thread, the message and the source location. On a worker started
 * with spawn_detached, only that thread ends, and the record is read through LogCapture. On the
 * main thread the process exits with fatal_exit_code; death tests check this, with the child
 * logging to standard error through StderrSink.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <spdlog/sinks/base_sink.h>

#include "support/log_capture.hpp"
#include "vireline/fatal_error.hpp"
#include "vireline/log.hpp"

namespace vireline {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using ::testing::StartsWith;

TEST(FatalErrorOnWorker, WritesOneRecordAndEndsOnlyThatThread) {
  testing::LogCapture capture;
  // The record names the call site, which is the next line.
  const int line = __LINE__ + 1;
  spawn_detached([] { fatal("Failed to update UI: Timeout"); });
  const auto lines = capture.wait_for_lines(1);
  ASSERT_THAT(lines, SizeIs(1));
  const std::string expected_start = "ERROR [fatal_error_hook] thread '<unnamed>' failed: Failed to update UI: Timeout, at " +
                                     std::string(__FILE__) + ":" + std::to_string(line);
  EXPECT_THAT(lines[0], StartsWith(expected_start));
  // A backtrace follows the location, after a line feed.
  EXPECT_THAT(lines[0], HasSubstr("\nstack backtrace:\n"));
}

TEST(FatalErrorOnWorker, AnyOtherEscapingExceptionIsRecordedToo) {
  testing::LogCapture capture;
  spawn_detached([] { throw std::runtime_error("worker broke"); });
  const auto lines = capture.wait_for_lines(1);
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0],
              StartsWith("ERROR [fatal_error_hook] thread '<unnamed>' failed: worker broke (std::runtime_error), at "));
}

// Writes records to the standard error stream, where a death test can read them.
struct StderrSink final : spdlog::sinks::base_sink<std::mutex> {
  // Uses the program's own line format, so the death-test patterns match real records.
  void sink_it_(const spdlog::details::log_msg& record) override { std::fputs(log::format_line(record).c_str(), stderr); }
  void flush_() override {}
};

void start_logging_to_stderr() {
  install_fatal_error_hook();
  log::install(std::make_shared<StderrSink>(), spdlog::level::debug);
}

TEST(FatalErrorOnMainDeathTest, EndsTheProcessWith101AfterTheRecord) {
  EXPECT_EXIT(
      {
        start_logging_to_stderr();
        fatal("window cannot be created");
      },
      ::testing::ExitedWithCode(fatal_exit_code),
      "ERROR \\[fatal_error_hook\\] thread 'main' failed: window cannot be created, at .*fatal_error_test.cpp:[0-9]+");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
void throw_through_noexcept() noexcept { throw std::logic_error("escaped main"); }
#pragma GCC diagnostic pop

TEST(FatalErrorOnMainDeathTest, AnUncaughtExceptionEndsTheProcessWith101) {
  EXPECT_EXIT(
      {
        start_logging_to_stderr();
        // The test framework would catch a plain throw; one leaving a noexcept function
        // reaches the terminate handler the way an uncaught one does.
        throw_through_noexcept();
      },
      ::testing::ExitedWithCode(fatal_exit_code), "thread 'main' failed: escaped main");
}

// Without an installed logger the hook still exits with fatal_exit_code, but standard error stays
// empty, as "^$" requires.
TEST(FatalErrorOnMainDeathTest, BeforeTheLoggerStartsNothingIsWritten) {
  EXPECT_EXIT(
      {
        install_fatal_error_hook();
        fatal("no local application-data folder");
      },
      ::testing::ExitedWithCode(fatal_exit_code), "^$");
}

}  // namespace
}  // namespace vireline
