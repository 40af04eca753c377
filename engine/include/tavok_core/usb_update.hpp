#pragma once
// The USB processor's update: the instrument is told to restart its USB processor as a UF2
// boot drive, and the image is copied onto the first removable drive that shows itself as
// that boot drive. Logs under tavok_core::firmware_update.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tavok_core/device_error.hpp"
#include "tavok_core/progress_reporter.hpp"

namespace tavok_core {

// The boot drive's info file in its root, and what it holds on the instrument's USB processor.
inline constexpr std::string_view UF2_INFO_FILE_NAME = "INFO_UF2.TXT";
inline constexpr std::string_view UF2_BOARD_MARKER = "Board-ID: RPI-RP2";
// The largest info file read. A boot drive's holds a few short lines; anything far larger is
// not one, and reading stops there rather than at the end of whatever stands in its place.
inline constexpr std::size_t UF2_INFO_FILE_MAX_SIZE = 64 * 1024;
// The name the image gets on the boot drive.
inline constexpr std::string_view UF2_FIRMWARE_FILE_NAME = "firmware.uf2";

// Sends BootUsbMassStorage (when the instrument's MIDI ports open), then scans the drives up
// to `attempts` times, pausing `retry_delay` after every scan that found no boot drive, and
// copies `image` onto the first boot drive found. ConnectionError when no scan found one;
// IoError when the copy failed.
DeviceResult<> update_usb(std::span<const std::uint8_t> image, ProgressReporter& reporter, std::uint32_t attempts,
                          std::chrono::steady_clock::duration retry_delay);

// True when `drive` (a root as listed, ending in a path separator) holds an info file in
// valid UTF-8 that contains the board marker: a regular file of at most
// UF2_INFO_FILE_MAX_SIZE bytes.
bool is_uf2_boot_drive(std::string_view drive);

// Creates or empties `drive` + "firmware.uf2" and writes all of `image` to it.
DeviceResult<> write_uf2_file(std::span<const std::uint8_t> image, std::string_view drive);

}  // namespace tavok_core
