#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "quillon_app/firmware_images.hpp"
#include "scripted_instrument.hpp"
#include "sim/midi_commands.hpp"
#include "support/log_capture.hpp"
#include "support/test_window.hpp"
#include "update_sequence.hpp"
#include "version_check.hpp"

namespace quillon_app {
namespace {

using quillon_ui::UpdateState;
using testing::ScriptedInstrument;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Bytes = vireline::sim::Bytes;

// Runs updates the way the program does: Start raised on the UI thread, the update on its
// own thread, every change reaching the window through posted tasks.
class UpdateSequenceTest : public ::testing::Test {
 protected:
  UpdateSequenceTest() : window(vireline::testing::make_window()), in_place(instrument) {
    window->set_from_version("1.6");
    const auto weak = window->weak();
    window->start().set_handler([weak] { on_start(weak, run_update); });
  }

  // Presses Start and lets the UI thread run until the update has ended in the window.
  void run_to_end() { vireline::testing::press_start_and_wait(*window); }

  // The records of the update thread's end: after a failure it is the fatal-error record.
  std::vector<std::string> wait_for_fatal_record() {
    for (std::size_t count = log.lines().size() + 1;; ++count) {
      const auto lines = log.wait_for_lines(count);
      if (lines.size() < count || lines.back().starts_with("ERROR [fatal_error_hook]")) return lines;
    }
  }

  std::vector<Bytes> sent_midi() const { return instrument.midi.sent(); }

  ScriptedInstrument instrument;
  std::shared_ptr<quillon_ui::MainWindow> window;
  testing::InstrumentInPlace in_place;
  vireline::testing::LogCapture log{spdlog::level::debug};
};

TEST_F(UpdateSequenceTest, AFullUpdateRunsTheFourStepsToDone) {
  device_usb_hash().store(0);
  run_to_end();
  EXPECT_EQ(window->state(), UpdateState::done);
  EXPECT_EQ(window->step(), 4);
  EXPECT_EQ(window->step_count(), 4);

  std::ifstream copied(instrument.uf2_file(), std::ios::binary);
  const Bytes uf2((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::ranges::equal(uf2, USB_FIRMWARE_UF2)) << "the boot drive holds the carried UF2 image";
  EXPECT_EQ(instrument.voice_sessions(), 2);
  EXPECT_THAT(sent_midi(), ElementsAre(vireline::sim::command_bytes(tavok_core::MidiCommand::BootUsbMassStorage),
                                       vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoiceBootloader),
                                       vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoice),
                                       vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoiceBootloader),
                                       vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoice),
                                       vireline::sim::command_bytes(tavok_core::MidiCommand::RestoreUsbMidi)));
  EXPECT_THAT(log.lines_of("quillon_app"),
              ElementsAre("DEBUG [quillon_app] Updating USB firmware", "DEBUG [quillon_app] Setting stage to Some(1)/4",
                          "DEBUG [quillon_app] Setting status to Connecting...",
                          "DEBUG [quillon_app] Setting status to Programming...",
                          "DEBUG [quillon_app] Setting stage to Some(2)/4",
                          "DEBUG [quillon_app] Setting status to Connecting...",
                          "DEBUG [quillon_app] Uploading voice update firmware",
                          "DEBUG [quillon_app] Setting status to Connecting...",
                          "DEBUG [quillon_app] Setting status to Erasing...",
                          "DEBUG [quillon_app] Setting status to Programming...",
                          "DEBUG [quillon_app] Updating UI firmware", "DEBUG [quillon_app] Setting stage to Some(3)/4",
                          "DEBUG [quillon_app] Setting status to Connecting...",
                          "DEBUG [quillon_app] Setting status to Erasing...",
                          "DEBUG [quillon_app] Setting status to Programming...",  // the firmware segment
                          "DEBUG [quillon_app] Setting status to Programming...",  // the data segment
                          "DEBUG [quillon_app] Updating voice firmware", "DEBUG [quillon_app] Setting stage to Some(4)/4",
                          "DEBUG [quillon_app] Setting status to Connecting...",
                          "DEBUG [quillon_app] Setting status to Erasing...",
                          "DEBUG [quillon_app] Setting status to Programming...",
                          "DEBUG [quillon_app] Restoring USB MIDI"));
}

TEST_F(UpdateSequenceTest, TheUsbStepIsSkippedWhenTheInstrumentRunsTheCarriedUsbFirmware) {
  device_usb_hash().store(UPDATER_HASH);
  run_to_end();
  EXPECT_EQ(window->state(), UpdateState::done);
  EXPECT_FALSE(std::filesystem::exists(instrument.uf2_file()));
  EXPECT_THAT(sent_midi(), Not(Contains(vireline::sim::command_bytes(tavok_core::MidiCommand::BootUsbMassStorage))));
  const auto app = log.lines_of("quillon_app");
  ASSERT_GE(app.size(), 4u);
  EXPECT_THAT(std::vector(app.begin(), app.begin() + 4),
              ElementsAre("DEBUG [quillon_app] Updating USB firmware", "DEBUG [quillon_app] Setting stage to Some(1)/4",
                          "DEBUG [quillon_app] USB firmware already updated, skipping",
                          "DEBUG [quillon_app] Setting stage to Some(2)/4"));
  EXPECT_THAT(log.lines_of("tavok_core::firmware_update"), Not(Contains(HasSubstr("Checking drive"))));
}

// One row of what each failure leaves behind.
struct FailureCase {
  const char* name;
  std::function<void(ScriptedInstrument&)> arrange;
  std::string error_record;
  bool restore_sent;
  std::string fatal_message;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class UpdateFailureTest : public UpdateSequenceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailureTest, ReportsLogsAndEndsOnlyTheUpdateThread) {
  const auto& row = GetParam();
  device_usb_hash().store(UPDATER_HASH);
  row.arrange(instrument);
  run_to_end();
  const auto lines = wait_for_fatal_record();

  EXPECT_EQ(window->state(), UpdateState::error) << "Exit works again in the error view";
  EXPECT_EQ(window->error_message(), CONNECTION_ERROR_TEXT);
  // The engine's own error records (a port not found, say) come with the attempts; the
  // sequence adds exactly two.
  const auto errors = [&] {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.starts_with("ERROR [quillon_app]") || line.starts_with("ERROR [fatal_error_hook]")) found.push_back(line);
    }
    return found;
  }();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "ERROR [quillon_app] " + row.error_record);
  EXPECT_THAT(errors[1], StartsWith("ERROR [fatal_error_hook] thread '<unnamed>' failed: " + row.fatal_message + ", at "));
  const auto sent = sent_midi();
  EXPECT_EQ(!sent.empty() && sent.back() == vireline::sim::command_bytes(tavok_core::MidiCommand::RestoreUsbMidi), row.restore_sent);
  EXPECT_FALSE(instrument.midi.input_open()) << "the thread released its MIDI connection as it ended";
}

const FailureCase failure_cases[] = {
    {"usb_update",
     [](ScriptedInstrument& instrument) {
       device_usb_hash().store(0);
       // The boot drive never appears.
       instrument.midi.on_send([](const Bytes&) {});
     },
     "ConnectionError", false, "Failed to update USB: ConnectionError"},
    {"midi_connection", [](ScriptedInstrument& instrument) { instrument.midi.set_ports({}, {}); }, "DeviceNotFoundError",
     false, "Failed to open MIDI connection: DeviceNotFoundError"},
    {"serial_connection", [](ScriptedInstrument& instrument) { instrument.serial.set_ports({}); }, "ConnectionError",
     false, "Failed to open serial connection: ConnectionError"},
    {"voice_update_image", [](ScriptedInstrument& instrument) { instrument.refuse_voice_session(1); }, "ConnectionError",
     true, "Failed to update voice: ConnectionError"},
    {"ui_update",
     [](ScriptedInstrument& instrument) {
       // The UI processor never answers: every wait for it ends in a time-out.
       instrument.serial.answer_writes([&instrument](std::size_t) -> std::vector<vireline::sim::Incoming> {
         if (instrument.voice_sessions() == 1 && instrument.midi.sent().back() != vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoice)) {
           return {vireline::sim::Incoming::of(ScriptedInstrument::BOOTLOADER_ACK)};
         }
         return {};
       });
     },
     "Timeout", true, "Failed to update UI: Timeout"},
    {"voice_firmware", [](ScriptedInstrument& instrument) { instrument.refuse_voice_session(2); }, "ConnectionError", true,
     "Failed to update voice: ConnectionError"},
};

INSTANTIATE_TEST_SUITE_P(EachFailure, UpdateFailureTest, ::testing::ValuesIn(failure_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UpdateSequenceTest, WithoutMidiPortsTheConnectionIsTriedTwentyOneTimes) {
  device_usb_hash().store(UPDATER_HASH);
  instrument.midi.set_ports({}, {});
  run_to_end();
  wait_for_fatal_record();
  const auto app = log.lines_of("quillon_app");
  EXPECT_EQ(std::ranges::count(app, std::string("DEBUG [quillon_app] Error opening MIDI connection: DeviceNotFoundError")), 20);
  EXPECT_TRUE(sent_midi().empty());
}

TEST_F(UpdateSequenceTest, ASerialFailureBeforeMidiOpensIsTheFirstSerialRecord) {
  device_usb_hash().store(UPDATER_HASH);
  instrument.midi.set_ports({}, {});
  instrument.serial.set_ports({});
  // The instrument's ports come up while the MIDI connection is being retried.
  std::thread arrival([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    instrument.serial.set_ports(vireline::sim::FakeSerialService::instrument_ports());
    instrument.midi.set_ports({{"Vireline 6"}}, {{"Vireline 6"}});
  });
  run_to_end();
  arrival.join();
  EXPECT_EQ(window->state(), UpdateState::done);
  const auto app = log.lines_of("quillon_app");
  const auto first_serial = std::ranges::find_if(app, [](const std::string& line) { return line.find("serial") != std::string::npos; });
  ASSERT_NE(first_serial, app.end());
  EXPECT_EQ(*first_serial, "DEBUG [quillon_app] Error opening serial connection: ConnectionError");
  EXPECT_EQ(std::ranges::count_if(app, [](const std::string& line) { return line.find("Error opening serial") != std::string::npos; }), 1);
}

TEST_F(UpdateSequenceTest, StartFromTheErrorViewBeginsAgainAtStepOneWithFreshConnections) {
  device_usb_hash().store(UPDATER_HASH);
  instrument.refuse_voice_session(1);
  run_to_end();
  wait_for_fatal_record();
  ASSERT_EQ(window->state(), UpdateState::error);

  instrument.refuse_voice_session(0);
  run_to_end();
  EXPECT_EQ(window->state(), UpdateState::done);
  EXPECT_EQ(std::ranges::count(log.lines_of("quillon_app"), std::string("DEBUG [quillon_app] Updating USB firmware")), 2);
  EXPECT_EQ(std::ranges::count(instrument.midi.events(), std::string("open input 0 as Vireline 6")), 2);
  EXPECT_EQ(std::ranges::count(instrument.serial.events(), std::string("open COM5")), 2);
}

}  // namespace
}  // namespace quillon_app
