#pragma once
// The drive service on Linux: the mount points of block devices are the drive roots,
// removable when their disk is, and files are plain POSIX files.

#include <filesystem>

#include "platform/drive_service.hpp"
#include "platform/posix/mounted_drives.hpp"

namespace tavok_core::platform {

class PosixDriveService final : public DriveService {
 public:
  // `mount_table` gives text in the format of /proc/self/mounts; `sys_block` is laid out
  // like /sys/block.
  PosixDriveService(MountTable mount_table, std::filesystem::path sys_block);

  // Both read the mounts afresh at every call, as the system's volume functions do.
  std::uint32_t logical_drive_strings(std::span<char16_t> buffer) override;
  // A root that is not mounted has no root folder.
  std::uint32_t drive_type(std::u16string_view root) override;
  std::expected<std::unique_ptr<ReadableFile>, OsError> open_for_reading(std::string_view path) override;
  std::expected<std::unique_ptr<WritableFile>, OsError> create_for_writing(std::string_view path) override;

 private:
  MountTable mount_table_;
  std::filesystem::path sys_block_;
};

}  // namespace tavok_core::platform
