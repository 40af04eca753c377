/*
 * Implements the drive service over real folders: each drive root a test chooses maps to a folder,
 * and open_for_reading and create_for_writing pass the mapped path to the native drive service.
 * Created files are wrapped in ScriptedFile, whose writes take steps one by one from the service's
 * script. One mutex guards the listed units, the list hook and the write script. Hooks run after
 * the lock is released, so they may call the service's setters.
 */
#include "sim/fake_drive_service.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/os_error.hpp"
#include "text_encoding.hpp"

namespace vireline::sim {

using tavok_core::OsError;
using tavok_core::platform::DriveService;
using tavok_core::platform::native_service;
using tavok_core::platform::ReadableFile;
using tavok_core::platform::WritableFile;

// A real file of the drive's folder whose writes follow the test's script.
class FakeDriveService::ScriptedFile final : public WritableFile {
 public:
  ScriptedFile(FakeDriveService& service, std::unique_ptr<WritableFile> file)
      : service_(service), file_(std::move(file)) {}

  // With no scripted step the whole buffer is written. An error step fails the call without
  // touching the file. A count writes at most that many bytes, clamped to the buffer; for example,
  // a step of 3 against 10 bytes writes the first 3.
  std::expected<std::size_t, OsError> write(std::span<const std::uint8_t> bytes) override {
    const auto step = service_.next_write_step();
    if (!step) return file_->write(bytes);
    if (!*step) return std::unexpected(step->error());
    return file_->write(bytes.first(std::min(**step, bytes.size())));
  }

 private:
  FakeDriveService& service_;
  std::unique_ptr<WritableFile> file_;
};

// Example: roots u"E:\\" and u"F:\\" give u"E:\\\0F:\\\0\0"; no drives give a single NUL.
FakeDriveService::FakeDriveService(std::vector<Drive> drives) : drives_(std::move(drives)) {
  for (const auto& drive : drives_) {
    units_ += drive.root;
    units_ += u'\0';
  }
  units_ += u'\0';
}

void FakeDriveService::list_units(std::u16string units) {
  std::lock_guard lock(mutex_);
  units_ = std::move(units);
}

void FakeDriveService::on_list(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  list_hook_ = std::move(hook);
}

void FakeDriveService::script_writes(std::vector<std::expected<std::size_t, OsError>> steps) {
  std::lock_guard lock(mutex_);
  write_steps_.assign(steps.begin(), steps.end());
}

std::uint32_t FakeDriveService::logical_drive_strings(std::span<char16_t> buffer) {
  std::u16string units;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    units = units_;
    hook = list_hook_;
  }
  if (hook) hook();
  const auto length = static_cast<std::uint32_t>(units.size());
  // For a buffer too small, only the needed size, counting the final NUL, is returned and nothing
  // is copied.
  if (buffer.size() < units.size()) return length;
  std::ranges::copy(units, buffer.begin());
  // On success the count leaves out the final NUL: u"E:\\\0\0" has 5 units and returns 4.
  return length == 0 ? 0 : length - 1;
}

std::uint32_t FakeDriveService::drive_type(std::u16string_view root) {
  // drives_ is only set in the constructor, so it is read here without the lock; an unknown root
  // gets NO_ROOT_DIR_DRIVE_TYPE.
  const auto drive = std::ranges::find(drives_, root, &Drive::root);
  return drive == drives_.end() ? tavok_core::platform::NO_ROOT_DIR_DRIVE_TYPE : drive->type;
}

std::expected<std::unique_ptr<ReadableFile>, OsError> FakeDriveService::open_for_reading(std::string_view path) {
  const auto file = file_on_drive(path);
  if (!file) return std::unexpected(file.error());
  return native_service<DriveService>().open_for_reading(file->string());
}

std::expected<std::unique_ptr<WritableFile>, OsError> FakeDriveService::create_for_writing(std::string_view path) {
  const auto file = file_on_drive(path);
  if (!file) return std::unexpected(file.error());
  auto opened = native_service<DriveService>().create_for_writing(file->string());
  if (!opened) return std::unexpected(opened.error());
  return std::make_unique<ScriptedFile>(*this, std::move(*opened));
}

std::expected<std::filesystem::path, OsError> FakeDriveService::file_on_drive(std::string_view path) const {
  // The first drive whose UTF-8 root starts the path wins, and the rest of the path is appended to
  // its folder; roots that fail conversion are skipped.
  for (const auto& drive : drives_) {
    const auto root = tavok_core::utf8_from_utf16(drive.root);
    if (root && path.starts_with(*root)) return drive.folder / path.substr(root->size());
  }
  // A path on no listed drive fails as a missing file.
  return std::unexpected(tavok_core::platform::os_error_from_code(ENOENT));
}

std::optional<std::expected<std::size_t, OsError>> FakeDriveService::next_write_step() {
  std::lock_guard lock(mutex_);
  // No step left means the write goes through whole.
  if (write_steps_.empty()) return std::nullopt;
  auto step = std::move(write_steps_.front());
  write_steps_.pop_front();
  return step;
}

}  // namespace vireline::sim
