// The update procedures against the simulated instrument on a real pseudo-terminal, through
// the engine's own port layer: whole images byte for byte, and every fault the line can show.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/midi_service.hpp"
#include "platform/serial_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/listed_serial_service.hpp"
#include "sim/midi_commands.hpp"
#include "sim/recording_reporter.hpp"
#include "sim/serial_instrument.hpp"
#include "tavok_core/build.hpp"
#include "tavok_core/firmware_update.hpp"

namespace tavok_core {
namespace {

using namespace std::chrono_literals;
using platform::ScopedService;
using vireline::sim::Bytes;
using vireline::sim::Fault;
using vireline::sim::FakeMidiService;
using vireline::sim::Listener;
using vireline::sim::Phase;
using vireline::sim::SerialInstrument;

constexpr std::size_t VOICE_FIRMWARE_SIZE = 723'013;
constexpr std::size_t UI_FIRMWARE_SIZE = 863'840;
constexpr std::size_t UI_DATA_SIZE = 981'907;
constexpr auto STEP_TIMEOUT = 10s;

// The same bytes on every run and every platform.
Bytes random_image(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes image(size);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(generator());
  return image;
}

// The instrument on a pseudo-terminal, listed as the instrument's USB port, switched by the
// MIDI commands the engine sends, with both links open.
class InstrumentLine {
 public:
  InstrumentLine() {
    midi_service_.on_send([this](const Bytes& message) { instrument.follow_midi(message); });
  }

  void connect() {
    auto opened_midi = MidiConnection::connect([](std::uint64_t, std::span<const std::uint8_t>) {});
    ASSERT_TRUE(opened_midi.has_value());
    midi.emplace(std::move(*opened_midi));
    auto opened_serial = SerialConnection::connect();
    ASSERT_TRUE(opened_serial.has_value());
    serial.emplace(std::move(*opened_serial));
  }

  std::vector<Bytes> midi_sent() const { return midi_service_.sent(); }

  SerialInstrument instrument;

 private:
  // Declared before the connections, which must close while the services are still there.
  vireline::sim::ListedSerialService serial_service_{{vireline::sim::ListedSerialService::instrument_at(
      instrument.device_path())}};
  ScopedService<platform::SerialService> serial_scope_{serial_service_};
  FakeMidiService midi_service_{FakeMidiService::instrument_ports(), FakeMidiService::instrument_ports()};
  ScopedService<platform::MidiService> midi_scope_{midi_service_};

 public:
  vireline::sim::RecordingReporter reporter;
  std::optional<MidiConnection> midi;
  std::optional<SerialConnection> serial;
};

TEST(InstrumentUpdate, LoadsTheWholeVoiceFirmware) {
  InstrumentLine line;
  ASSERT_NO_FATAL_FAILURE(line.connect());
  const Bytes image = random_image(VOICE_FIRMWARE_SIZE, 1);

  ASSERT_TRUE(update_voice(image, *line.midi, *line.serial, line.reporter, STEP_TIMEOUT).has_value());

  // Six sectors erased and written from the start; the sectors past them keep their old contents.
  const auto flash = line.instrument.voice_flash();
  Bytes expected(flash.size(), 0x00);
  std::fill_n(expected.begin(), 6 * vireline::sim::VoiceBootloader::SECTOR_SIZE, 0xFF);
  std::ranges::copy(image, expected.begin());
  EXPECT_TRUE(flash == expected);

  std::vector<float> progress;
  progress.push_back(0);  // while connecting
  for (int chunk = 0; chunk <= 2824; ++chunk) progress.push_back(static_cast<float>(chunk) / 2824.0f);
  EXPECT_EQ(line.reporter.progress(), progress);
  EXPECT_THAT(line.midi_sent(),
              ::testing::ElementsAre(vireline::sim::command_bytes(MidiCommand::StartVoiceBootloader), vireline::sim::command_bytes(MidiCommand::StartVoice)));
}

TEST(InstrumentUpdate, UploadsBothUiSegments) {
  InstrumentLine line;
  ASSERT_NO_FATAL_FAILURE(line.connect());
  const Bytes firmware = random_image(UI_FIRMWARE_SIZE, 2);
  const Bytes data = random_image(UI_DATA_SIZE, 3);
  const auto data_address = static_cast<std::uint32_t>(end_of_flash_offset(UI_DATA_SIZE, 0x200000, 0x800));
  const std::vector<FirmwareSegment> segments{{0, firmware}, {data_address, data}};
  line.instrument.listen(Listener::UiReceiver);

  ASSERT_TRUE(update_ui(segments, *line.serial, line.reporter, STEP_TIMEOUT).has_value());

  Bytes expected(vireline::sim::UiReceiver::FLASH_SIZE, 0xFF);
  std::ranges::copy(firmware, expected.begin());
  std::ranges::copy(data, expected.begin() + data_address);
  EXPECT_TRUE(line.instrument.ui_flash() == expected);

  std::vector<float> progress{0};
  for (int chunk = 1; chunk <= 7211; ++chunk) progress.push_back(static_cast<float>(chunk) / 7210.0f);
  progress.push_back(1);
  EXPECT_EQ(line.reporter.progress(), progress);
}

enum class Procedure : std::uint8_t { Voice, Ui };

struct FaultCase {
  const char* name;
  Procedure procedure;
  std::vector<Fault> faults;
  std::optional<std::uint64_t> drop_after;
  std::chrono::milliseconds timeout;
  // Nothing for success.
  std::optional<DeviceError::Kind> error;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class InstrumentFaults : public ::testing::TestWithParam<FaultCase> {};

// Small images: a few chunks are enough to reach every phase.
const Bytes VOICE_IMAGE = random_image(5 * 256 + 17, 4);
const Bytes UI_IMAGE = random_image(3 * 256 + 5, 5);
const Bytes NOISE{0x00, 0x7F, 0xFF, 0x30};

TEST_P(InstrumentFaults, EndTheProcedureAsTheyShould) {
  const FaultCase& c = GetParam();
  InstrumentLine line;
  ASSERT_NO_FATAL_FAILURE(line.connect());
  for (const auto& fault : c.faults) line.instrument.arm(fault);
  if (c.drop_after) line.instrument.drop_line_after(*c.drop_after);

  DeviceResult<void> result;
  if (c.procedure == Procedure::Voice) {
    result = update_voice(VOICE_IMAGE, *line.midi, *line.serial, line.reporter, c.timeout);
  } else {
    line.instrument.listen(Listener::UiReceiver);
    const std::vector<FirmwareSegment> segments{{0x1000, UI_IMAGE}};
    result = update_ui(segments, *line.serial, line.reporter, c.timeout);
  }

  if (!c.error) {
    ASSERT_TRUE(result.has_value()) << debug_text(result.error());
    const auto flash = c.procedure == Procedure::Voice ? line.instrument.voice_flash() : line.instrument.ui_flash();
    const auto& image = c.procedure == Procedure::Voice ? VOICE_IMAGE : UI_IMAGE;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + (c.procedure == Procedure::Voice ? 0 : 0x1000)));
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), *c.error) << debug_text(result.error());
  if (c.error == DeviceError::Kind::IoError) {
    EXPECT_TRUE(line.instrument.line_dropped());
  } else {
    EXPECT_EQ(line.instrument.received_since_fault(), 0U) << "written after the fault";
  }
  if (c.procedure == Procedure::Voice) {
    EXPECT_THAT(line.midi_sent(), ::testing::ElementsAre(vireline::sim::command_bytes(MidiCommand::StartVoiceBootloader)));
  }
}

using Kind = DeviceError::Kind;

INSTANTIATE_TEST_SUITE_P(
    AllFaults, InstrumentFaults,
    ::testing::Values(
        FaultCase{"RefusedSynchronisation", Procedure::Voice, {Fault::refuse(Phase::Sync)}, {}, 1s, Kind::ConnectionError},
        FaultCase{"RefusedEraseCommand", Procedure::Voice, {Fault::refuse(Phase::EraseCommand)}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"RefusedErase", Procedure::Voice, {Fault::refuse(Phase::Erase)}, {}, 1s, Kind::ConnectionError},
        FaultCase{"RefusedThirdWriteCommand", Procedure::Voice, {Fault::refuse(Phase::WriteCommand, 3)}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"RefusedSecondAddress", Procedure::Voice, {Fault::refuse(Phase::WriteAddress, 2)}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"RefusedLastData", Procedure::Voice, {Fault::refuse(Phase::WriteData, 6)}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"SilentBootloader", Procedure::Voice, {Fault::silence(Phase::Sync)}, {}, 300ms, Kind::Timeout},
        FaultCase{"SilenceAtAnAddress", Procedure::Voice, {Fault::silence(Phase::WriteAddress, 4)}, {}, 300ms,
                  Kind::Timeout},
        FaultCase{"SilenceAtUiChunk", Procedure::Ui, {Fault::silence(Phase::UiChunk, 2)}, {}, 300ms, Kind::Timeout},
        FaultCase{"SilentUiReceiver", Procedure::Ui, {Fault::silence(Phase::UiReady)}, {}, 300ms, Kind::Timeout},
        // Inside the data of the second chunk: sync 1, erase 2 + 2 + 4 + 1, one chunk 2 + 5 + 258.
        FaultCase{"DroppedDuringVoiceData", Procedure::Voice, {}, 1 + 9 + 265 + 7 + 100, 1s, Kind::IoError},
        // Inside the second chunk: count 4, header 8, one chunk 256.
        FaultCase{"DroppedDuringUiData", Procedure::Ui, {}, 4 + 8 + 256 + 100, 1s, Kind::IoError},
        FaultCase{"NoiseBeforeEveryKindOfVoiceAnswer",
                  Procedure::Voice,
                  {Fault::noisy(Phase::Sync, 1, NOISE), Fault::noisy(Phase::EraseCommand, 1, NOISE),
                   Fault::noisy(Phase::Erase, 1, NOISE), Fault::noisy(Phase::WriteCommand, 2, NOISE),
                   Fault::noisy(Phase::WriteAddress, 3, NOISE), Fault::noisy(Phase::WriteData, 4, NOISE)},
                  {},
                  1s,
                  {}},
        FaultCase{"NoiseBeforeEveryKindOfUiAnswer",
                  Procedure::Ui,
                  {Fault::noisy(Phase::UiReady, 1, NOISE), Fault::noisy(Phase::UiHeader, 1, NOISE),
                   Fault::noisy(Phase::UiChunk, 3, NOISE)},
                  {},
                  1s,
                  {}},
        // The erase is waited for far longer than any other answer.
        FaultCase{"SlowErase", Procedure::Voice, {Fault::slow(Phase::Erase, 1, 3s)}, {}, 500ms, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tavok_core
