// Start pressed in the window, the update thread running the four steps through the real
// engine against the simulated instrument: serial on a pseudo-terminal, MIDI through the
// in-process service, the UF2 boot drive a folder that gets its info file once the USB
// processor is told to restart as one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/drive_service.hpp"
#include "platform/midi_service.hpp"
#include "platform/serial_service.hpp"
#include "quillon_app/firmware_images.hpp"
#include "sim/fake_drive_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/listed_serial_service.hpp"
#include "sim/midi_commands.hpp"
#include "sim/serial_instrument.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"
#include "support/test_window.hpp"
#include "update_sequence.hpp"
#include "version_check.hpp"

namespace quillon_app {
namespace {

using tavok_core::platform::ScopedService;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// Reads the whole file as raw bytes.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Clamps the range to the flash: an offset past the end gives an empty span, and size is cut to
// what remains. For example, 0x200 bytes at offset 0x100 of a 0x180-byte flash gives only 0x80
// bytes, and the comparison then fails on length.
std::span<const std::uint8_t> part(const Bytes& flash, std::size_t offset, std::size_t size) {
  return std::span(flash).subspan(offset, std::min(size, flash.size() - std::min(offset, flash.size())));
}

TEST(UpdateEndToEnd, StartLeadsThroughTheFourStepsToDoneWithEveryImageInPlace) {
  vireline::sim::SerialInstrument instrument;
  vireline::testing::TempFolder drive;
  // The serial service lists the simulated instrument's pseudo-terminal as the instrument's port.
  vireline::sim::ListedSerialService serial_ports{{vireline::sim::ListedSerialService::instrument_at(instrument.device_path())}};
  vireline::sim::FakeMidiService midi(vireline::sim::FakeMidiService::instrument_ports(),
                                      vireline::sim::FakeMidiService::instrument_ports());
  // One removable drive whose letter maps onto the temporary folder.
  vireline::sim::FakeDriveService drives({{u"E:\\", tavok_core::platform::REMOVABLE_DRIVE_TYPE, drive.path()}});
  midi.on_send([&](const Bytes& message) {
    // Every sent message is also forwarded to the simulated instrument, the boot command included.
    if (vireline::sim::is_command(message, tavok_core::MidiCommand::BootUsbMassStorage)) {
      std::ofstream(drive.path() / "INFO_UF2.TXT") << "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n";
    }
    instrument.follow_midi(message);
  });
  ScopedService<tavok_core::platform::SerialService> serial_scope(serial_ports);
  ScopedService<tavok_core::platform::MidiService> midi_scope(midi);
  ScopedService<tavok_core::platform::DriveService> drive_scope(drives);
  vireline::testing::LogCapture log(spdlog::level::debug);
  // Resets the process-wide USB hash so a value left by an earlier test does not reach the update.
  device_usb_hash().store(0);

  auto window = vireline::testing::make_window();
  ASSERT_TRUE(window);
  window->set_from_version("1.6");
  const auto weak = window->weak();
  // Start runs the real update body on its own thread through on_start.
  window->start().set_handler([weak] { on_start(weak, run_update); });
  // Every step the window is given, in order.
  std::vector<std::int32_t> steps_seen{window->step()};
  QObject::connect(&vireline::testing::model_of(*window), &quillon_ui::WindowModel::stepChanged,
                   [&] { steps_seen.push_back(window->step()); });
  vireline::testing::press_start_and_wait(*window);

  ASSERT_EQ(window->state(), quillon_ui::UpdateState::done);
  EXPECT_THAT(steps_seen, ElementsAre(1, 2, 3, 4));
  EXPECT_TRUE(std::ranges::equal(read_file(drive.path() / "firmware.uf2"), USB_FIRMWARE_UF2));
  // Lets the instrument finish writing before its flash is read.
  instrument.settle();
  const auto voice_flash = instrument.voice_flash();
  EXPECT_TRUE(std::ranges::equal(part(voice_flash, 0, VOICE_FIRMWARE.size()), VOICE_FIRMWARE));
  const auto ui_flash = instrument.ui_flash();
  EXPECT_TRUE(std::ranges::equal(part(ui_flash, 0, UI_FIRMWARE.size()), UI_FIRMWARE));
  // The UI data is checked at its own offset within the same UI flash.
  EXPECT_TRUE(std::ranges::equal(part(ui_flash, 0x110000, UI_DATA.size()), UI_DATA));

  std::vector<std::string> sequence;
  for (const auto& line : log.lines_of("quillon_app")) {
    // Status lines are dropped, leaving the step and phase records, whose order is checked.
    if (line.find("Setting status") == std::string::npos) sequence.push_back(line);
  }
  EXPECT_THAT(sequence,
              ElementsAre("DEBUG [quillon_app] Updating USB firmware", "DEBUG [quillon_app] Setting stage to Some(1)/4",
                          "DEBUG [quillon_app] Setting stage to Some(2)/4",
                          "DEBUG [quillon_app] Uploading voice update firmware", "DEBUG [quillon_app] Updating UI firmware",
                          "DEBUG [quillon_app] Setting stage to Some(3)/4", "DEBUG [quillon_app] Updating voice firmware",
                          "DEBUG [quillon_app] Setting stage to Some(4)/4", "DEBUG [quillon_app] Restoring USB MIDI"));
  // The update ends by sending the command to restore USB MIDI and by closing the MIDI input.
  EXPECT_TRUE(vireline::sim::is_command(midi.sent().back(), tavok_core::MidiCommand::RestoreUsbMidi));
  EXPECT_FALSE(midi.input_open());
}

}  // namespace
}  // namespace quillon_app
