#pragma once
// Opening and I/O of a serial port, one implementation per operating system (posix/,
// win32/). Listing lives apart, so that a port the list does not know, such as a
// pseudo-terminal, can still be opened by its name.

#include <expected>
#include <memory>
#include <string_view>

#include "platform/serial_service.hpp"

namespace tavok_core::platform {

// Opens the port with the system name `name` (a device path on POSIX, COMn on Windows) with
// the fixed settings of SerialPort; on failure nothing is left open.
std::expected<std::unique_ptr<SerialPort>, SerialError> open_native_serial_port(std::string_view name);

}  // namespace tavok_core::platform
