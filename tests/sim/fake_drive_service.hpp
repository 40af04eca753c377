#pragma once
// A drive service standing in for the system's: drives with the roots and types a test
// chooses, each backed by a folder of its own, so that a drive's files are real files.
// A path that begins with a drive's root names the file of that name in the drive's folder.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_service.hpp"

namespace vireline::sim {

class FakeDriveService final : public tavok_core::platform::DriveService {
 public:
  struct Drive {
    std::u16string root;  // as the system lists it, such as u"E:\\"
    std::uint32_t type = tavok_core::platform::REMOVABLE_DRIVE_TYPE;
    std::filesystem::path folder;  // where the drive's files are
  };

  // Lists the drives' roots in the given order, each followed by a NUL, then a final NUL.
  explicit FakeDriveService(std::vector<Drive> drives);

  // Lists exactly `units` from now on, in place of the drives' roots.
  void list_units(std::u16string units);
  // Runs `hook` every time the drive list is asked for.
  void on_list(std::function<void()> hook);
  // Scripts the next write calls, one entry each: a count lets at most that many bytes
  // through, an error fails the call with nothing written. Later writes go through whole.
  void script_writes(std::vector<std::expected<std::size_t, tavok_core::OsError>> steps);

  std::uint32_t logical_drive_strings(std::span<char16_t> buffer) override;
  std::uint32_t drive_type(std::u16string_view root) override;
  std::expected<std::unique_ptr<tavok_core::platform::ReadableFile>, tavok_core::OsError> open_for_reading(
      std::string_view path) override;
  std::expected<std::unique_ptr<tavok_core::platform::WritableFile>, tavok_core::OsError> create_for_writing(
      std::string_view path) override;

 private:
  class ScriptedFile;

  std::expected<std::filesystem::path, tavok_core::OsError> file_on_drive(std::string_view path) const;
  std::optional<std::expected<std::size_t, tavok_core::OsError>> next_write_step();

  std::vector<Drive> drives_;
  mutable std::mutex mutex_;
  std::u16string units_;
  std::function<void()> list_hook_;
  std::deque<std::expected<std::size_t, tavok_core::OsError>> write_steps_;
};

}  // namespace vireline::sim
