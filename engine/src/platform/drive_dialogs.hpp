#pragma once
// While it lives, the calling thread's look at the drives raises no system dialog. On
// Windows an empty card reader is a removable drive too: opening a file on it would ask the
// user about the missing disk in a dialog and hold the thread until someone answered. Other
// systems ask nothing.

#include <cstdint>
#include <optional>

namespace tavok_core::platform {

class NoDriveDialogs {
 public:
  NoDriveDialogs();
  ~NoDriveDialogs();
  NoDriveDialogs(const NoDriveDialogs&) = delete;
  NoDriveDialogs& operator=(const NoDriveDialogs&) = delete;

 private:
  // The thread's error mode before, once it was changed.
  std::optional<std::uint32_t> previous_mode_;
};

}  // namespace tavok_core::platform
