#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>

#include "quillon_app/firmware_images.hpp"
#include "scripted_instrument.hpp"
#include "sim/midi_commands.hpp"
#include "support/log_capture.hpp"
#include "support/test_window.hpp"
#include "tavok_core/build.hpp"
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
using vireline::sim::Incoming;

// What the error view says after any failure, as the user reads it.
constexpr std::string_view WHAT_THE_USER_READS =
    "Error connecting to Vireline 6.\n"
    "Please ensure it is connected\n"
    "to the computer with a USB cable.\n"
    "\n"
    "Turn the synth off and on again,\n"
    "detach the USB cable and attach it again\n"
    "then try running the update again.";
static_assert(WHAT_THE_USER_READS.size() == 205);

// The ERROR records that the sequence and the fatal-error hook wrote; the engine's own error
// records (a port not found, say) are left out.
std::vector<std::string> sequence_errors(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.starts_with("ERROR [quillon_app]") || line.starts_with("ERROR [fatal_error_hook]")) found.push_back(line);
  }
  return found;
}

// The text of the source line that a fatal-error record names ("..., at <file>:<line>", the
// file relative to the project's folder).
std::string source_line_named_by(const std::string& record) {
  const std::string first_line = record.substr(0, record.find('\n'));
  const auto at = first_line.rfind(", at ");
  const auto colon = first_line.rfind(':');
  if (at == std::string::npos || colon == std::string::npos || colon < at) return {};
  std::ifstream source(std::filesystem::path(PROJECT_SOURCE_DIR) / first_line.substr(at + 5, colon - at - 5));
  const int wanted = std::stoi(first_line.substr(colon + 1));
  std::string text;
  for (int line = 1; std::getline(source, text); ++line) {
    if (line == wanted) return text;
  }
  return {};
}

// The boot loader answers the voice update image; every serial write after it, the UI
// upload's, meets `ui_answer` instead.
void answer_ui_upload_with(ScriptedInstrument& instrument, std::function<std::vector<Incoming>()> ui_answer) {
  instrument.serial.answer_writes([&instrument, ui_answer](std::size_t) -> std::vector<Incoming> {
    if (instrument.voice_sessions() == 1 &&
        instrument.midi.sent().back() != vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoice)) {
      return {Incoming::of(ScriptedInstrument::BOOTLOADER_ACK)};
    }
    return ui_answer();
  });
}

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

  // Presses Start and waits for the update thread's fatal-error record, then runs the
  // changes the thread posted before it: whatever the window shows now, it shows for good.
  std::vector<std::string> run_until_the_thread_fails() {
    window->start().raise();
    auto lines = wait_for_fatal_record();
    QCoreApplication::sendPostedEvents();
    return lines;
  }

  // The records of the update thread's end: after a failure it is the fatal-error record.
  std::vector<std::string> wait_for_fatal_record() {
    for (std::size_t count = log.lines().size() + 1;; ++count) {
      const auto lines = log.wait_for_lines(count);
      if (lines.size() < count || lines.back().starts_with("ERROR [fatal_error_hook]")) return lines;
    }
  }

  std::vector<Bytes> sent_midi() const { return instrument.midi.sent(); }

  bool restore_sent_last() const {
    const auto sent = sent_midi();
    return !sent.empty() && sent.back() == vireline::sim::command_bytes(tavok_core::MidiCommand::RestoreUsbMidi);
  }

  // What every failure leaves behind, given the sequence's ERROR records: the error view, the
  // report's record with `error`, then the fatal-error record with `fatal_message`;
  // RestoreUsbMidi as the last command or not at all; the MIDI link released.
  void expect_reported_failure(const std::vector<std::string>& errors, const std::string& error,
                               const std::string& fatal_message, bool restore_sent) const {
    EXPECT_EQ(window->state(), UpdateState::error) << "Exit works again in the error view";
    EXPECT_EQ(window->error_message(), WHAT_THE_USER_READS);
    EXPECT_EQ(restore_sent_last(), restore_sent);
    EXPECT_FALSE(instrument.midi.input_open()) << "the thread released its MIDI connection as it ended";
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "ERROR [quillon_app] " + error);
    EXPECT_THAT(errors[1], StartsWith("ERROR [fatal_error_hook] thread '<unnamed>' failed: " + fatal_message + ", at "));
  }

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
  std::string failure;  // what the fatal-error record says failed
  std::string error;    // the error's debug text
  bool restore_sent;
  // For a failure after repeated attempts: the record each unsuccessful round writes before
  // its pause, and how many rounds there are.
  std::string round_record = {};
  std::size_t rounds = 0;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class UpdateFailureTest : public UpdateSequenceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailureTest, ReportsLogsAndEndsOnlyTheUpdateThread) {
  const auto& row = GetParam();
  device_usb_hash().store(UPDATER_HASH);
  row.arrange(instrument);
  run_to_end();
  const auto errors = sequence_errors(wait_for_fatal_record());

  ASSERT_NO_FATAL_FAILURE(expect_reported_failure(errors, row.error, row.failure + ": " + row.error, row.restore_sent));
  EXPECT_THAT(source_line_named_by(errors[1]), HasSubstr('"' + row.failure))
      << "the record names the line where this failure ended the update";

  if (row.rounds > 0) {
    // A second's pause follows every unsuccessful round: between the rounds' records, and
    // after the last one before the report.
    std::vector<std::chrono::steady_clock::time_point> marks;
    for (const auto& line : log.timed_lines()) {
      if (line.text == row.round_record || line.text == errors[0]) marks.push_back(line.written);
    }
    EXPECT_EQ(marks.size(), row.rounds + 1);
    for (std::size_t round = 1; round < marks.size(); ++round) {
      EXPECT_GE(marks[round] - marks[round - 1], std::chrono::seconds(1)) << "after round " << round;
    }
  }
}

const FailureCase failure_cases[] = {
    {"usb_update",
     [](ScriptedInstrument& instrument) {
       device_usb_hash().store(0);
       // The boot drive never appears.
       instrument.midi.on_send([](const Bytes&) {});
     },
     "Failed to update USB", "ConnectionError", false,
     "DEBUG [tavok_core::firmware_update] Trying to copy USB firmware to mass storage", 20},
    {"midi_connection", [](ScriptedInstrument& instrument) { instrument.midi.set_ports({}, {}); },
     "Failed to open MIDI connection", "DeviceNotFoundError", false,
     "DEBUG [quillon_app] Error opening MIDI connection: DeviceNotFoundError", 20},
    {"serial_connection", [](ScriptedInstrument& instrument) { instrument.serial.set_ports({}); },
     "Failed to open serial connection", "ConnectionError", false,
     "DEBUG [quillon_app] Error opening serial connection: ConnectionError", 20},
    {"voice_update_image", [](ScriptedInstrument& instrument) { instrument.refuse_voice_session(1); },
     "Failed to update voice", "ConnectionError", true},
    {"ui_update",
     // The UI processor never answers: every wait for it ends in a time-out.
     [](ScriptedInstrument& instrument) { answer_ui_upload_with(instrument, [] { return std::vector<Incoming>{}; }); },
     "Failed to update UI", "Timeout", true},
    {"voice_firmware", [](ScriptedInstrument& instrument) { instrument.refuse_voice_session(2); },
     "Failed to update voice", "ConnectionError", true},
    // Every processor is updated, but the instrument cannot be told to leave its update mode:
    // the error view asks the user to restart it, and Exit works again.
    {"final_restore", [](ScriptedInstrument& instrument) { instrument.lose_midi_after_update(); },
     "Failed to restore USB MIDI", "SendFailed(\"the port is gone\")", false},
};

INSTANTIATE_TEST_SUITE_P(EachFailure, UpdateFailureTest, ::testing::ValuesIn(failure_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// One row of an exception that a service throws into the update.
struct EscapeCase {
  const char* name;
  std::function<void(ScriptedInstrument&)> arrange;
  std::string error;  // how the records name the exception
  bool restore_sent;
};

void PrintTo(const EscapeCase& row, std::ostream* out) { *out << row.name; }

class UpdateEscapeTest : public UpdateSequenceTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(UpdateEscapeTest, EndsInTheErrorViewLikeAFailedStep) {
  const auto& row = GetParam();
  device_usb_hash().store(UPDATER_HASH);
  row.arrange(instrument);
  expect_reported_failure(sequence_errors(run_until_the_thread_fails()), row.error, row.error, row.restore_sent);
}

const EscapeCase escape_cases[] = {
    {"drive_scan_runs_out_of_memory",
     [](ScriptedInstrument& instrument) {
       device_usb_hash().store(0);
       instrument.drives.on_list([] { throw std::bad_alloc(); });
     },
     "std::bad_alloc (std::bad_alloc)", false},
    {"midi_connection",
     [](ScriptedInstrument& instrument) {
       instrument.midi.while_opening_output([] { throw std::runtime_error("MIDI service broke"); });
     },
     "MIDI service broke (std::runtime_error)", false},
    {"voice_update_image",
     [](ScriptedInstrument& instrument) {
       instrument.serial.answer_writes(
           [](std::size_t) -> std::vector<Incoming> { throw std::runtime_error("serial service broke"); });
     },
     "serial service broke (std::runtime_error)", true},
    {"ui_update",
     [](ScriptedInstrument& instrument) {
       answer_ui_upload_with(instrument, []() -> std::vector<Incoming> { throw std::runtime_error("serial service broke"); });
     },
     "serial service broke (std::runtime_error)", true},
};

INSTANTIATE_TEST_SUITE_P(EachEscape, UpdateEscapeTest, ::testing::ValuesIn(escape_cases),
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

// The build stops when the UI firmware would run into the data; it must check the address
// the update really writes the data to.
TEST(UiFlashLayout, TheBuildChecksTheAddressTheUpdateWritesTheDataTo) {
  EXPECT_EQ(UI_DATA_ADDRESS, tavok_core::end_of_flash_offset(UI_DATA.size(), UI_FLASH_SIZE, UI_DATA_ALIGNMENT));
}

}  // namespace
}  // namespace quillon_app
