/*
 * Drives the UI receiver through a simulated instrument from the host's end of the line. Uploads
 * of several shapes must land in the flash byte for byte. The receiver must fall silent once an
 * upload is over, and on a segment past its flash. MIDI commands decide whether the UI receiver or
 * the voice boot loader answers the line.
 */
#include <gtest/gtest.h>

#include "sim/midi_commands.hpp"
#include "sim/serial_instrument.hpp"
#include "sim/serial_test_host.hpp"
#include "tavok_core/midi_connection.hpp"

namespace vireline::sim {
namespace {

using namespace testing;

// The UI receiver's acknowledgement, the character 1.
constexpr std::uint8_t ONE = '1';

struct Segment {
  std::uint32_t address;
  Bytes data;
};

struct UploadCase {
  const char* description;
  std::vector<Segment> segments;
  std::size_t acknowledgements;  // after the ready "1"
};

// Sends an upload the way the host does, waiting for each "1".
void upload(RawLine& host, const std::vector<Segment>& segments) {
  // Each header goes out whole, and its 1 is awaited before any data. Chunks of at most 256 bytes,
  // the receiver's chunk size, are each awaited in turn: 257 bytes go as 256 and then 1, and an
  // empty segment sends only its header.
  ASSERT_TRUE(host.send(little_endian(static_cast<std::uint32_t>(segments.size()))));
  for (const auto& segment : segments) {
    ASSERT_TRUE(host.send(little_endian(segment.address) + little_endian(static_cast<std::uint32_t>(segment.data.size()))));
    ASSERT_EQ(host.receive(1), Bytes{ONE});
    for (std::size_t at = 0; at < segment.data.size(); at += 256) {
      const auto end = std::min(segment.data.size(), at + 256);
      ASSERT_TRUE(host.send(Bytes(segment.data.begin() + static_cast<std::ptrdiff_t>(at),
                                  segment.data.begin() + static_cast<std::ptrdiff_t>(end))));
      ASSERT_EQ(host.receive(1), Bytes{ONE});
    }
  }
}

TEST(UiReceiver, KeepsEverySegmentAtItsAddress) {
  const std::vector<UploadCase> cases{
      {"no segments", {}, 0},
      {"one chunk", {{0, pattern(256, 1)}}, 2},
      {"a chunk and a byte", {{0x1000, pattern(257, 2)}}, 3},
      {"an empty segment between two", {{0x10, pattern(100, 3)}, {0x400, {}}, {0x1FFF00, pattern(256, 4)}}, 5},
      {"the whole flash", {{0, pattern(UiReceiver::FLASH_SIZE, 5)}}, 1 + UiReceiver::FLASH_SIZE / 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    SerialInstrument instrument;
    RawLine host(instrument.device_path());
    instrument.listen(Listener::UiReceiver);
    ASSERT_EQ(host.receive(1), Bytes{ONE});
    upload(host, c.segments);
    // Every byte sent should have been taken: four for the count, eight per header, then the data.
    // The case with an empty segment between two gives 4 + 24 + 356 = 384.
    EXPECT_EQ(instrument.received(), 4 + 8 * c.segments.size() + [&] {
      std::size_t total = 0;
      for (const auto& segment : c.segments) total += segment.data.size();
      return total;
    }());

    // Wherever no segment wrote, the flash should still read 0xFF.
    Bytes expected(UiReceiver::FLASH_SIZE, 0xFF);
    for (const auto& segment : c.segments) std::ranges::copy(segment.data, expected.begin() + segment.address);
    EXPECT_TRUE(instrument.ui_flash() == expected);
    // Once the upload is over, nothing more is answered.
    ASSERT_TRUE(host.send(little_endian(1) + little_endian(0) + little_endian(0)));
    instrument.settle();
    EXPECT_EQ(host.waiting(), 0U);
  }
}

TEST(UiReceiver, FallsSilentOnASegmentPastItsFlash) {
  SerialInstrument instrument;
  RawLine host(instrument.device_path());
  instrument.listen(Listener::UiReceiver);
  ASSERT_EQ(host.receive(1), Bytes{ONE});
  // The segment starts at 0x1FFF00 and is 0x101 bytes long, so it ends at 0x200001, one byte past
  // the 2 MiB flash; even its header goes unanswered.
  ASSERT_TRUE(host.send(little_endian(1) + little_endian(0x1FFF00) + little_endian(0x101)));
  instrument.settle();
  EXPECT_EQ(host.waiting(), 0U);
}

TEST(SerialInstrument, HandsTheLineOverAsTheMidiCommandsSay) {
  SerialInstrument instrument;
  RawLine host(instrument.device_path());

  // Nobody listens before the first command.
  ASSERT_TRUE(host.send({0x7F}));
  instrument.settle();
  EXPECT_EQ(host.waiting(), 0U);

  // StartVoiceBootloader hands the line to the boot loader, which acknowledges synchronisation
  // with 0x79.
  instrument.follow_midi(vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoiceBootloader));
  ASSERT_TRUE(host.send({0x7F}));
  EXPECT_EQ(host.receive(1), Bytes{0x79});

  // StartVoice hands the line to the UI receiver, which sends its ready 1 without being asked.
  instrument.follow_midi(vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoice));
  EXPECT_EQ(host.receive(1), Bytes{ONE});

  for (const auto command : {tavok_core::MidiCommand::BootUsbMassStorage, tavok_core::MidiCommand::RestoreUsbMidi,
                             tavok_core::MidiCommand::RequestVersion}) {
    // None of these commands, nor the raw message after them, changes who listens.
    instrument.follow_midi(vireline::sim::command_bytes(command));
  }
  instrument.follow_midi({0xF0, 0x00, 0x21, 0x5C, 0x7E, 0x03, 0x01});
  // Still the UI receiver: the boot loader would acknowledge this.
  ASSERT_TRUE(host.send({0x7F}));
  instrument.settle();
  EXPECT_EQ(host.waiting(), 0U);

  // The boot loader can still be brought back after the UI receiver has had the line.
  instrument.follow_midi(vireline::sim::command_bytes(tavok_core::MidiCommand::StartVoiceBootloader));
  ASSERT_TRUE(host.send({0x7F}));
  EXPECT_EQ(host.receive(1), Bytes{0x79});
}

}  // namespace
}  // namespace vireline::sim
