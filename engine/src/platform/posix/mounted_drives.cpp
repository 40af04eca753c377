#include "platform/posix/mounted_drives.hpp"

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_map>

namespace tavok_core::platform {
namespace {

namespace fs = std::filesystem;

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// "\ooo" with the value of one byte, as the kernel writes blanks, tabs, line feeds and
// backslashes in mount fields.
bool is_byte_escape(std::string_view text) {
  return text.size() >= 4 && text[0] == '\\' && text[1] >= '0' && text[1] <= '3' && is_octal_digit(text[2]) &&
         is_octal_digit(text[3]);
}

// The disk under `sys_block` that `device` (such as /dev/sdb1) is or belongs to.
std::optional<fs::path> disk_folder(const std::string& device, const fs::path& sys_block) {
  std::error_code error;
  // Devices may be named through links such as /dev/disk/by-label/...; the block layer
  // knows them by their own names.
  const fs::path resolved = fs::weakly_canonical(device, error);
  const std::string name = (error ? fs::path(device) : resolved).filename().string();
  if (name.empty()) return std::nullopt;
  if (fs::is_directory(sys_block / name, error)) return sys_block / name;
  for (const auto& disk : fs::directory_iterator(sys_block, error)) {
    if (fs::is_directory(disk.path() / name, error)) return disk.path();
  }
  return std::nullopt;
}

bool is_removable(const std::string& device, const fs::path& sys_block) {
  const auto disk = disk_folder(device, sys_block);
  if (!disk) return false;
  std::ifstream flag(*disk / "removable");
  int value = 0;
  return static_cast<bool>(flag >> value) && value == 1;
}

// A field of the mounts file with its octal escapes decoded.
std::string decode_mount_field(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (std::size_t index = 0; index < field.size(); ++index) {
    if (is_byte_escape(field.substr(index))) {
      const int value = (field[index + 1] - '0') * 64 + (field[index + 2] - '0') * 8 + (field[index + 3] - '0');
      decoded.push_back(static_cast<char>(value));
      index += 3;
    } else {
      decoded.push_back(field[index]);
    }
  }
  return decoded;
}

}  // namespace

std::vector<MountedDrive> mounted_drives(std::string_view mounts, const fs::path& sys_block) {
  std::vector<MountedDrive> drives;
  // Where each root stands in `drives`, so that a long table is read in one pass.
  std::unordered_map<std::string, std::size_t> index_of_root;
  std::istringstream lines{std::string(mounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string device;
    std::string mount_point;
    if (!(fields >> device >> mount_point)) continue;
    device = decode_mount_field(device);
    if (!device.starts_with("/dev/")) continue;  // proc, tmpfs, overlays and the like are no drives
    std::string root = decode_mount_field(mount_point);
    if (!root.ends_with('/')) root.push_back('/');
    const bool removable = is_removable(device, sys_block);
    const auto [entry, is_new] = index_of_root.try_emplace(root, drives.size());
    if (is_new) {
      drives.push_back({std::move(root), removable});
    } else {
      drives[entry->second].removable = removable;
    }
  }
  return drives;
}

MountTable mount_table_file(fs::path file) {
  return [file = std::move(file)] {
    // The kernel's tables report no size, so they are read to their end, not by length.
    std::ifstream table(file);
    std::ostringstream text;
    text << table.rdbuf();
    return text.str();
  };
}

}  // namespace tavok_core::platform
