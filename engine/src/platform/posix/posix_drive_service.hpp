#pragma once
// The drive service on Linux: the mount points of block devices are the drive roots,
// removable when their disk is, and files are plain POSIX files.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/drive_service.hpp"
#include "platform/posix/mounted_drives.hpp"

namespace tavok_core::platform {

class PosixDriveService final : public DriveService {
 public:
  // `mount_table` gives text in the format of /proc/self/mounts; `sys_block` is laid out
  // like /sys/block.
  PosixDriveService(MountTable mount_table, std::filesystem::path sys_block);

  // Reads the mounts afresh, except for the call that fetches the list right after its length
  // was asked for: that one gets the list that was measured. A scan (length, fetch, then the
  // type of every drive) therefore reads the mounts once and sees one list throughout.
  std::uint32_t logical_drive_strings(std::span<char16_t> buffer) override;
  // The type of `root` in the list last read; a root not on it has no root folder.
  std::uint32_t drive_type(std::u16string_view root) override;
  std::expected<std::unique_ptr<ReadableFile>, OsError> open_for_reading(std::string_view path) override;
  std::expected<std::unique_ptr<WritableFile>, OsError> create_for_writing(std::string_view path) override;

 private:
  // One reading of the mounts: the list as logical_drive_strings gives it and every listed
  // root's type.
  struct Listing {
    std::u16string units;
    std::unordered_map<std::u16string, std::uint32_t> types;
  };
  Listing read_listing() const;

  MountTable mount_table_;
  std::filesystem::path sys_block_;
  std::mutex mutex_;
  std::optional<Listing> latest_;
  // The latest listing went to a buffer too small for it: only its length was told.
  bool only_measured_ = false;
};

}  // namespace tavok_core::platform
