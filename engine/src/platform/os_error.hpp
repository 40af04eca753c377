#pragma once
// Operating-system errors as the engine reports them inside IoError.

#include "tavok_core/device_error.hpp"

namespace tavok_core::platform {

// The error of the last failed system call on this thread (errno, or GetLastError on Windows).
OsError last_os_error();

// The error with the system's code `code`, its kind and the system's message for it.
OsError os_error_from_code(int code);

}  // namespace tavok_core::platform
