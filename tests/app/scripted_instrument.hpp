#pragma once
// The instrument as an update meets it, on the in-process fake services: MIDI commands switch
// which processor answers on the serial line, and the UF2 boot drive appears once the USB
// processor is told to restart as one. Faults are set per case.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/drive_service.hpp"
#include "platform/midi_service.hpp"
#include "platform/serial_service.hpp"
#include "sim/fake_drive_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/fake_serial_service.hpp"
#include "sim/midi_commands.hpp"
#include "support/temp_folder.hpp"
#include "tavok_core/midi_connection.hpp"

namespace quillon_app::testing {

class ScriptedInstrument {
 public:
  static constexpr std::uint8_t BOOTLOADER_ACK = 0x79;
  static constexpr std::uint8_t BOOTLOADER_NACK = 0x1F;
  static constexpr std::uint8_t UI_ACK = '1';

  ScriptedInstrument()
      : midi({{"Vireline 6"}}, {{"Vireline 6"}}),
        drives({{u"C:\\", tavok_core::platform::FIXED_DRIVE_TYPE, drive_folder.path() / "c"},
                {u"E:\\", tavok_core::platform::REMOVABLE_DRIVE_TYPE, drive_folder.path() / "e"}}) {
    std::filesystem::create_directories(drive_folder.path() / "c");
    std::filesystem::create_directories(drive_folder.path() / "e");
    midi.on_send([this](const vireline::sim::Bytes& message) { on_midi(message); });
    serial.answer_writes([this](std::size_t) { return answer(); });
  }

  // The boot loader refuses the synchronisation of this session (1 = the update image,
  // 2 = the firmware).
  void refuse_voice_session(int session) { refused_voice_session = session; }
  // The MIDI output fails every send once the voice processor runs its new firmware, as when
  // the instrument goes away at the very end: the update's last command does not go out.
  void lose_midi_after_update() { midi_lost_after_update = true; }

  // The UF2 boot drive's firmware file, once written.
  std::filesystem::path uf2_file() const { return drive_folder.path() / "e" / "firmware.uf2"; }
  int voice_sessions() const { return voice_session; }

  vireline::testing::TempFolder drive_folder;
  vireline::sim::FakeMidiService midi;
  vireline::sim::FakeSerialService serial;
  vireline::sim::FakeDriveService drives;

 private:
  void on_midi(const vireline::sim::Bytes& message) {
    if (vireline::sim::is_command(message, tavok_core::MidiCommand::BootUsbMassStorage)) {
      std::ofstream(drive_folder.path() / "e" / "INFO_UF2.TXT") << "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n";
    } else if (vireline::sim::is_command(message, tavok_core::MidiCommand::StartVoiceBootloader)) {
      ++voice_session;
      voice_listens = true;
    } else if (vireline::sim::is_command(message, tavok_core::MidiCommand::StartVoice)) {
      voice_listens = false;
      if (midi_lost_after_update && voice_session == 2) {
        midi.fail_sends({tavok_core::MidiSendError::Kind::SendFailed, "the port is gone"});
      }
      // With the voice processor running, the UI processor takes the line and says it is ready.
      serial.receive({vireline::sim::Incoming::of(UI_ACK)});
    }
  }

  std::vector<vireline::sim::Incoming> answer() const {
    if (!voice_listens) return {vireline::sim::Incoming::of(UI_ACK)};
    const bool refused = refused_voice_session && *refused_voice_session == voice_session;
    return {vireline::sim::Incoming::of(refused ? BOOTLOADER_NACK : BOOTLOADER_ACK)};
  }

  std::atomic<bool> voice_listens = false;
  std::atomic<int> voice_session = 0;
  std::optional<int> refused_voice_session;
  bool midi_lost_after_update = false;
};

// Puts the scripted instrument's services in place of the system's for a scope.
struct InstrumentInPlace {
  explicit InstrumentInPlace(ScriptedInstrument& instrument)
      : midi(instrument.midi), serial(instrument.serial), drives(instrument.drives) {}
  tavok_core::platform::ScopedService<tavok_core::platform::MidiService> midi;
  tavok_core::platform::ScopedService<tavok_core::platform::SerialService> serial;
  tavok_core::platform::ScopedService<tavok_core::platform::DriveService> drives;
};

}  // namespace quillon_app::testing
