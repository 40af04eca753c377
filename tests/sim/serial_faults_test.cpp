/*
 * Drives a SerialInstrument through a raw line, as a host would, and checks answer by answer how
 * each fault kind changes what comes back. It also checks what the instrument takes in after a
 * strike, that refusals cannot be armed on the UI receiver, that a slow answer arrives late and
 * that a dropped line fails the host. Each case starts a fresh instrument and host, arms its
 * faults before choosing the listener, then plays its exchanges in order.
 */
#include <gtest/gtest.h>

#include "sim/serial_instrument.hpp"
#include "sim/serial_test_host.hpp"

namespace vireline::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// ACK answers what the boot loader accepts and NACK what a refusal fault rejects; ONE is the UI
// receiver's answer.
constexpr std::uint8_t ACK = 0x79;
constexpr std::uint8_t NACK = 0x1F;
constexpr std::uint8_t ONE = '1';
const Bytes SYNC{0x7F};
const Bytes GET_ID{0x02, 0xFD};
const Bytes GET_ID_ANSWER{ACK, 0x01, 0x04, 0x50, ACK};
const Bytes ERASE{0x44, 0xBB};
const Bytes WRITE{0x31, 0xCE};
const Bytes NOISE{0x00, 0x55, 0xAA, 0x7F};

struct Exchange {
  Bytes send;
  Bytes answer;
};

struct FaultCase {
  const char* description;
  Listener listener;
  std::vector<Fault> faults;
  // For the UI receiver, the first answer is the one to the hand-over.
  std::vector<Exchange> exchanges;
  // Bytes the host sent after the last fault struck.
  std::optional<std::uint64_t> since_fault;
};

// Erases sector 0 and leaves the boot loader waiting for its first write.
std::vector<Exchange> erased(std::vector<Exchange> then) {
  // Cases append their own exchanges after these three, so write faults count from the first
  // write.
  std::vector<Exchange> exchanges{{SYNC, {ACK}}, {ERASE, {ACK}}, {erase_list({0}), {ACK}}};
  exchanges.insert(exchanges.end(), then.begin(), then.end());
  return exchanges;
}

TEST(SerialFaults, StrikeTheChosenAnswer) {
  const Bytes chunk = pattern(256, 9);
  // The last field counts what the host sent after the strike: 1 for a second sync byte, 0 when
  // the struck answer is the last exchange, 2 for GET_ID, and 300 or 88 for the chunk bytes after
  // the struck header or chunk.
  const std::vector<FaultCase> cases{
      {"refused synchronisation", Listener::VoiceBootloader, {Fault::refuse(Phase::Sync)},
       {{SYNC, {NACK}}, {SYNC, {ACK}}}, 1},
      {"refused second write command", Listener::VoiceBootloader, {Fault::refuse(Phase::WriteCommand, 2)},
       erased({{WRITE, {ACK}}, {address_of(0x08000000), {ACK}}, {data_of(chunk), {ACK}}, {WRITE, {NACK}}}), 0},
      {"refused erase leaves the flash unerased", Listener::VoiceBootloader, {Fault::refuse(Phase::Erase)},
       {{SYNC, {ACK}}, {ERASE, {ACK}}, {erase_list({0}), {NACK}}, {WRITE, {ACK}}, {address_of(0x08000000), {ACK}},
        {data_of(chunk), {NACK}}}, 7 + chunk.size() + 2},
      {"refused data is not kept", Listener::VoiceBootloader, {Fault::refuse(Phase::WriteData, 1)},
       erased({{WRITE, {ACK}}, {address_of(0x08000000), {ACK}}, {data_of(chunk), {NACK}},
               {WRITE, {ACK}}, {address_of(0x08000000), {ACK}}, {data_of(chunk), {ACK}}}), 7 + chunk.size() + 2},
      {"refused address", Listener::VoiceBootloader, {Fault::refuse(Phase::WriteAddress, 1)},
       erased({{WRITE, {ACK}}, {address_of(0x08000000), {NACK}}, {GET_ID, GET_ID_ANSWER}}), 2},
      {"silence from the erase command on", Listener::VoiceBootloader, {Fault::silence(Phase::EraseCommand)},
       {{SYNC, {ACK}}, {ERASE, {}}, {erase_list({0}), {}}, {GET_ID, {}}, {SYNC, {}}}, 8},
      {"silence at the second data", Listener::VoiceBootloader, {Fault::silence(Phase::WriteData, 2)},
       erased({{WRITE, {ACK}}, {address_of(0x08000000), {ACK}}, {data_of(chunk), {ACK}},
               {WRITE, {ACK}}, {address_of(0x08000100), {ACK}}, {data_of(chunk), {}}, {GET_ID, {}}}), 2},
      {"noise before the synchronisation", Listener::VoiceBootloader, {Fault::noisy(Phase::Sync, 1, NOISE)},
       {{SYNC, NOISE + Bytes{ACK}}, {GET_ID, GET_ID_ANSWER}}, 2},
      {"noise before a refusal", Listener::VoiceBootloader,
       {Fault::noisy(Phase::WriteAddress, 1, NOISE), Fault::refuse(Phase::WriteAddress, 1)},
       {{SYNC, {ACK}}, {WRITE, {ACK}}, {address_of(0x08000000), NOISE + Bytes{NACK}}}, 0},
      {"the UI receiver falls silent when handed the line", Listener::UiReceiver, {Fault::silence(Phase::UiReady)},
       {{{}, {}}, {little_endian(0), {}}}, 4},
      {"noise before the UI receiver's ready", Listener::UiReceiver, {Fault::noisy(Phase::UiReady, 1, NOISE)},
       {{{}, NOISE + Bytes{ONE}}}, 0},
      {"noise before a segment header's answer", Listener::UiReceiver, {Fault::noisy(Phase::UiHeader, 1, NOISE)},
       {{{}, {ONE}}, {little_endian(1) + little_endian(0) + little_endian(300), NOISE + Bytes{ONE}},
        {pattern(256, 1), {ONE}}, {pattern(44, 1), {ONE}}}, 300},
      {"the UI receiver falls silent at the second chunk", Listener::UiReceiver, {Fault::silence(Phase::UiChunk, 2)},
       {{{}, {ONE}}, {little_endian(1) + little_endian(0) + little_endian(600), {ONE}},
        {pattern(256, 1), {ONE}}, {pattern(256, 1), {}}, {pattern(88, 1), {}}}, 88},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    SerialInstrument instrument;
    RawLine host(instrument.device_path());
    for (const auto& fault : c.faults) instrument.arm(fault);
    // Arming before listen lets a fault strike the very first answer, the UI receiver's ready on
    // the hand-over.
    instrument.listen(c.listener);
    for (std::size_t i = 0; i < c.exchanges.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "exchange " << i);
      // An empty send, as in the UI cases' first exchange, only waits for the answer to the
      // hand-over.
      ASSERT_TRUE(host.send(c.exchanges[i].send));
      if (c.exchanges[i].answer.empty()) {
        // No answer expected: once the instrument has settled, nothing may be waiting for the
        // host.
        instrument.settle();
        EXPECT_EQ(host.waiting(), 0U);
      } else {
        EXPECT_EQ(host.receive(c.exchanges[i].answer.size()), c.exchanges[i].answer);
      }
    }
    // Nothing more may come out after the last exchange, which catches stray noise or a repeated
    // answer.
    instrument.settle();
    EXPECT_EQ(host.waiting(), 0U);
    EXPECT_EQ(instrument.received_since_fault(), c.since_fault);
  }
}

TEST(SerialFaults, TheUiReceiverHasNoRefusal) {
  for (const auto phase : {Phase::UiReady, Phase::UiHeader, Phase::UiChunk}) {
    // Every UI phase throws, matching parse_fault's refusal of the same combinations as text.
    EXPECT_THROW(Fault::refuse(phase), std::invalid_argument);
  }
}

TEST(SerialFaults, ASlowEraseAnswersLate) {
  constexpr auto delay = 300ms;
  SerialInstrument instrument;
  RawLine host(instrument.device_path());
  instrument.arm(Fault::slow(Phase::Erase, 1, delay));
  instrument.listen(Listener::VoiceBootloader);
  // The slow fault sits on Erase, the erase list's answer, so these two acknowledgements come
  // without delay.
  ASSERT_TRUE(host.send(SYNC + ERASE));
  ASSERT_EQ(host.receive(2), (Bytes{ACK, ACK}));

  // Timing starts after the earlier answers, so only the erase list's answer is measured against
  // the 300 ms.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.send(erase_list({0, 1})));
  EXPECT_EQ(host.receive(1), Bytes{ACK});
  EXPECT_GE(std::chrono::steady_clock::now() - start, delay);
  // Erased indeed, once it answered.
  ASSERT_TRUE(host.send(WRITE + address_of(0x0803FFFC) + data_of({1, 2, 3, 4})));
  // One acknowledgement each for the write command, the address and the data.
  EXPECT_EQ(host.receive(3), (Bytes{ACK, ACK, ACK}));
}

TEST(SerialFaults, ADroppedLineFailsTheHostsWrites) {
  SerialInstrument instrument;
  RawLine host(instrument.device_path());
  instrument.listen(Listener::VoiceBootloader);
  ASSERT_TRUE(host.send(SYNC));
  ASSERT_EQ(host.receive(1), Bytes{ACK});
  // Lets through the write command, the address and the first 100 data bytes; the line drops when
  // the byte after them arrives.
  instrument.drop_line_after(2 + 5 + 100);
  ASSERT_TRUE(host.send(WRITE));
  ASSERT_EQ(host.receive(1), Bytes{ACK});
  ASSERT_TRUE(host.send(address_of(0x08000000)));
  ASSERT_EQ(host.receive(1), Bytes{ACK});
  // The line goes down inside this chunk. The host's end may see the far end close before
  // the hang-up has reached its own writes, so the checks wait for the instrument to have
  // hung up.
  host.send(data_of(pattern(256, 1)));
  ASSERT_TRUE(instrument.line_dropped());
  // receive returns no bytes once the line is down, so an empty result means end of file.
  EXPECT_EQ(host.receive(1), Bytes{}) << "end of file, not an answer";
  // A write after the hang-up fails with EIO, as writes to a hung-up pseudo-terminal do.
  EXPECT_FALSE(host.send({0x31}));
  EXPECT_EQ(errno, EIO);
  // The sync byte plus the 107 let through; the byte that set off the hang-up is not counted.
  EXPECT_EQ(instrument.received(), 1 + 2 + 5 + 100);
}

TEST(SerialFaults, ALineDroppedAtOnceFailsTheHostsNextWrite) {
  SerialInstrument instrument;
  RawLine host(instrument.device_path());
  instrument.listen(Listener::VoiceBootloader);
  ASSERT_TRUE(host.send(SYNC));
  ASSERT_EQ(host.receive(1), Bytes{ACK});
  instrument.drop_line();
  EXPECT_TRUE(instrument.line_dropped());
  EXPECT_FALSE(host.send(WRITE));
  EXPECT_EQ(errno, EIO);
  // Only the sync byte was taken in; the write command never reached the instrument.
  EXPECT_EQ(instrument.received(), 1U);
}

}  // namespace
}  // namespace vireline::sim
