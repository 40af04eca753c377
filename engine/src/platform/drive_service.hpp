#pragma once
// The system's drives and the files on them, as the USB update needs them. The native
// service is the Win32 volume and file API on Windows and the mounted block devices on
// Linux; tests put a service of their own in its place for a scope.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/service_slot.hpp"
#include "tavok_core/device_error.hpp"

namespace tavok_core::platform {

// Drive types as GetDriveTypeW numbers them.
inline constexpr std::uint32_t NO_ROOT_DIR_DRIVE_TYPE = 1;
inline constexpr std::uint32_t REMOVABLE_DRIVE_TYPE = 2;
inline constexpr std::uint32_t FIXED_DRIVE_TYPE = 3;

// A file open for reading; destroying it closes it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Every byte from the current position to the end of the file when there are at most
  // `limit`; otherwise the system's "file too large" error, after reading little more than
  // `limit` bytes.
  virtual std::expected<std::string, OsError> read_to_end(std::size_t limit) = 0;
};

// A file open for writing; destroying it closes it, and nothing is flushed beyond that.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // One write call: the number of bytes the system took, which may be fewer than offered.
  virtual std::expected<std::size_t, OsError> write(std::span<const std::uint8_t> bytes) = 0;
};

class DriveService {
 public:
  virtual ~DriveService() = default;

  // The drive roots, each ending in a path separator and followed by a NUL, with one more
  // NUL after the last, the way GetLogicalDriveStringsW gives them: when the whole list fits
  // in `buffer` it is copied there and its length without the final NUL is returned;
  // otherwise `buffer` is left alone and the length it needs, final NUL included, is
  // returned. 0 when the system cannot list its drives.
  virtual std::uint32_t logical_drive_strings(std::span<char16_t> buffer) = 0;

  // The type of the drive with root `root` (as listed), numbered as GetDriveTypeW does.
  virtual std::uint32_t drive_type(std::u16string_view root) = 0;

  // Opening takes only a regular file, named by its UTF-8 path, and never waits: a FIFO, a
  // device or a folder standing there fails to open.

  // Opens an existing file for reading.
  virtual std::expected<std::unique_ptr<ReadableFile>, OsError> open_for_reading(std::string_view path) = 0;
  // Creates a file for writing, or empties the one that is there.
  virtual std::expected<std::unique_ptr<WritableFile>, OsError> create_for_writing(std::string_view path) = 0;
};

template <>
DriveService& native_service<DriveService>();

}  // namespace tavok_core::platform
