#pragma once
// The voice processor's serial boot loader as the updater and standard clients meet it:
// synchronisation, Get, Get Version, Get ID, Read Memory, Extended Erase and Write Memory,
// every checksum checked, over a flash of 128 KiB sectors that takes a write only where it
// has been erased since. It passes for an STM32H743's boot loader, whose flash has that
// shape: 16 sectors of 128 KiB from 0x08000000.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/serial_faults.hpp"

namespace vireline::sim {

class VoiceBootloader {
 public:
  static constexpr std::uint8_t ACK = 0x79;
  static constexpr std::uint8_t NACK = 0x1F;
  static constexpr std::uint8_t SYNC = 0x7F;
  // Boot loader 9.0, the first that the STM32H74x/75x carried.
  static constexpr std::uint8_t VERSION = 0x90;
  static constexpr std::uint16_t PRODUCT_ID = 0x450;
  static constexpr std::uint32_t FLASH_BASE = 0x08000000;
  static constexpr std::uint32_t SECTOR_SIZE = 0x20000;
  static constexpr std::uint32_t SECTOR_COUNT = 16;
  static constexpr std::uint32_t FLASH_SIZE = SECTOR_SIZE * SECTOR_COUNT;

  explicit VoiceBootloader(FaultPlan& faults);

  // Starts afresh, waiting for the synchronisation byte; the flash keeps its contents.
  void restart();
  // Takes one byte from the line and gives the answer it calls for, if any.
  std::optional<Answer> take(std::uint8_t byte);

  // FLASH_SIZE bytes from FLASH_BASE. It starts out programmed with zeros, as an instrument
  // holding older firmware; erased bytes read 0xFF.
  const std::vector<std::uint8_t>& flash() const { return flash_; }

 private:
  enum class State : std::uint8_t {
    Unsynced,
    Command,
    Complement,
    EraseCount,
    EraseList,
    EraseChecksum,
    Address,
    AddressChecksum,
    Length,
    Data,
    DataChecksum,
    ReadLength,
    ReadLengthComplement,
  };

  std::optional<Answer> take_complement(std::uint8_t byte);
  std::optional<Answer> finish_erase(std::uint8_t checksum);
  std::optional<Answer> finish_address(std::uint8_t checksum);
  std::optional<Answer> finish_write(std::uint8_t checksum);
  std::optional<Answer> finish_read(std::uint8_t complement);
  // The acknowledgement of `phase`, or the refusal when `accepted` is false or a fault says
  // so; `commit` runs only when the acknowledgement goes out.
  template <typename Commit>
  std::optional<Answer> conclude(Phase phase, bool accepted, Commit commit);

  FaultPlan& faults_;
  std::vector<std::uint8_t> flash_;
  // Whether each flash byte has been erased and not written since.
  std::vector<bool> writable_;

  State state_ = State::Unsynced;
  std::uint8_t command_ = 0;
  // The bytes of a multi-byte field gathered so far, and the XOR of the bytes it is checked
  // by (for Read Memory, the length byte that its complement must match).
  std::vector<std::uint8_t> field_;
  std::uint8_t checksum_ = 0;
  std::uint32_t erase_left_ = 0;
  bool erase_special_ = false;
  std::vector<std::uint16_t> sectors_;
  std::uint32_t address_ = 0;
  std::size_t length_ = 0;
};

}  // namespace vireline::sim
