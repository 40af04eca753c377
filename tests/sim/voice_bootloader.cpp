/*
 * Plays the voice processor's boot loader one byte at a time, with take routing each byte by
 * state_. A command's complement selects its handler in take_complement. Later fields pass through
 * states that gather bytes into field_ and fold them into checksum_ until a finish_ method
 * answers. Sync, the erase and write commands, their addresses and data go through conclude, which
 * asks the FaultPlan for a verdict and changes flash_ and writable_ only on acknowledgement. Get,
 * Get Version, Get ID and Read Memory answer without consulting it. restart returns to waiting for
 * synchronisation.
 */
#include "sim/voice_bootloader.hpp"

#include <algorithm>

namespace vireline::sim {

namespace {

constexpr std::uint8_t GET = 0x00;
constexpr std::uint8_t GET_VERSION = 0x01;
constexpr std::uint8_t GET_ID = 0x02;
constexpr std::uint8_t READ_MEMORY = 0x11;
constexpr std::uint8_t WRITE_MEMORY = 0x31;
constexpr std::uint8_t EXTENDED_ERASE = 0x44;
// In the order Get lists them.
constexpr std::uint8_t SUPPORTED[] = {GET, GET_VERSION, GET_ID, READ_MEMORY, WRITE_MEMORY, EXTENDED_ERASE};

// Extended Erase counts from here up name the mass and bank erases, which this part does
// not offer.
constexpr std::uint16_t FIRST_SPECIAL_ERASE = 0xFFF0;

// A one-byte answer, for replies that take no verdict from the FaultPlan.
std::optional<Answer> plain(std::uint8_t byte) { return Answer{{}, {byte}}; }

Answer get_answer() {
  // The count byte is the number of bytes that follow it, less one: the version and the
  // commands.
  Answer answer{{}, {VoiceBootloader::ACK, std::size(SUPPORTED), VoiceBootloader::VERSION}};
  // Seven bytes follow the count, namely the version and the six commands, so the count is 6; the
  // closing ACK is not counted.
  answer.bytes.insert(answer.bytes.end(), std::begin(SUPPORTED), std::end(SUPPORTED));
  answer.bytes.push_back(VoiceBootloader::ACK);
  return answer;
}

}  // namespace

VoiceBootloader::VoiceBootloader(FaultPlan& faults)
    : faults_(faults), flash_(FLASH_SIZE, 0x00), writable_(FLASH_SIZE, false) {}

void VoiceBootloader::restart() { state_ = State::Unsynced; }

std::optional<Answer> VoiceBootloader::take(std::uint8_t byte) {
  switch (state_) {
    case State::Unsynced:
      // Anything before the synchronisation byte is dropped unanswered.
      if (byte != SYNC) return std::nullopt;
      // The sync goes through conclude, so its answer follows the FaultPlan's verdict for the Sync
      // phase; commands are taken only once it is acknowledged.
      return conclude(Phase::Sync, true, [this] { state_ = State::Command; });
    case State::Command:
      // A host that synchronises again is told that the boot loader already listens.
      if (byte == SYNC) return plain(NACK);
      // 0x7F is never taken as a command, because it is answered above.
      command_ = byte;
      state_ = State::Complement;
      return std::nullopt;
    case State::Complement:
      // Each finishing step below likewise sets state_ back to Command first. After a refusal, the
      // next byte is read as a command; only an accepted step moves on to another state.
      state_ = State::Command;
      return take_complement(byte);
    case State::EraseCount:
      field_.push_back(byte);
      checksum_ ^= byte;
      if (field_.size() < 2) return std::nullopt;
      {
        const auto count = static_cast<std::uint16_t>(field_[0] << 8 | field_[1]);
        field_.clear();
        // Counts from 0xFFF0 up skip the list and go straight to the checksum, and finish_erase
        // refuses them there. Any other count is one less than the number of sectors that follow,
        // so 0x0001 expects two.
        erase_special_ = count >= FIRST_SPECIAL_ERASE;
        erase_left_ = erase_special_ ? 0 : count + 1U;
        state_ = erase_special_ ? State::EraseChecksum : State::EraseList;
      }
      return std::nullopt;
    case State::EraseList:
      field_.push_back(byte);
      checksum_ ^= byte;
      if (field_.size() < 2) return std::nullopt;
      // Sector numbers are big-endian, two bytes each.
      sectors_.push_back(static_cast<std::uint16_t>(field_[0] << 8 | field_[1]));
      field_.clear();
      if (--erase_left_ == 0) state_ = State::EraseChecksum;
      return std::nullopt;
    case State::EraseChecksum:
      state_ = State::Command;
      return finish_erase(byte);
    case State::Address:
      field_.push_back(byte);
      if (field_.size() == 4) state_ = State::AddressChecksum;
      return std::nullopt;
    case State::AddressChecksum:
      state_ = State::Command;
      return finish_address(byte);
    case State::Length:
      // The length byte is one less than the data count, so 0xFF means 256; it also starts the
      // data checksum.
      length_ = byte + 1U;
      checksum_ = byte;
      field_.clear();
      state_ = State::Data;
      return std::nullopt;
    case State::Data:
      field_.push_back(byte);
      checksum_ ^= byte;
      if (field_.size() == length_) state_ = State::DataChecksum;
      return std::nullopt;
    case State::DataChecksum:
      state_ = State::Command;
      return finish_write(byte);
    case State::ReadLength:
      // Here checksum_ holds only the length byte, which finish_read compares with its complement.
      length_ = byte + 1U;
      checksum_ = byte;
      state_ = State::ReadLengthComplement;
      return std::nullopt;
    case State::ReadLengthComplement:
      state_ = State::Command;
      return finish_read(byte);
  }
  return std::nullopt;
}

std::optional<Answer> VoiceBootloader::take_complement(std::uint8_t byte) {
  const bool known = std::ranges::find(SUPPORTED, command_) != std::end(SUPPORTED);
  // An unknown command and a known one with the wrong complement get the same NACK. For example,
  // 0x44 followed by 0x44 instead of 0xBB is refused.
  if (!known || byte != static_cast<std::uint8_t>(command_ ^ 0xFF)) return plain(NACK);
  switch (command_) {
    case GET:
      return get_answer();
    case GET_VERSION:
      // Both option bytes are zero; they stay for compatibility with older clients.
      return Answer{{}, {ACK, VERSION, 0x00, 0x00, ACK}};
    case GET_ID:
      // 1 is the number of ID bytes less one, and the ID goes high byte first: 0x450 is sent as
      // 0x04 0x50.
      return Answer{{}, {ACK, 1, PRODUCT_ID >> 8, PRODUCT_ID & 0xFF, ACK}};
    case READ_MEMORY:
      field_.clear();
      // Read Memory shares the Address states with Write Memory, and finish_address tells the two
      // apart by command_.
      state_ = State::Address;
      return plain(ACK);
    case EXTENDED_ERASE:
      return conclude(Phase::EraseCommand, true, [this] {
        field_.clear();
        sectors_.clear();
        checksum_ = 0;
        state_ = State::EraseCount;
      });
    default:  // Write Memory, the one left
      return conclude(Phase::WriteCommand, true, [this] {
        field_.clear();
        state_ = State::Address;
      });
  }
}

std::optional<Answer> VoiceBootloader::finish_erase(std::uint8_t checksum) {
  // Every listed sector must be below 16. A special count reaches this point only to be refused,
  // even when its checksum matches.
  const bool valid = std::ranges::all_of(sectors_, [](std::uint16_t sector) { return sector < SECTOR_COUNT; });
  return conclude(Phase::Erase, checksum == checksum_ && !erase_special_ && valid, [this] {
    for (const auto sector : sectors_) {
      // Sector 3 starts 3 × 0x20000 = 0x60000 from FLASH_BASE. Erasing fills it with 0xFF and
      // makes each of its bytes writable again.
      const auto first = static_cast<std::ptrdiff_t>(sector) * SECTOR_SIZE;
      std::fill_n(flash_.begin() + first, SECTOR_SIZE, 0xFF);
      std::fill_n(writable_.begin() + first, SECTOR_SIZE, true);
    }
  });
}

std::optional<Answer> VoiceBootloader::finish_address(std::uint8_t checksum) {
  // The address is big-endian with an XOR checksum; 0x08000000 needs the checksum 0x08.
  address_ = static_cast<std::uint32_t>(field_[0] << 24 | field_[1] << 16 | field_[2] << 8 | field_[3]);
  const auto expected = static_cast<std::uint8_t>(field_[0] ^ field_[1] ^ field_[2] ^ field_[3]);
  // An address below FLASH_BASE fails the first test, which keeps the unsigned subtraction from
  // wrapping. 0x08200000 gives 0x200000, which is not below FLASH_SIZE.
  const bool inside = address_ >= FLASH_BASE && address_ - FLASH_BASE < FLASH_SIZE;
  const bool accepted = checksum == expected && inside;
  // Read Memory answers here directly, outside conclude. A refused address leaves state_ at the
  // Command value that take already set.
  if (command_ == READ_MEMORY) {
    if (!accepted) return plain(NACK);
    state_ = State::ReadLength;
    return plain(ACK);
  }
  return conclude(Phase::WriteAddress, accepted, [this] { state_ = State::Length; });
}

std::optional<Answer> VoiceBootloader::finish_write(std::uint8_t checksum) {
  const std::size_t offset = address_ - FLASH_BASE;
  // Only the start address was checked before; the data may still run past the end. Four bytes at
  // 0x081FFFFE end two bytes beyond the flash.
  const bool fits = offset + length_ <= FLASH_SIZE;
  const bool erased =
      fits && std::all_of(writable_.begin() + static_cast<std::ptrdiff_t>(offset),
                          writable_.begin() + static_cast<std::ptrdiff_t>(offset + length_), [](bool b) { return b; });
  // Every target byte must be erased and not yet written, and committing clears writable_ for
  // those bytes. So after 4 bytes are written at 0x08000100, a write of 4 bytes at 0x08000102 is
  // refused.
  return conclude(Phase::WriteData, checksum == checksum_ && erased, [this, offset] {
    std::ranges::copy(field_, flash_.begin() + static_cast<std::ptrdiff_t>(offset));
    std::fill_n(writable_.begin() + static_cast<std::ptrdiff_t>(offset), length_, false);
  });
}

std::optional<Answer> VoiceBootloader::finish_read(std::uint8_t complement) {
  const std::size_t offset = address_ - FLASH_BASE;
  // The complement must equal the length byte XOR 0xFF, and the read must end inside the flash;
  // 256 bytes from 0x081FFF01 end one byte past it.
  if (complement != static_cast<std::uint8_t>(checksum_ ^ 0xFF) || offset + length_ > FLASH_SIZE) return plain(NACK);
  // The ACK comes first, followed by the bytes as flash_ holds them.
  Answer answer{{}, {ACK}};
  const auto first = flash_.begin() + static_cast<std::ptrdiff_t>(offset);
  answer.bytes.insert(answer.bytes.end(), first, first + static_cast<std::ptrdiff_t>(length_));
  return answer;
}

template <typename Commit>
std::optional<Answer> VoiceBootloader::conclude(Phase phase, bool accepted, Commit commit) {
  // The verdict is asked for every concluded phase, whether or not the message itself was valid.
  const Verdict verdict = faults_.answer(phase);
  // A silent or refusing verdict, or an invalid message, gets the NACK answer without running
  // commit, so the flash stays unchanged.
  if (verdict.silent || verdict.refuse || !accepted) return verdict.with(NACK);
  commit();
  return verdict.with(ACK);
}

}  // namespace vireline::sim
