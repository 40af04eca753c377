/*
 * Routes log records into an in-memory sink while the capture lives: the constructor installs it
 * with the threshold and the destructor uninstalls it. Each record is formatted as a log-file
 * line, stamped on the steady clock and appended under the sink's mutex. The same mutex guards the
 * copies that readers take, and each append wakes the threads blocked in wait_for.
 */
#include "support/log_capture.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "vireline/log.hpp"

namespace vireline::testing {

namespace {

std::vector<std::string> texts_of(const std::vector<LogCapture::TimedLine>& lines) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const auto& line : lines) texts.push_back(line.text);
  return texts;
}

}  // namespace

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  std::vector<TimedLine> captured;
  std::condition_variable grown;

  std::vector<TimedLine> snapshot() {
    std::lock_guard lock(mutex_);
    return captured;
  }

  std::vector<TimedLine> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting and after each wake, so lines already there return
    // at once; on timeout the copy may hold fewer than count lines.
    grown.wait_for(lock, std::chrono::minutes(1), [&] { return captured.size() >= count; });
    return captured;
  }

 protected:
  // Records are written synchronously on the logging thread, so the moment taken here lies
  // between what that thread did before the record and what it does after it.
  void sink_it_(const spdlog::details::log_msg& record) override {
    std::string line = log::format_line(record);
    // Drops the line feed that ends the formatted line, as lines() promises.
    line.pop_back();
    captured.push_back({std::chrono::steady_clock::now(), std::move(line)});
    grown.notify_all();
  }
  void flush_() override {}
};

LogCapture::LogCapture(spdlog::level::level_enum threshold) : sink_(std::make_shared<Sink>()) {
  log::install(sink_, threshold);
}

LogCapture::~LogCapture() { log::uninstall(); }

std::vector<std::string> LogCapture::lines() const { return texts_of(sink_->snapshot()); }

std::vector<LogCapture::TimedLine> LogCapture::timed_lines() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::wait_for_lines(std::size_t count) const { return texts_of(sink_->wait_for(count)); }

std::vector<std::string> LogCapture::lines_of(std::string_view module) const {
  const std::string tag = "[" + std::string(module) + "]";
  std::vector<std::string> matching;
  for (auto& line : lines()) {
    const auto after_level = line.find(' ');
    // The module tag must start right after the first space. For "INFO [midi] opened" and module
    // "midi", the space is at 4 and "[midi]" matches from 5. The closing bracket keeps "[midi/x]"
    // from matching.
    if (after_level != std::string::npos && line.compare(after_level + 1, tag.size(), tag) == 0) {
      matching.push_back(line);
    }
  }
  return matching;
}

}  // namespace vireline::testing
