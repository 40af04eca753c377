#include "update_sequence.hpp"

#include <array>
#include <exception>
#include <optional>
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

// A fatal error that ends the update after its failure has been reported: the log holds its
// ERROR record and the window shows the error view.
class ReportedFailure final : public vireline::FatalError {
 public:
  using FatalError::FatalError;
};

// Ends the update thread after its failure has been reported. The thread's launcher writes
// the fatal-error record, which names the caller's line: the step that failed.
template <typename Error>
[[noreturn]] void end_update(std::string_view failure, const Error& error,
                             std::source_location where = std::source_location::current()) {
  throw ReportedFailure(fmt::format("{}: {}", failure, error), where);
}

// Shows the error view and, when the MIDI link is given, asks the instrument to return to
// normal USB MIDI operation, whatever comes of the request.
void show_failure(MidiConnection* midi, WindowReporter& reporter) {
  show_error(reporter, std::string(CONNECTION_ERROR_TEXT));
  if (midi != nullptr) static_cast<void>(tavok_core::send_command(*midi, MidiCommand::RestoreUsbMidi));
}

// Logs `error` and shows the failure. Returns `error` for the caller to end with.
DeviceError report_update_error(DeviceError error, MidiConnection* midi, WindowReporter& reporter) {
  app_log().error("{}", error);
  show_failure(midi, reporter);
  return error;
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

// The connections of one update. They outlive the steps, so that a failure escaping a step
// still finds the MIDI link open; the serial connection, declared last, is closed first as
// the thread ends, however it ends.
struct UpdateLinks {
  std::optional<MidiConnection> midi;
  std::optional<SerialConnection> serial;
  // From the voice update image to the last step, a failure leaves the instrument in a mode
  // that only RestoreUsbMidi ends; this is the link to send it through then.
  MidiConnection* restore_through = nullptr;
};

void run_steps(WindowReporter& reporter, UpdateLinks& links) {
  // Step 1: the USB processor, unless it already runs the carried firmware.
  app_log().debug("Updating USB firmware");
  set_step(reporter, 1);
  if (device_usb_hash().load(std::memory_order_relaxed) == UPDATER_HASH) {
    app_log().debug("USB firmware already updated, skipping");
  } else if (auto usb = tavok_core::update_usb(USB_FIRMWARE_UF2, reporter, USB_DRIVE_SCANS, USB_RETRY_DELAY); !usb) {
    end_update("Failed to update USB", report_update_error(usb.error(), links.restore_through, reporter));
  }

  // Step 2: both connections, then the voice processor's update image.
  set_step(reporter, 2);
  reporter.set_status("Connecting...");
  reporter.set_indeterminate(true);
  auto midi = connect_midi();
  auto serial = SerialConnection::connect();
  midi = with_retries(std::move(midi), "MIDI", connect_midi);
  if (!midi) {
    end_update("Failed to open MIDI connection", report_update_error(midi.error(), links.restore_through, reporter));
  }
  links.midi.emplace(std::move(*midi));
  serial = with_retries(std::move(serial), "serial", SerialConnection::connect);
  // The instrument has been told nothing yet, so there is nothing to restore.
  if (!serial) {
    end_update("Failed to open serial connection", report_update_error(serial.error(), links.restore_through, reporter));
  }
  links.serial.emplace(std::move(*serial));

  app_log().debug("Uploading voice update firmware");
  links.restore_through = &*links.midi;
  if (auto voice = tavok_core::update_voice(VOICE_UPDATE_FIRMWARE, *links.midi, *links.serial, reporter, STEP_TIMEOUT);
      !voice) {
    end_update("Failed to update voice", report_update_error(voice.error(), links.restore_through, reporter));
  }

  // Step 3: the UI processor's firmware and, at the end of its flash, its data.
  app_log().debug("Updating UI firmware");
  const auto data_address = tavok_core::end_of_flash_offset(UI_DATA.size(), UI_FLASH_SIZE, UI_DATA_ALIGNMENT);
  set_step(reporter, 3);
  const std::array segments{tavok_core::FirmwareSegment{0, UI_FIRMWARE},
                            tavok_core::FirmwareSegment{static_cast<std::uint32_t>(data_address), UI_DATA}};
  if (auto ui = tavok_core::update_ui(segments, *links.serial, reporter, STEP_TIMEOUT); !ui) {
    end_update("Failed to update UI", report_update_error(ui.error(), links.restore_through, reporter));
  }

  // Step 4: the voice processor's firmware.
  app_log().debug("Updating voice firmware");
  set_step(reporter, 4);
  if (auto voice = tavok_core::update_voice(VOICE_FIRMWARE, *links.midi, *links.serial, reporter, STEP_TIMEOUT); !voice) {
    end_update("Failed to update voice", report_update_error(voice.error(), links.restore_through, reporter));
  }

  app_log().debug("Restoring USB MIDI");
  // This is the restore itself: whatever goes wrong from here on, nothing more is sent.
  links.restore_through = nullptr;
  if (auto restored = tavok_core::send_command(*links.midi, MidiCommand::RestoreUsbMidi); !restored) {
    // Every processor is updated, but the instrument may still be in its update mode; the
    // error view tells the user to restart it, and Exit works again.
    const auto error = tavok_core::debug_text(restored.error());
    app_log().error("{}", error);
    show_failure(links.restore_through, reporter);
    end_update("Failed to restore USB MIDI", error);
  }
  set_done(reporter);
  SerialConnection::close(std::move(*links.serial));
  MidiConnection::close(std::move(*links.midi));
}

}  // namespace

void run_update(WindowReporter reporter) {
  UpdateLinks links;
  try {
    run_steps(reporter, links);
  } catch (const ReportedFailure&) {
    throw;
  } catch (...) {
    // Anything else that ends the update (a service's exception, memory running out, a
    // fatal error below the sequence) is reported like a failed step, so that the window
    // leaves the updating view; the launcher writes the fatal-error record.
    app_log().error("{}", vireline::exception_text(std::current_exception()));
    show_failure(links.restore_through, reporter);
    throw;
  }
}

}  // namespace quillon_app
