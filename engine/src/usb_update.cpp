#include "tavok_core/usb_update.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "firmware_update_log.hpp"
#include "platform/drive_dialogs.hpp"
#include "platform/drive_service.hpp"
#include "tavok_core/midi_connection.hpp"
#include "text_encoding.hpp"

namespace tavok_core {
namespace {

platform::DriveService& drives() { return platform::current_service<platform::DriveService>(); }

// A system error as people read it: "Access is denied. (os error 5)".
std::string display_text(const OsError& error) { return fmt::format("{} (os error {})", error.message, error.code); }

// Asks the instrument to restart its USB processor as a boot drive. Without the MIDI link
// the drive may already be there, so the scans run either way and nothing is reported.
void request_boot_drive() {
  auto midi = MidiConnection::connect([](std::uint64_t, std::span<const std::uint8_t>) {});
  if (!midi) return;
  firmware_update_log().debug("Booting to mass storage mode");
  // Whether the instrument restarted shows in the scans, not in the send's result.
  static_cast<void>(send_command(*midi, MidiCommand::BootUsbMassStorage));
  MidiConnection::close(std::move(*midi));
}

// One scan of the system's drive list: the root of the first removable boot drive, if any.
// Every NUL ends a piece, so the NUL after the last root and the final NUL each leave an
// empty piece behind; those are passed over like any root that cannot be read as text.
std::optional<std::string> scan_for_boot_drive() {
  auto& service = drives();
  // Measuring and fetching are two calls. A drive that appears in between (the boot drive
  // appearing is exactly that moment) makes the list outgrow the buffer, which the fetch then
  // leaves zero-filled, so the list is fetched again into a buffer of the size it now needs.
  std::vector<char16_t> buffer;
  for (;;) {
    const std::uint32_t length = service.logical_drive_strings(buffer);
    if (length == 0 || length < buffer.size()) break;
    buffer.assign(length, u'\0');
  }
  const std::u16string_view list(buffer.data(), buffer.size());

  for (std::size_t start = 0;;) {
    const std::size_t end = list.find(u'\0', start);
    const std::u16string_view piece = list.substr(start, end == std::u16string_view::npos ? end : end - start);
    const auto drive = utf8_from_utf16(piece);
    if (!drive || drive->empty()) {
      firmware_update_log().debug("Found drive with empty name");
    } else {
      firmware_update_log().debug("Checking drive {}", *drive);
      if (service.drive_type(piece) != platform::REMOVABLE_DRIVE_TYPE) {
        firmware_update_log().debug("Not a removable drive");
      } else if (is_uf2_boot_drive(*drive)) {
        return drive;
      }
    }
    if (end == std::u16string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

// What a write that took no byte at all is reported as.
OsError write_zero_error() { return OsError{0, IoErrorKind::WriteZero, "failed to write whole buffer"}; }

}  // namespace

DeviceResult<> update_usb(std::span<const std::uint8_t> image, ProgressReporter& reporter, std::uint32_t attempts,
                          std::chrono::steady_clock::duration retry_delay) {
  firmware_update_log().info("Connecting to USB");
  reporter.set_status("Connecting...");
  reporter.set_progress(0);
  reporter.set_indeterminate(true);

  request_boot_drive();

  // Empty card readers are among the removable drives looked into.
  const platform::NoDriveDialogs no_dialogs;
  for (std::uint32_t scan = 0; scan < attempts; ++scan) {
    firmware_update_log().debug("Trying to copy USB firmware to mass storage");
    if (const auto drive = scan_for_boot_drive()) {
      reporter.set_status("Programming...");
      return write_uf2_file(image, *drive);
    }
    // The boot drive takes a while to appear after the restart; the last scan waits too.
    std::this_thread::sleep_for(retry_delay);
  }
  return std::unexpected(DeviceError::connection_error());
}

bool is_uf2_boot_drive(std::string_view drive) {
  firmware_update_log().debug("Looking for info file in {}", drive);
  auto file = drives().open_for_reading(std::string(drive).append(UF2_INFO_FILE_NAME));
  if (!file) {
    firmware_update_log().debug("Info file not found");
    return false;
  }
  const auto text = (*file)->read_to_end(UF2_INFO_FILE_MAX_SIZE);
  if (!text) {
    firmware_update_log().error("Error reading UF2 info file: {}", display_text(text.error()));
    return false;
  }
  if (!is_valid_utf8(*text)) {
    firmware_update_log().error("Error reading UF2 info file: stream did not contain valid UTF-8");
    return false;
  }
  if (text->find(UF2_BOARD_MARKER) != std::string::npos) return true;
  firmware_update_log().debug("Not a RPI-RP2 info file");
  return false;
}

DeviceResult<> write_uf2_file(std::span<const std::uint8_t> image, std::string_view drive) {
  auto file = drives().create_for_writing(std::string(drive).append(UF2_FIRMWARE_FILE_NAME));
  if (!file) return std::unexpected(DeviceError::io_error(std::move(file.error())));
  for (auto rest = image; !rest.empty();) {
    auto written = (*file)->write(rest);
    if (!written && written.error().kind == IoErrorKind::Interrupted) continue;
    if (!written) return std::unexpected(DeviceError::io_error(std::move(written.error())));
    if (*written == 0) return std::unexpected(DeviceError::io_error(write_zero_error()));
    rest = rest.subspan(std::min(*written, rest.size()));
  }
  return {};
}

}  // namespace tavok_core
