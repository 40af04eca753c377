#pragma once
// The update procedures against the simulated instrument's serial side, through the
// system's own port layer: whole images byte for byte, and what each fault of the line does
// to a procedure, and how the port meets a silent line. The checks are written once for any
// `Instrument`: the simulator in this process (SerialInstrument, on a pseudo-terminal) or one
// that another process serves (windows_testing::RemoteInstrument, on a COM port under Wine).
// Either gives the port the engine opens as device_path() and takes the same commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "platform/midi_service.hpp"
#include "platform/native_serial_port.hpp"
#include "platform/serial_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/listed_serial_service.hpp"
#include "sim/midi_commands.hpp"
#include "sim/recording_reporter.hpp"
#include "sim/serial_faults.hpp"
#include "sim/serial_instrument.hpp"
#include "sim/ui_receiver.hpp"
#include "sim/voice_bootloader.hpp"
#include "tavok_core/build.hpp"
#include "tavok_core/firmware_update.hpp"

namespace vireline::sim {

// The same bytes on every run and every platform.
inline Bytes random_image(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes image(size);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(generator());
  return image;
}

// The instrument's line listed as its USB port, the MIDI commands the engine sends passed
// on to it, and both connections open.
template <typename Instrument>
class InstrumentLine {
 public:
  InstrumentLine() {
    midi_service_.on_send([this](const Bytes& message) { instrument.follow_midi(message); });
  }

  // Opens both connections; call inside ASSERT_NO_FATAL_FAILURE.
  void connect() {
    auto opened_midi = tavok_core::MidiConnection::connect([](std::uint64_t, std::span<const std::uint8_t>) {});
    ASSERT_TRUE(opened_midi.has_value());
    midi.emplace(std::move(*opened_midi));
    auto opened_serial = tavok_core::SerialConnection::connect();
    ASSERT_TRUE(opened_serial.has_value());
    serial.emplace(std::move(*opened_serial));
  }

  std::vector<Bytes> midi_sent() const { return midi_service_.sent(); }

  Instrument instrument;

 private:
  // Declared before the connections, which must close while the services are still there.
  ListedSerialService serial_service_{{ListedSerialService::instrument_at(instrument.device_path())}};
  tavok_core::platform::ScopedService<tavok_core::platform::SerialService> serial_scope_{serial_service_};
  FakeMidiService midi_service_{FakeMidiService::instrument_ports(), FakeMidiService::instrument_ports()};
  tavok_core::platform::ScopedService<tavok_core::platform::MidiService> midi_scope_{midi_service_};

 public:
  RecordingReporter reporter;
  std::optional<tavok_core::MidiConnection> midi;
  std::optional<tavok_core::SerialConnection> serial;
};

inline constexpr auto STEP_TIMEOUT = std::chrono::seconds(10);

template <typename Instrument>
class InstrumentUpdate : public ::testing::Test {};
TYPED_TEST_SUITE_P(InstrumentUpdate);

TYPED_TEST_P(InstrumentUpdate, LoadsTheWholeVoiceFirmware) {
  using tavok_core::MidiCommand;
  InstrumentLine<TypeParam> line;
  ASSERT_NO_FATAL_FAILURE(line.connect());
  const Bytes image = random_image(723'013, 1);

  ASSERT_TRUE(tavok_core::update_voice(image, *line.midi, *line.serial, line.reporter, STEP_TIMEOUT).has_value());

  // Six sectors erased and written from the start; the sectors past them keep their old contents.
  const auto flash = line.instrument.voice_flash();
  Bytes expected(flash.size(), 0x00);
  std::fill_n(expected.begin(), 6 * VoiceBootloader::SECTOR_SIZE, 0xFF);
  std::ranges::copy(image, expected.begin());
  EXPECT_TRUE(flash == expected);

  std::vector<float> progress;
  progress.push_back(0);  // while connecting
  for (int chunk = 0; chunk <= 2824; ++chunk) progress.push_back(static_cast<float>(chunk) / 2824.0f);
  EXPECT_EQ(line.reporter.progress(), progress);
  EXPECT_THAT(line.midi_sent(), ::testing::ElementsAre(command_bytes(MidiCommand::StartVoiceBootloader),
                                                       command_bytes(MidiCommand::StartVoice)));
}

TYPED_TEST_P(InstrumentUpdate, UploadsBothUiSegments) {
  InstrumentLine<TypeParam> line;
  ASSERT_NO_FATAL_FAILURE(line.connect());
  const Bytes firmware = random_image(863'840, 2);
  const Bytes data = random_image(981'907, 3);
  const auto data_address = static_cast<std::uint32_t>(tavok_core::end_of_flash_offset(data.size(), 0x200000, 0x800));
  const std::vector<tavok_core::FirmwareSegment> segments{{0, firmware}, {data_address, data}};
  line.instrument.listen(Listener::UiReceiver);

  ASSERT_TRUE(tavok_core::update_ui(segments, *line.serial, line.reporter, STEP_TIMEOUT).has_value());

  Bytes expected(UiReceiver::FLASH_SIZE, 0xFF);
  std::ranges::copy(firmware, expected.begin());
  std::ranges::copy(data, expected.begin() + data_address);
  EXPECT_TRUE(line.instrument.ui_flash() == expected);

  std::vector<float> progress{0};
  for (int chunk = 1; chunk <= 7211; ++chunk) progress.push_back(static_cast<float>(chunk) / 7210.0f);
  progress.push_back(1);
  EXPECT_EQ(line.reporter.progress(), progress);
}

REGISTER_TYPED_TEST_SUITE_P(InstrumentUpdate, LoadsTheWholeVoiceFirmware, UploadsBothUiSegments);

// The port the system's layer opens on the instrument's line, on its own.
template <typename Instrument>
class InstrumentPort : public ::testing::Test {};
TYPED_TEST_SUITE_P(InstrumentPort);

// A second of silence is a time-out, not an empty read: the clearing of the line and every
// wait for an answer stop at the first time-out.
TYPED_TEST_P(InstrumentPort, ASilentSecondFailsAReadWithATimeOut) {
  TypeParam instrument;  // with nobody listening, nothing comes back
  auto port = tavok_core::platform::open_native_serial_port(instrument.device_path());
  ASSERT_TRUE(port.has_value()) << debug_text(port.error());
  std::array<std::uint8_t, 16> buffer{};
  const auto read = (*port)->read(buffer);
  ASSERT_FALSE(read.has_value()) << *read << " bytes read";
  EXPECT_EQ(read.error().kind, tavok_core::IoErrorKind::TimedOut) << debug_text(read.error());
}

REGISTER_TYPED_TEST_SUITE_P(InstrumentPort, ASilentSecondFailsAReadWithATimeOut);

enum class Procedure : std::uint8_t { Voice, Ui };

struct FaultCase {
  const char* name;
  Procedure procedure;
  std::vector<Fault> faults;
  // The line goes down when the byte after this many more arrives, inside whatever the
  // host is writing then.
  std::optional<std::uint64_t> drop_after;
  // The cable is pulled at this progress report, between two chunks; the first report is
  // the 0 of "Connecting...".
  std::optional<std::size_t> pull_cable_at;
  std::chrono::milliseconds timeout;
  // Nothing for success.
  std::optional<tavok_core::DeviceError::Kind> error;
};

inline void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Reports on to the line's reporter and pulls the instrument's cable at the `nth` progress
// report.
template <typename Instrument>
class CablePullingReporter final : public tavok_core::ProgressReporter {
 public:
  CablePullingReporter(InstrumentLine<Instrument>& line, std::size_t nth) : line_(line), nth_(nth) {}

  void set_status(std::string status) override { line_.reporter.set_status(std::move(status)); }
  void set_indeterminate(bool indeterminate) override { line_.reporter.set_indeterminate(indeterminate); }
  void set_progress(float fraction) override {
    line_.reporter.set_progress(fraction);
    if (++reports_ == nth_) line_.instrument.drop_line();
  }

 private:
  InstrumentLine<Instrument>& line_;
  std::size_t nth_;
  std::size_t reports_ = 0;
};

// Small images: a few chunks are enough to reach every phase.
inline const Bytes FAULT_CASE_VOICE_IMAGE = random_image(5 * 256 + 17, 4);
inline const Bytes FAULT_CASE_UI_IMAGE = random_image(3 * 256 + 5, 5);
inline constexpr std::uint32_t FAULT_CASE_UI_ADDRESS = 0x1000;

// Runs the case's procedure against an instrument with the case's faults and checks how it
// ended: the flash on success; otherwise the error, nothing written after the fault, and no
// more than the first command over MIDI.
template <typename Instrument>
void expect_fault_case_outcome(const FaultCase& c) {
  using tavok_core::MidiCommand;
  InstrumentLine<Instrument> line;
  ASSERT_NO_FATAL_FAILURE(line.connect());
  for (const auto& fault : c.faults) line.instrument.arm(fault);
  if (c.drop_after) line.instrument.drop_line_after(*c.drop_after);
  std::optional<CablePullingReporter<Instrument>> cable_puller;
  if (c.pull_cable_at) cable_puller.emplace(line, *c.pull_cable_at);
  tavok_core::ProgressReporter& reporter =
      cable_puller ? static_cast<tavok_core::ProgressReporter&>(*cable_puller) : line.reporter;

  const auto started = std::chrono::steady_clock::now();
  tavok_core::DeviceResult<void> result;
  if (c.procedure == Procedure::Voice) {
    result = tavok_core::update_voice(FAULT_CASE_VOICE_IMAGE, *line.midi, *line.serial, reporter, c.timeout);
  } else {
    line.instrument.listen(Listener::UiReceiver);
    const std::vector<tavok_core::FirmwareSegment> segments{{FAULT_CASE_UI_ADDRESS, FAULT_CASE_UI_IMAGE}};
    result = tavok_core::update_ui(segments, *line.serial, reporter, c.timeout);
  }
  const auto took = std::chrono::steady_clock::now() - started;

  if (!c.error) {
    ASSERT_TRUE(result.has_value()) << debug_text(result.error());
    const auto flash = c.procedure == Procedure::Voice ? line.instrument.voice_flash() : line.instrument.ui_flash();
    const auto& image = c.procedure == Procedure::Voice ? FAULT_CASE_VOICE_IMAGE : FAULT_CASE_UI_IMAGE;
    EXPECT_TRUE(std::equal(image.begin(), image.end(),
                           flash.begin() + (c.procedure == Procedure::Voice ? 0 : FAULT_CASE_UI_ADDRESS)));
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), *c.error) << debug_text(result.error());
  if (c.error == tavok_core::DeviceError::Kind::IoError) {
    EXPECT_TRUE(line.instrument.line_dropped());
  } else {
    EXPECT_EQ(line.instrument.received_since_fault(), 0U) << "written after the fault";
  }
  if (c.pull_cable_at) {
    EXPECT_EQ(line.reporter.progress().size(), *c.pull_cable_at) << "carried on after the cable was pulled";
  }
  // A silent line is given up on only once the wait has run its course.
  if (c.error == tavok_core::DeviceError::Kind::Timeout) {
    EXPECT_GE(took, c.timeout);
  }
  if (c.procedure == Procedure::Voice) {
    EXPECT_THAT(line.midi_sent(), ::testing::ElementsAre(command_bytes(MidiCommand::StartVoiceBootloader)));
  }
}

}  // namespace vireline::sim
