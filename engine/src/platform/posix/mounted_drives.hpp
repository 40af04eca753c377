#pragma once
// The mounted block devices of a Linux system, standing in for the drive letters of Windows:
// each mount point is a drive root, and the block layer says whether its disk is removable.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavok_core::platform {

struct MountedDrive {
  std::string root;  // the mount point, ending in "/"
  bool removable = false;
};

// The block devices mounted according to `mounts` (text in the format of /proc/self/mounts),
// in its order; a mount point mounted over again appears once, as the latest mount. A device
// is removable when the "removable" file of its disk under `sys_block` (such as /sys/block)
// holds 1; the disk of a partition is the folder there that holds the partition's folder.
std::vector<MountedDrive> mounted_drives(std::string_view mounts, const std::filesystem::path& sys_block);

// The system's table of mounts, read afresh at every call.
using MountTable = std::function<std::string()>;

// The table in `file` (such as /proc/self/mounts); empty when it cannot be read.
MountTable mount_table_file(std::filesystem::path file);

}  // namespace tavok_core::platform
