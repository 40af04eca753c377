#pragma once
// Captures the log records written while it lives, as the lines the log file would hold.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace vireline::testing {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum threshold = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A line with the moment its record was written, on the monotonic clock.
  struct TimedLine {
    std::chrono::steady_clock::time_point written;
    std::string text;
  };

  // Every line so far, each without its final line feed.
  std::vector<std::string> lines() const;
  std::vector<TimedLine> timed_lines() const;
  // The lines whose module path is `module`, with the "LEVEL [module] " prefix kept.
  std::vector<std::string> lines_of(std::string_view module) const;
  // Waits until at least `count` lines are there, for records written by other threads;
  // gives up after a generous minute so that a fault fails the test instead of hanging it.
  std::vector<std::string> wait_for_lines(std::size_t count) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace vireline::testing
