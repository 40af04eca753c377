#include "update_sequence.hpp"

#include <array>
#include <source_location>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app_log.hpp"
#include "quillon_app/firmware_images.hpp"
#include "tavok_core/build.hpp"
#include "tavok_core/firmware_update.hpp"
#include "tavok_core/serial_connection.hpp"
#include "tavok_core/usb_update.hpp"
#include "version_check.hpp"
#include "vireline/fatal_error.hpp"

namespace quillon_app {
namespace {

using tavok_core::DeviceError;
using tavok_core::DeviceResult;
using tavok_core::MidiCommand;
using tavok_core::MidiConnection;
using tavok_core::SerialConnection;

// Ends the update thread after its failure has been reported; the window already shows it.
// The fatal-error record names the caller's line, the step that failed.
[[noreturn]] void end_update(std::string_view failure, const DeviceError& error,
                             std::source_location where = std::source_location::current()) {
  vireline::fatal(fmt::format("{}: {}", failure, error), where);
}

// Calls `connect` until it succeeds or has been retried CONNECT_RETRIES times, a pause apart,
// starting from the result of a first attempt made earlier.
template <typename Connection, typename Connect>
DeviceResult<Connection> with_retries(DeviceResult<Connection> result, std::string_view what, Connect connect) {
  for (int retry = 0; !result && retry < CONNECT_RETRIES; ++retry) {
    app_log().debug("Error opening {} connection: {}", what, result.error());
    std::this_thread::sleep_for(CONNECT_RETRY_PAUSE);
    result = connect();
  }
  return result;
}

DeviceResult<MidiConnection> connect_midi() {
  return MidiConnection::connect([](std::uint64_t, std::span<const std::uint8_t>) {});
}

}  // namespace

DeviceError report_update_error(DeviceError error, MidiConnection* midi, WindowReporter& reporter) {
  app_log().error("{}", error);
  show_error(reporter, std::string(CONNECTION_ERROR_TEXT));
  if (midi != nullptr) static_cast<void>(tavok_core::send_command(*midi, MidiCommand::RestoreUsbMidi));
  return error;
}

void run_update(WindowReporter reporter) {
  // Step 1: the USB processor, unless it already runs the carried firmware.
  app_log().debug("Updating USB firmware");
  set_step(reporter, 1);
  if (device_usb_hash().load(std::memory_order_relaxed) == UPDATER_HASH) {
    app_log().debug("USB firmware already updated, skipping");
  } else if (auto usb = tavok_core::update_usb(USB_FIRMWARE_UF2, reporter, USB_DRIVE_SCANS, USB_RETRY_DELAY); !usb) {
    end_update("Failed to update USB", report_update_error(usb.error(), nullptr, reporter));
  }

  // Step 2: both connections, then the voice processor's update image. The connections
  // are declared so that the serial one is closed first as the thread ends, however it ends.
  set_step(reporter, 2);
  reporter.set_status("Connecting...");
  reporter.set_indeterminate(true);
  auto midi = connect_midi();
  auto serial = SerialConnection::connect();
  midi = with_retries(std::move(midi), "MIDI", connect_midi);
  if (!midi) end_update("Failed to open MIDI connection", report_update_error(midi.error(), nullptr, reporter));
  serial = with_retries(std::move(serial), "serial", SerialConnection::connect);
  // The instrument has been told nothing yet, so there is nothing to restore.
  if (!serial) end_update("Failed to open serial connection", report_update_error(serial.error(), nullptr, reporter));

  app_log().debug("Uploading voice update firmware");
  if (auto voice = tavok_core::update_voice(VOICE_UPDATE_FIRMWARE, *midi, *serial, reporter, STEP_TIMEOUT); !voice) {
    end_update("Failed to update voice", report_update_error(voice.error(), &*midi, reporter));
  }

  // Step 3: the UI processor's firmware and, at the end of its flash, its data.
  app_log().debug("Updating UI firmware");
  const auto data_address = tavok_core::end_of_flash_offset(UI_DATA.size(), UI_FLASH_SIZE, UI_DATA_ALIGNMENT);
  set_step(reporter, 3);
  const std::array segments{tavok_core::FirmwareSegment{0, UI_FIRMWARE},
                            tavok_core::FirmwareSegment{static_cast<std::uint32_t>(data_address), UI_DATA}};
  if (auto ui = tavok_core::update_ui(segments, *serial, reporter, STEP_TIMEOUT); !ui) {
    end_update("Failed to update UI", report_update_error(ui.error(), &*midi, reporter));
  }

  // Step 4: the voice processor's firmware.
  app_log().debug("Updating voice firmware");
  set_step(reporter, 4);
  if (auto voice = tavok_core::update_voice(VOICE_FIRMWARE, *midi, *serial, reporter, STEP_TIMEOUT); !voice) {
    end_update("Failed to update voice", report_update_error(voice.error(), &*midi, reporter));
  }

  app_log().debug("Restoring USB MIDI");
  if (auto restored = tavok_core::send_command(*midi, MidiCommand::RestoreUsbMidi); !restored) {
    // Every processor is updated, but the instrument may still be in its update mode; the
    // error view tells the user to restart it, and Exit works again.
    app_log().error("{}", tavok_core::debug_text(restored.error()));
    show_error(reporter, std::string(CONNECTION_ERROR_TEXT));
    vireline::fatal("Failed to restore USB MIDI: " + tavok_core::debug_text(restored.error()));
  }
  set_done(reporter);
  SerialConnection::close(std::move(*serial));
  MidiConnection::close(std::move(*midi));
}

}  // namespace quillon_app
