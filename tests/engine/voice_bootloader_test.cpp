/*
 * Tests update_voice, which starts the voice's boot loader with a MIDI command, talks to it over
 * the serial line in bursts of writes (synchronise, erase, then command, address and data per
 * chunk), and starts the voice again over MIDI. Each test builds a FakeInstrument, whose fake
 * serial service answers each burst with scripted replies, ACK unless told otherwise, and whose
 * fake MIDI service and reporter record what went out. The tests check the exact bytes written,
 * the MIDI messages, the progress and status reports and the log lines. They also check where each
 * fault stops the procedure and which error it gives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "serial_test_fixture.hpp"
#include "support/log_capture.hpp"
#include "tavok_core/firmware_update.hpp"

namespace tavok_core {
namespace {

using vireline::sim::Bytes;
using vireline::sim::FakeMidiService;
using vireline::sim::FakeSerialService;
using vireline::sim::Incoming;
using vireline::sim::WriteOutcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using std::chrono::milliseconds;
using testing::FakeInstrument;
using testing::step_timeout;

// The byte the fake line answers a burst with when the boot loader accepts it; every successful
// run here relies on it.
constexpr std::uint8_t ACK = 0x79;
// Answering any burst with this byte makes update_voice fail with connection_error, as the fault
// cases show.
constexpr std::uint8_t NACK = 0x1F;

// Copies the command's bytes into a Bytes vector, so it compares equal with what the fake MIDI
// service recorded as sent.
Bytes message(MidiCommand command) {
  const auto& bytes = command_message(command);
  return Bytes(bytes.begin(), bytes.end());
}

// The boot loader's replies come after bursts of writes: 0 the synchronisation, 1 the erase
// command, 2 the erase list, then per chunk j: 3 + 3j its command, 4 + 3j its address,
// 5 + 3j its data.
constexpr std::size_t SYNC_BURST = 0;
constexpr std::size_t ERASE_COMMAND_BURST = 1;
constexpr std::size_t ERASE_LIST_BURST = 2;
// Example: chunk 1's command burst is 6, its address burst 7 and its data burst 8.
constexpr std::size_t chunk_command_burst(std::size_t chunk) { return 3 + 3 * chunk; }
constexpr std::size_t chunk_address_burst(std::size_t chunk) { return 4 + 3 * chunk; }
constexpr std::size_t chunk_data_burst(std::size_t chunk) { return 5 + 3 * chunk; }

// Worked example of the field checksums: the address checksum 0x08 is the XOR of 0x08, 0x00, 0x00,
// 0x00. The length byte 0x03 is the byte count minus one. The data checksum 0x07 is 0x03 ^ 0x01 ^
// 0x02 ^ 0x03 ^ 0x04.
TEST(VoiceUpdate, FourByteImageGoesOutFieldByFieldWithItsReportsAndRecords) {
  FakeInstrument link;
  link.answer_every_burst_with(ACK);
  vireline::testing::LogCapture log;
  const Bytes image{0x01, 0x02, 0x03, 0x04};
  ASSERT_TRUE(update_voice(image, link.midi, link.serial, link.reporter, step_timeout));

  EXPECT_EQ(link.serial_service.writes(),
            (std::vector<Bytes>{{0x7F},
                                {0x44, 0xBB},
                                {0x00, 0x00},
                                {0x00, 0x00},
                                {0x00},
                                {0x31, 0xCE},
                                {0x08, 0x00, 0x00, 0x00},
                                {0x08},
                                {0x03},
                                {0x01, 0x02, 0x03, 0x04},
                                {0x07}}));
  // The boot loader start comes before any serial traffic and the voice start only after the last
  // chunk; failures below check that the second never goes out.
  EXPECT_THAT(link.midi_service.sent(), ElementsAre(message(MidiCommand::StartVoiceBootloader), message(MidiCommand::StartVoice)));
  EXPECT_THAT(link.serial_service.events(), ElementsAre("open COM5", "purge", "purge", "purge"))
      << "the update clears the line before it synchronises";
  EXPECT_THAT(link.reporter.reports(), ElementsAre("status Connecting...", "progress 0", "indeterminate true",
                                              "status Erasing...", "status Programming...", "indeterminate false",
                                              "progress 1"));
  EXPECT_THAT(log.lines(), ElementsAre("INFO [tavok_core::firmware_update] Connecting to voice",
                                       "DEBUG [tavok_core::firmware_update] Starting bootloader",
                                       "DEBUG [tavok_core::firmware_update] Connecting to bootloader",
                                       "INFO [tavok_core::firmware_update] Erasing voice: 1 pages",
                                       "DEBUG [tavok_core::firmware_update] Sending checksum",
                                       "DEBUG [tavok_core::firmware_update] Waiting for voice",
                                       "INFO [tavok_core::firmware_update] Programming voice",
                                       "DEBUG [tavok_core::firmware_update] Starting voice"));
}

// One chunk's six writes in the order they go out: the command burst is one write, the address
// burst two and the data burst three.
struct Chunk {
  Bytes command, address, address_checksum, length, data, data_checksum;
};

// Expected values for one image size. Erase holds the page count minus one, each page number, then
// the XOR of all of those bytes; for six pages that is 0x05 ^ 0x01 ^ 0x02 ^ 0x03 ^ 0x04 ^ 0x05 =
// 0x04. The last_* fields describe the final, shorter chunk.
struct ReleaseImageCase {
  std::size_t size;
  std::vector<Bytes> erase;  // count, list and checksum, one write each
  std::size_t chunks;
  Bytes last_address;
  std::uint8_t last_address_checksum;
  std::uint8_t last_length;
};

// Example for 41,952 bytes: 164 chunks of up to 256 bytes. The last starts at 0x08000000 + 163 *
// 256 = 0x0800A300 with checksum 0x08 ^ 0xA3 = 0xAB, and holds 224 bytes, so its length byte is
// 0xDF. For 723,013 bytes the last of 2,825 chunks starts at 0x080B0800 and holds 69 bytes.
TEST(VoiceUpdate, ReleaseSizedImagesEraseTheirSectorsAndWriteEveryChunkInPlace) {
  FakeInstrument link;
  link.answer_every_burst_with(ACK);
  const std::vector<ReleaseImageCase> cases{
      {41'952, {{0x00, 0x00}, {0x00, 0x00}, {0x00}}, 164, {0x08, 0x00, 0xA3, 0x00}, 0xAB, 0xDF},
      {723'013,
       {{0x00, 0x05}, {0x00, 0x00}, {0x00, 0x01}, {0x00, 0x02}, {0x00, 0x03}, {0x00, 0x04}, {0x00, 0x05}, {0x04}},
       2'825,
       {0x08, 0x0B, 0x08, 0x00},
       0x0B,
       0x44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The same link serves both cases, so its recordings keep growing; these counts let each case
    // look only at what its own run added.
    const std::size_t writes_before = link.serial_service.writes().size();
    const std::size_t reports_before = link.reporter.progress().size();
    const Bytes image = testing::image_of_size(c.size);
    ASSERT_TRUE(update_voice(image, link.midi, link.serial, link.reporter, step_timeout));

    const auto all_writes = link.serial_service.writes();
    const std::vector<Bytes> writes(all_writes.begin() + static_cast<std::ptrdiff_t>(writes_before), all_writes.end());
    ASSERT_EQ(writes.size(), 2 + c.erase.size() + 6 * c.chunks) << "every field in a write of its own";
    EXPECT_EQ(writes[0], Bytes{0x7F});
    EXPECT_EQ(writes[1], (Bytes{0x44, 0xBB}));
    EXPECT_EQ(std::vector(writes.begin() + 2, writes.begin() + 2 + static_cast<std::ptrdiff_t>(c.erase.size())),
              c.erase);

    std::vector<Chunk> chunks;
    // Steps six writes at a time from the first chunk command, so a count that is not a multiple
    // of six would misalign every field; the size assertion above guards that.
    for (auto field = writes.begin() + 2 + static_cast<std::ptrdiff_t>(c.erase.size()); field != writes.end(); field += 6) {
      chunks.push_back(Chunk{field[0], field[1], field[2], field[3], field[4], field[5]});
    }
    Bytes flash;
    for (const auto& chunk : chunks) {
      EXPECT_EQ(chunk.command, (Bytes{0x31, 0xCE}));
      ASSERT_EQ(chunk.length.size(), 1u);
      EXPECT_EQ(chunk.length[0] + 1u, chunk.data.size());
      // The data checksum starts from the length byte and XORs in every data byte.
      std::uint8_t checksum = chunk.length[0];
      for (auto byte : chunk.data) checksum ^= byte;
      EXPECT_EQ(chunk.data_checksum, Bytes{checksum});
      flash.insert(flash.end(), chunk.data.begin(), chunk.data.end());
    }
    EXPECT_EQ(flash, image) << "the chunks put the image in order from the flash base";
    EXPECT_EQ(chunks[0].address, (Bytes{0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(chunks[0].address_checksum, Bytes{0x08});
    EXPECT_EQ(chunks[1].address, (Bytes{0x08, 0x00, 0x01, 0x00}));
    EXPECT_EQ(chunks[1].address_checksum, Bytes{0x09});
    EXPECT_EQ(chunks.back().address, c.last_address);
    EXPECT_EQ(chunks.back().address_checksum, Bytes{c.last_address_checksum});
    EXPECT_EQ(chunks.back().length, Bytes{c.last_length});

    const auto all_progress = link.reporter.progress();
    const std::vector<float> progress(all_progress.begin() + static_cast<std::ptrdiff_t>(reports_before),
                                      all_progress.end());
    ASSERT_EQ(progress.size(), 1 + c.chunks) << "the opening 0, then one report per chunk";
    // Both cases have many chunks, so the divisor is never zero here; chunk i reports i / (chunks
    // - 1), ending at exactly 1.
    const auto divisor = static_cast<float>(c.chunks - 1);
    for (std::size_t index = 0; index < c.chunks; ++index) {
      ASSERT_EQ(progress[1 + index], static_cast<float>(index) / divisor) << "chunk " << index;
    }
    EXPECT_EQ(progress.back(), 1.0f);
  }
}

// Chunks hold up to 256 bytes. So 4 and 256 bytes give one chunk, which reports 1 at once rather
// than dividing by zero. 257 and 512 bytes give two chunks, and 769 bytes gives four: 0, 1/3, 2/3,
// 1.
TEST(VoiceUpdate, ProgressRunsFromZeroToOneAndASingleChunkReportsOne) {
  FakeInstrument link;
  link.answer_every_burst_with(ACK);
  const std::vector<std::pair<std::size_t, std::vector<float>>> cases{
      {4, {1}}, {256, {1}}, {257, {0, 1}}, {512, {0, 1}}, {769, {0, 1.0f / 3, 2.0f / 3, 1}}};
  for (const auto& [size, expected] : cases) {
    SCOPED_TRACE(size);
    vireline::sim::RecordingReporter chunk_reporter;
    ASSERT_TRUE(update_voice(testing::image_of_size(size), link.midi, link.serial, chunk_reporter, step_timeout));
    const auto progress = chunk_reporter.progress();
    ASSERT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(std::vector(progress.begin() + 1, progress.end()), expected);
  }
}

// The arrange function scripts the fresh fakes before the run; the timeout is passed to
// update_voice unchanged.
struct FaultCase {
  const char* description;
  std::function<void(FakeInstrument&)> arrange;
  milliseconds timeout;
  DeviceError error;
  std::size_t writes;  // made before the procedure stopped
};

// A 600-byte image: five writes up to the erase checksum, then six per chunk, three chunks.
TEST(VoiceUpdate, StopsAtTheFirstFaultSendingNothingMoreAndNotStartingTheVoice) {
  // Builds an arrange step that answers every burst with ACK except the given one, which gets
  // NACK.
  const auto nack_at = [](std::size_t burst) {
    return [burst](FakeInstrument& link) { link.answer_with_fault(ACK, burst, {Incoming::of(NACK)}); };
  };
  // Write counts follow the burst layout: sync 1, erase command 2, erase list 3 more (5). Each
  // chunk then adds command 1, address 2 and data 3. A refused address therefore leaves 5 + 1 + 2
  // = 8 writes, and the second chunk's data leaves 5 + 6 + 6 = 17.
  const std::vector<FaultCase> cases{
      {"refused synchronisation", nack_at(SYNC_BURST), step_timeout, DeviceError::connection_error(), 1},
      {"refused erase command", nack_at(ERASE_COMMAND_BURST), step_timeout, DeviceError::connection_error(), 2},
      {"refused erase list", nack_at(ERASE_LIST_BURST), step_timeout, DeviceError::connection_error(), 5},
      {"refused write command", nack_at(chunk_command_burst(0)), step_timeout, DeviceError::connection_error(), 6},
      {"refused address", nack_at(chunk_address_burst(0)), step_timeout, DeviceError::connection_error(), 8},
      {"refused second chunk", nack_at(chunk_data_burst(1)), step_timeout, DeviceError::connection_error(), 17},
      {"silent boot loader",
       [](FakeInstrument& link) { link.answer_with_fault(ACK, SYNC_BURST, {}); },
       milliseconds(100), DeviceError::timeout(), 1},
      {"read fails while awaiting an address acknowledgement",
       [](FakeInstrument& link) {
         // A read failure, unlike a refusal, surfaces as io_error carrying the line's own error.
         link.answer_with_fault(ACK, chunk_address_burst(0), {Incoming::failure(testing::broken_line)});
       },
       step_timeout, DeviceError::io_error(testing::broken_line), 8},
      {"write of the second chunk's address fails",
       [](FakeInstrument& link) {
         link.answer_every_burst_with(ACK);
         // Twelve writes pass: five up to the erase checksum, six for chunk 0 and chunk 1's
         // command. The thirteenth, chunk 1's address, fails, and the expected count of 13
         // includes it.
         std::vector<WriteOutcome> outcomes(12, WriteOutcome::accept_all());
         outcomes.push_back(WriteOutcome::failure(testing::broken_line));
         link.serial_service.script_writes(outcomes);
       },
       step_timeout, DeviceError::io_error(testing::broken_line), 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FakeInstrument link;  // each case with fresh fakes and connections
    c.arrange(link);
    const auto result = update_voice(testing::image_of_size(600), link.midi, link.serial, link.reporter, c.timeout);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(link.serial_service.writes().size(), c.writes);
    // Whatever the fault, StartVoice is never sent, so the voice is left in its boot loader.
    EXPECT_THAT(link.midi_service.sent(), ElementsAre(message(MidiCommand::StartVoiceBootloader)));
  }
}

TEST(VoiceUpdate, FailedMidiSendsAreConnectionErrors) {
  FakeInstrument link;
  // Every MIDI send fails from here on, so the boot loader start itself cannot go out and the
  // serial line is never written.
  link.midi_service.fail_sends(MidiSendError{MidiSendError::Kind::SendFailed, "driver refused"});
  link.answer_every_burst_with(ACK);
  EXPECT_EQ(update_voice(testing::image_of_size(300), link.midi, link.serial, link.reporter, step_timeout),
            std::unexpected(DeviceError::connection_error()));
  EXPECT_THAT(link.serial_service.writes(), IsEmpty()) << "no boot loader to talk to";

  FakeInstrument late;
  // The MIDI output breaks while the last chunk is written, so StartVoice cannot go out.
  late.serial_service.answer_writes([&late](std::size_t burst) {
    // A 300-byte image has two chunks, so chunk 1's data burst is the last; breaking MIDI there
    // lets the whole flash write succeed and only StartVoice fail.
    if (burst == chunk_data_burst(1)) late.midi_service.fail_sends(MidiSendError{MidiSendError::Kind::SendFailed, "gone"});
    return std::vector{Incoming::of(ACK)};
  });
  EXPECT_EQ(update_voice(testing::image_of_size(300), late.midi, late.serial, late.reporter, step_timeout),
            std::unexpected(DeviceError::connection_error()));
  EXPECT_THAT(late.midi_service.sent(), ElementsAre(message(MidiCommand::StartVoiceBootloader)));
}

TEST(VoiceUpdate, ZeroTimeoutClearsTheLineThenWritesNothing) {
  FakeInstrument link;
  link.answer_every_burst_with(ACK);
  // With no time at all the line is still opened and purged before the first write is abandoned.
  EXPECT_EQ(update_voice(testing::image_of_size(300), link.midi, link.serial, link.reporter, milliseconds(0)),
            std::unexpected(DeviceError::timeout()));
  EXPECT_THAT(link.midi_service.sent(), ElementsAre(message(MidiCommand::StartVoiceBootloader)));
  EXPECT_THAT(link.serial_service.events(), ElementsAre("open COM5", "purge", "purge", "purge"));
  EXPECT_THAT(link.serial_service.writes(), IsEmpty());
}

TEST(VoiceUpdate, EmptyImageIsRefusedBeforeAnythingIsSent) {
  FakeInstrument link;
  link.answer_every_burst_with(ACK);
  vireline::testing::LogCapture log;
  // An empty image is turned away as connection_error before any MIDI, serial, report or log
  // activity.
  EXPECT_EQ(update_voice({}, link.midi, link.serial, link.reporter, step_timeout), std::unexpected(DeviceError::connection_error()));
  EXPECT_THAT(link.midi_service.sent(), IsEmpty());
  EXPECT_THAT(link.serial_service.writes(), IsEmpty());
  EXPECT_THAT(link.reporter.reports(), IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(VoiceUpdate, OnlyTheEraseAcknowledgementOutlastsTheTimeout) {
  // A reply that arrives 300 ms after the write, three times the timeout given below.
  const std::vector<Incoming> slow_ack{Incoming::quiet_for(milliseconds(300)), Incoming::of(ACK)};
  {
    FakeInstrument link;
    link.answer_with_fault(ACK, ERASE_LIST_BURST, slow_ack);
    // The erase acknowledgement is awaited past the step timeout, so the slow ACK still counts.
    EXPECT_TRUE(update_voice(testing::image_of_size(300), link.midi, link.serial, link.reporter, milliseconds(100)));
  }
  {
    FakeInstrument link;
    link.answer_with_fault(ACK, chunk_address_burst(0), slow_ack);
    // The same delay on an address acknowledgement exceeds the timeout and ends the run.
    EXPECT_EQ(update_voice(testing::image_of_size(300), link.midi, link.serial, link.reporter, milliseconds(100)),
              std::unexpected(DeviceError::timeout()));
  }
}

// A silent erase keeps waiting for at least twenty seconds of real time before giving up, so this
// test is slow by design.
TEST(VoiceUpdate, SilentEraseEndsWithTimeoutAfterTwentySeconds) {
  FakeInstrument link;
  link.answer_with_fault(ACK, ERASE_LIST_BURST, {});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(update_voice(testing::image_of_size(300), link.midi, link.serial, link.reporter, milliseconds(100)),
            std::unexpected(DeviceError::timeout()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // Five writes: the procedure stops while still awaiting the erase acknowledgement.
  EXPECT_EQ(link.serial_service.writes().size(), 5u);
}

}  // namespace
}  // namespace tavok_core
