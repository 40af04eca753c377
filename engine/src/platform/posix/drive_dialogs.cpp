// POSIX systems raise no dialogs about drives, so there is nothing to turn off.

#include "platform/drive_dialogs.hpp"

namespace tavok_core::platform {

NoDriveDialogs::NoDriveDialogs() = default;
NoDriveDialogs::~NoDriveDialogs() = default;

}  // namespace tavok_core::platform
