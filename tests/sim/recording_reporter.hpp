#pragma once
// A progress reporter that keeps every report, for tests of the update procedures.

#include <mutex>
#include <string>
#include <vector>

#include "tavok_core/progress_reporter.hpp"

namespace vireline::sim {

class RecordingReporter final : public tavok_core::ProgressReporter {
 public:
  void set_status(std::string status) override;
  void set_progress(float fraction) override;
  void set_indeterminate(bool indeterminate) override;

  // Every report in order: "status Erasing...", "progress 0.5", "indeterminate false".
  std::vector<std::string> reports() const;
  // The progress values alone, in order.
  std::vector<float> progress() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
  std::vector<float> progress_;
};

}  // namespace vireline::sim
