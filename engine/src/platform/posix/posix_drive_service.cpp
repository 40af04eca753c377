/*
 * Serves drives and files on Linux. The drive list and drive types come from a fresh reading of
 * the mount table through mounted_drives, with roots converted between UTF-8 and UTF-16. Files
 * open as descriptors through open_regular_file, and each descriptor is owned by a Descriptor
 * inside the readable or writable file object, so destroying that object closes it. native_service
 * builds one instance on the system's mount table and /sys/block.
 */
#include "platform/posix/posix_drive_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/os_error.hpp"
#include "text_encoding.hpp"
#include "vireline/posix/regular_file.hpp"

namespace tavok_core::platform {
namespace {

// An open file descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() { ::close(descriptor_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int descriptor) : descriptor_(descriptor) {}

  // Reads 4096-byte chunks until read returns 0, retrying an interrupted read. The content can
  // pass `limit` by up to one chunk before EFBIG is returned: with a limit of 5000, a larger file
  // fails after the second chunk, at 8192 bytes, while a file of exactly 5000 bytes is returned.
  std::expected<std::string, OsError> read_to_end(std::size_t limit) override {
    std::string content;
    char chunk[4096];
    for (;;) {
      const ssize_t count = ::read(descriptor_.get(), chunk, sizeof chunk);
      if (count == 0) return content;
      if (count > 0) {
        content.append(chunk, static_cast<std::size_t>(count));
        if (content.size() > limit) return std::unexpected(os_error_from_code(EFBIG));
      } else if (errno != EINTR) {
        return std::unexpected(last_os_error());
      }
    }
  }

 private:
  Descriptor descriptor_;
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int descriptor) : descriptor_(descriptor) {}

  // Makes one write call with no retry, so a short count or an EINTR failure goes straight back to
  // the caller.
  std::expected<std::size_t, OsError> write(std::span<const std::uint8_t> bytes) override {
    const ssize_t count = ::write(descriptor_.get(), bytes.data(), bytes.size());
    if (count < 0) return std::unexpected(last_os_error());
    return static_cast<std::size_t>(count);
  }

 private:
  Descriptor descriptor_;
};

std::expected<int, OsError> open_file(std::string_view path, int flags) {
  const int descriptor = vireline::posix::open_regular_file(std::string(path).c_str(), flags);
  if (descriptor < 0) return std::unexpected(last_os_error());
  return descriptor;
}

}  // namespace

PosixDriveService::PosixDriveService(MountTable mount_table, std::filesystem::path sys_block)
    : mount_table_(std::move(mount_table)), sys_block_(std::move(sys_block)) {}

// Builds the roots, each ending in a null, with one more null at the end. For the roots "/" and
// "/media/usb/" that is 2 + 12 + 1 = 15 units. A buffer that is too small gets 15, the full length
// with the final null. A buffer that fits gets the copy and 14.
std::uint32_t PosixDriveService::logical_drive_strings(std::span<char16_t> buffer) {
  std::u16string list;
  for (const auto& drive : mounted_drives(mount_table_(), sys_block_)) {
    // A mount point that is not UTF-8 cannot be named as text, so it is no drive here.
    const auto root = utf16_from_utf8(drive.root);
    if (!root) continue;
    list += *root;
    list += u'\0';
  }
  list += u'\0';
  const auto length = static_cast<std::uint32_t>(list.size());
  if (buffer.size() < list.size()) return length;
  std::ranges::copy(list, buffer.begin());
  return length - 1;
}

// The root must match a mount point exactly, including its final slash: "/media/usb" without the
// slash is not found.
std::uint32_t PosixDriveService::drive_type(std::u16string_view root) {
  const auto text = utf8_from_utf16(root);
  if (!text) return NO_ROOT_DIR_DRIVE_TYPE;
  const auto drives = mounted_drives(mount_table_(), sys_block_);
  const auto drive = std::ranges::find(drives, *text, &MountedDrive::root);
  if (drive == drives.end()) return NO_ROOT_DIR_DRIVE_TYPE;
  return drive->removable ? REMOVABLE_DRIVE_TYPE : FIXED_DRIVE_TYPE;
}

std::expected<std::unique_ptr<ReadableFile>, OsError> PosixDriveService::open_for_reading(std::string_view path) {
  const auto descriptor = open_file(path, O_RDONLY);
  if (!descriptor) return std::unexpected(descriptor.error());
  return std::make_unique<PosixReadableFile>(*descriptor);
}

std::expected<std::unique_ptr<WritableFile>, OsError> PosixDriveService::create_for_writing(std::string_view path) {
  const auto descriptor = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!descriptor) return std::unexpected(descriptor.error());
  return std::make_unique<PosixWritableFile>(*descriptor);
}

template <>
DriveService& native_service<DriveService>() {
  // Uses /proc/mounts where /proc/self/mounts does not exist. The choice is made once, at the
  // first call.
  static PosixDriveService service(
      mount_table_file(std::filesystem::exists("/proc/self/mounts") ? "/proc/self/mounts" : "/proc/mounts"),
      "/sys/block");
  return service;
}

}  // namespace tavok_core::platform
