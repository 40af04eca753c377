#pragma once
// What the update procedures report through. Calls come from the procedure's own thread,
// in order; an implementation must return at once and keep that order.

#include <string>

namespace tavok_core {

class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;

  // The running step's status line: "Connecting...", "Erasing..." or "Programming...".
  virtual void set_status(std::string status) = 0;
  // The fraction of the step's measured work that is done, 0 to 1.
  virtual void set_progress(float fraction) = 0;
  // True while the progress cannot be measured.
  virtual void set_indeterminate(bool indeterminate) = 0;

 protected:
  ProgressReporter() = default;
  ProgressReporter(const ProgressReporter&) = default;
  ProgressReporter& operator=(const ProgressReporter&) = default;
};

}  // namespace tavok_core
