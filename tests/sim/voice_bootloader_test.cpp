/*
 * Talks to the simulated voice boot loader over its line, as a host would. Each case is a list of
 * messages with the exact answers expected, checked byte for byte, and the line must be quiet
 * afterwards. Further tests check the flash contents after erases and writes. One more checks that
 * a boot loader handed the line again waits for synchronisation.
 */
#include <gtest/gtest.h>

#include "sim/serial_instrument.hpp"
#include "sim/serial_test_host.hpp"

namespace vireline::sim {
namespace {

using namespace testing;

constexpr std::uint8_t ACK = 0x79;
constexpr std::uint8_t NACK = 0x1F;
const Bytes SYNC{0x7F};
// Each command is paired with its complement, and the two XOR to 0xFF.
const Bytes GET{0x00, 0xFF};
const Bytes GET_VERSION{0x01, 0xFE};
const Bytes GET_ID{0x02, 0xFD};
const Bytes READ{0x11, 0xEE};
const Bytes ERASE{0x44, 0xBB};
const Bytes WRITE{0x31, 0xCE};
// Get ID's answer: ACK, one less than the two ID bytes, the ID 0x450 high byte first, then ACK.
const Bytes GET_ID_ANSWER{ACK, 0x01, 0x04, 0x50, ACK};

// The Read Memory length: the count less one and its complement.
Bytes read_length(std::size_t count) {
  // Counts of 1 to 256 fit the byte: 256 gives 0xFF, whose complement is 0x00.
  const auto last = static_cast<std::uint8_t>(count - 1);
  return {last, static_cast<std::uint8_t>(last ^ 0xFF)};
}

// What Read Memory answers to an accepted length: the acknowledgement, then the bytes.
Bytes read_answer(const Bytes& bytes) { return Bytes{ACK} + bytes; }

// One host message and the instrument's full answer to it.
struct Exchange {
  Bytes send;
  Bytes answer;
};

struct ConversationCase {
  const char* description;
  std::vector<Exchange> exchanges;
};

// A line with the boot loader listening.
struct BootloaderLine {
  SerialInstrument instrument;
  // Declared after instrument, so the device path exists when host opens it.
  RawLine host{instrument.device_path()};
  BootloaderLine() { instrument.listen(Listener::VoiceBootloader); }

  void converse(const std::vector<Exchange>& exchanges) {
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "exchange " << i);
      ASSERT_TRUE(host.send(exchanges[i].send));
      // Reading exactly the expected count means an empty expected answer reads nothing and
      // returns at once. Any bytes beyond those expected show up in the waiting() check after the
      // last exchange.
      EXPECT_EQ(host.receive(exchanges[i].answer.size()), exchanges[i].answer);
    }
    instrument.settle();
    EXPECT_EQ(host.waiting(), 0U) << "the instrument said more than expected";
  }
};

TEST(VoiceBootloader, AnswersEveryMessageAsTheProtocolSays) {
  const Bytes four{0x01, 0x02, 0x03, 0x04};
  // The checksums behind the refusals: the erase 00 00 00 00 01 lists one sector 0, whose XOR is
  // 00, not 01. FF FF 00 and FF FE 01 carry correct checksums and are refused for their special
  // counts alone. The address 08 00 00 00 needs 08, not 00. The data 01 02 03 04 after the length
  // 03 XOR to 07, not 03.
  const std::vector<ConversationCase> cases{
      {"bytes before synchronisation are ignored", {{{0x00, 0x44, 0xBB}, {}}, {SYNC, {ACK}}}},
      {"synchronising again is refused", {{SYNC, {ACK}}, {SYNC, {NACK}}, {GET_ID, GET_ID_ANSWER}}},
      {"Get lists the version and the commands",
       {{SYNC, {ACK}}, {GET, {ACK, 6, 0x90, 0x00, 0x01, 0x02, 0x11, 0x31, 0x44, ACK}}}},
      {"Get Version gives the version and two zero option bytes", {{SYNC, {ACK}}, {GET_VERSION, {ACK, 0x90, 0x00, 0x00, ACK}}}},
      {"Get ID gives the product", {{SYNC, {ACK}}, {GET_ID, GET_ID_ANSWER}}},
      {"a command it does not offer is refused and the next one taken",
       {{SYNC, {ACK}}, {{0x21, 0xDE}, {NACK}}, {GET_ID, GET_ID_ANSWER}}},
      {"a wrong complement is refused",
       {{SYNC, {ACK}}, {{0x44, 0x44}, {NACK}}, {{0x31, 0x31}, {NACK}}, {{0x01, 0x01}, {NACK}}, {{0x11, 0x11}, {NACK}}}},
      {"an erase with a wrong checksum is refused", {{SYNC, {ACK}}, {ERASE, {ACK}}, {{0x00, 0x00, 0x00, 0x00, 0x01}, {NACK}}}},
      {"an erase of a sector past the flash is refused", {{SYNC, {ACK}}, {ERASE, {ACK}}, {erase_list({2, 16}), {NACK}}}},
      {"a mass erase is refused", {{SYNC, {ACK}}, {ERASE, {ACK}}, {{0xFF, 0xFF, 0x00}, {NACK}}}},
      {"a bank erase is refused", {{SYNC, {ACK}}, {ERASE, {ACK}}, {{0xFF, 0xFE, 0x01}, {NACK}}}},
      {"an address with a wrong checksum is refused",
       {{SYNC, {ACK}}, {WRITE, {ACK}}, {{0x08, 0x00, 0x00, 0x00, 0x00}, {NACK}}, {GET_ID, GET_ID_ANSWER}}},
      {"an address below the flash is refused", {{SYNC, {ACK}}, {WRITE, {ACK}}, {address_of(0x07FFFFFC), {NACK}}}},
      {"an address past the flash is refused", {{SYNC, {ACK}}, {WRITE, {ACK}}, {address_of(0x08200000), {NACK}}}},
      {"a write to unerased flash is refused",
       {{SYNC, {ACK}}, {WRITE, {ACK}}, {address_of(0x08000000), {ACK}}, {data_of(four), {NACK}}}},
      {"a write with a wrong data checksum is refused",
       {{SYNC, {ACK}},
        {ERASE, {ACK}},
        {erase_list({0}), {ACK}},
        {WRITE, {ACK}},
        {address_of(0x08000000), {ACK}},
        {{0x03, 0x01, 0x02, 0x03, 0x04, 0x03}, {NACK}}}},
      {"a second write to the same bytes is refused",
       {{SYNC, {ACK}},
        {ERASE, {ACK}},
        {erase_list({0}), {ACK}},
        {WRITE, {ACK}},
        {address_of(0x08000100), {ACK}},
        {data_of(four), {ACK}},
        {WRITE, {ACK}},
        {address_of(0x08000102), {ACK}},
        {data_of(four), {NACK}}}},
      {"a write running past the end of the flash is refused",
       {{SYNC, {ACK}},
        {ERASE, {ACK}},
        {erase_list({15}), {ACK}},
        {WRITE, {ACK}},
        {address_of(0x081FFFFE), {ACK}},
        {data_of(four), {NACK}}}},
      {"Read Memory gives what was written and the erased bytes around it",
       {{SYNC, {ACK}},
        {ERASE, {ACK}},
        {erase_list({0}), {ACK}},
        {WRITE, {ACK}},
        {address_of(0x08000100), {ACK}},
        {data_of(four), {ACK}},
        {READ, {ACK}},
        {address_of(0x080000FE), {ACK}},
        {read_length(8), read_answer({0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF})}}},
      {"Read Memory gives 256 bytes across a sector's end",
       {{SYNC, {ACK}},
        {ERASE, {ACK}},
        {erase_list({1}), {ACK}},
        {READ, {ACK}},
        {address_of(0x0801FF80), {ACK}},
        {read_length(256), read_answer(Bytes(128, 0x00) + Bytes(128, 0xFF))}}},
      {"Read Memory gives the flash's last byte",
       {{SYNC, {ACK}}, {READ, {ACK}}, {address_of(0x081FFFFF), {ACK}}, {read_length(1), read_answer({0x00})}}},
      {"a read address with a wrong checksum is refused",
       {{SYNC, {ACK}}, {READ, {ACK}}, {{0x08, 0x00, 0x00, 0x00, 0x00}, {NACK}}, {GET_ID, GET_ID_ANSWER}}},
      {"a read below the flash is refused", {{SYNC, {ACK}}, {READ, {ACK}}, {address_of(0x07FFFFFF), {NACK}}}},
      {"a read past the flash is refused", {{SYNC, {ACK}}, {READ, {ACK}}, {address_of(0x08200000), {NACK}}}},
      {"a read running past the end of the flash is refused",
       {{SYNC, {ACK}}, {READ, {ACK}}, {address_of(0x081FFF01), {ACK}}, {read_length(256), {NACK}}, {GET_ID, GET_ID_ANSWER}}},
      {"a read length with a wrong complement is refused",
       {{SYNC, {ACK}}, {READ, {ACK}}, {address_of(0x08000000), {ACK}}, {{0x03, 0x03}, {NACK}}, {GET_ID, GET_ID_ANSWER}}},
  };
  // The ranges in the cases: 4 bytes written at 0x081FFFFE end 2 bytes past the flash, and 256
  // bytes read from 0x081FFF01 end 1 byte past it. The read at 0x0801FF80 takes 128 unerased zeros
  // from sector 0, then 128 erased bytes from sector 1. Each case gets a new instrument, so no
  // earlier write carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    BootloaderLine line;
    line.converse(c.exchanges);
  }
}

TEST(VoiceBootloader, KeepsWhatItErasedAndWrote) {
  BootloaderLine line;
  // Sectors 0, 1 and 3 are erased. across starts at offset 0x1FFE0, 32 bytes before sector 1, and
  // its 69 bytes end at 0x20025, so one write spans two erased sectors.
  const Bytes first = pattern(256, 3);
  const Bytes across = pattern(69, 11);  // ends past the first sector's end
  const Bytes other = pattern(4, 5);
  line.converse({{SYNC, {ACK}},
                 {ERASE, {ACK}},
                 {erase_list({0, 1, 3}), {ACK}},
                 {WRITE, {ACK}},
                 {address_of(0x08000000), {ACK}},
                 {data_of(first), {ACK}},
                 {WRITE, {ACK}},
                 {address_of(0x0801FFE0), {ACK}},
                 {data_of(across), {ACK}},
                 {WRITE, {ACK}},
                 {address_of(0x08060000), {ACK}},
                 {data_of(other), {ACK}}});

  // Sector 2 and sectors 4 to 15 were never erased, so they keep the zeros they started with;
  // erased bytes that were not written read 0xFF.
  Bytes expected(VoiceBootloader::FLASH_SIZE, 0x00);
  std::fill_n(expected.begin(), 2 * VoiceBootloader::SECTOR_SIZE, 0xFF);
  std::fill_n(expected.begin() + 3 * VoiceBootloader::SECTOR_SIZE, VoiceBootloader::SECTOR_SIZE, 0xFF);
  std::ranges::copy(first, expected.begin());
  std::ranges::copy(across, expected.begin() + 0x1FFE0);
  std::ranges::copy(other, expected.begin() + 0x60000);
  EXPECT_TRUE(line.instrument.voice_flash() == expected);
}

TEST(VoiceBootloader, StartsAfreshWhenTheLineIsHandedBack) {
  BootloaderLine line;
  // The write is left hanging after two of its four address bytes.
  line.converse({{SYNC, {ACK}}, {WRITE, {ACK}}, {{0x08, 0x00}, {}}});
  // Listening again restarts the boot loader, so the lone 0x00 is dropped as a byte before
  // synchronisation instead of finishing the address.
  line.instrument.listen(Listener::VoiceBootloader);
  line.converse({{{0x00}, {}}, {SYNC, {ACK}}, {GET_ID, GET_ID_ANSWER}});
}

}  // namespace
}  // namespace vireline::sim
