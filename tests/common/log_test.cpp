/*
 * Tests the shared logger. format_line writes the level, the module in brackets and the message.
 * logger(name) returns per-module loggers whose records reach the receiver that LogCapture
 * installs, subject to its threshold.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/log_capture.hpp"
#include "vireline/log.hpp"

namespace vireline::log {
namespace {

using ::testing::ElementsAre;

// An empty module becomes <unnamed>. The message is kept as it is, embedded line feeds included,
// and exactly one line feed is added.
TEST(LogLineFormat, LevelModuleMessageAndOneLineFeed) {
  const struct {
    spdlog::level::level_enum level;
    std::string_view module;
    std::string_view message;
    std::string expected;
  } cases[] = {
      {spdlog::level::info, "quillon_app", "Firmware version V1.7", "INFO [quillon_app] Firmware version V1.7\n"},
      {spdlog::level::err, "fatal_error_hook", "x", "ERROR [fatal_error_hook] x\n"},
      {spdlog::level::warn, "m", "w", "WARN [m] w\n"},
      {spdlog::level::debug, "tavok_core::serial_connection", "d", "DEBUG [tavok_core::serial_connection] d\n"},
      {spdlog::level::trace, "t", "", "TRACE [t] \n"},
      {spdlog::level::info, "", "no module", "INFO [<unnamed>] no module\n"},
      {spdlog::level::info, "quillon_app", "two\nlines", "INFO [quillon_app] two\nlines\n"},
  };
  for (const auto& c : cases) {
    spdlog::details::log_msg record(spdlog::string_view_t(c.module.data(), c.module.size()), c.level,
                                    spdlog::string_view_t(c.message.data(), c.message.size()));
    EXPECT_EQ(format_line(record), c.expected);
  }
}

TEST(LogThreshold, DebugThresholdDropsTraceOnly) {
  vireline::testing::LogCapture capture(spdlog::level::debug);
  auto module = logger("tavok_core::midi_connection");
  // Below the debug threshold, so it is not captured.
  module->trace("dropped");
  module->debug("d");
  module->info("i");
  module->warn("w");
  module->error("e");
  EXPECT_THAT(capture.lines(), ElementsAre("DEBUG [tavok_core::midi_connection] d", "INFO [tavok_core::midi_connection] i",
                                           "WARN [tavok_core::midi_connection] w", "ERROR [tavok_core::midi_connection] e"));
}

TEST(LogThreshold, NothingIsWrittenBeforeAReceiverIsInstalled) {
  // Logged before any receiver exists, so it is lost rather than kept for the capture created
  // next.
  logger("quillon_app")->error("lost");
  vireline::testing::LogCapture capture;
  EXPECT_TRUE(capture.lines().empty());
}

// Eight writers times 200 records give 1600 lines, each of which must arrive whole.
TEST(LogConcurrency, LinesOfManyThreadsNeverInterleave) {
  vireline::testing::LogCapture capture;
  const std::string long_message(500, 'x');
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([&] {
      for (int record = 0; record < 200; ++record) logger("quillon_app")->info(long_message);
    });
  }
  for (auto& writer : writers) writer.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) ASSERT_EQ(line, "INFO [quillon_app] " + long_message);
}

}  // namespace
}  // namespace vireline::log
