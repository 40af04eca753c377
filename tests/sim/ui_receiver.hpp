#pragma once
// The UI processor's upload receiver: says "1" when ready, then takes a segment count and
// segments (address, length, data in chunks of at most 256 bytes), acknowledging every
// header and every chunk with "1", and keeps the bytes at their flash addresses.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/serial_faults.hpp"

namespace vireline::sim {

class UiReceiver {
 public:
  static constexpr std::uint8_t ACK = '1';
  static constexpr std::uint32_t FLASH_SIZE = 0x200000;
  static constexpr std::size_t CHUNK = 256;

  explicit UiReceiver(FaultPlan& faults);

  // Starts a new upload and gives the ready answer; the flash keeps its contents.
  std::optional<Answer> restart();
  // Takes one byte from the line and gives the answer it calls for, if any.
  std::optional<Answer> take(std::uint8_t byte);

  // FLASH_SIZE bytes from address 0; bytes never received read 0xFF.
  const std::vector<std::uint8_t>& flash() const { return flash_; }

 private:
  enum class State : std::uint8_t { Count, Address, Length, Data, Finished };

  // Little-endian, once four bytes are in.
  std::optional<std::uint32_t> gather(std::uint8_t byte);
  std::optional<Answer> begin_segment();
  std::optional<Answer> end_chunk();
  void next_segment();

  FaultPlan& faults_;
  std::vector<std::uint8_t> flash_;

  State state_ = State::Finished;
  std::vector<std::uint8_t> field_;
  std::uint32_t segments_left_ = 0;
  std::uint32_t address_ = 0;
  std::uint32_t left_ = 0;
  std::vector<std::uint8_t> chunk_;
};

}  // namespace vireline::sim
