// The calling thread's error mode, not the process's: the process's mode applies to every
// thread, the window's included, and passes on to every program the updater starts (the web
// browser), while the thread's lasts only as long as the drives are looked at.

#include <windows.h>

#include "platform/drive_dialogs.hpp"

namespace tavok_core::platform {

NoDriveDialogs::NoDriveDialogs() {
  DWORD previous = 0;
  if (SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous)) {
    previous_mode_ = previous;
  }
}

NoDriveDialogs::~NoDriveDialogs() {
  if (previous_mode_) SetThreadErrorMode(*previous_mode_, nullptr);
}

}  // namespace tavok_core::platform
