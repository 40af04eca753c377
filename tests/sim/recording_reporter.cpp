/*
 * Records each report under one mutex: as a formatted line and, for progress, also as the bare
 * value. Tests can then read a snapshot while reports still arrive from another thread.
 */
#include "sim/recording_reporter.hpp"

#include <fmt/format.h>

namespace vireline::sim {

void RecordingReporter::set_status(std::string status) {
  std::lock_guard lock(mutex_);
  reports_.push_back("status " + status);
}

void RecordingReporter::set_progress(float fraction) {
  std::lock_guard lock(mutex_);
  reports_.push_back(fmt::format("progress {}", fraction));
  // A progress report lands in both vectors, so progress() stays in step with the "progress" lines
  // of reports().
  progress_.push_back(fraction);
}

void RecordingReporter::set_indeterminate(bool indeterminate) {
  std::lock_guard lock(mutex_);
  reports_.push_back(fmt::format("indeterminate {}", indeterminate));
}

std::vector<std::string> RecordingReporter::reports() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, which later reports leave unchanged.
  return reports_;
}

std::vector<float> RecordingReporter::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

}  // namespace vireline::sim
