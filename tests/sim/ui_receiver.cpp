/*
 * Plays the UI processor's upload receiver one byte at a time. take routes each byte by state_,
 * and gather assembles the four-byte count, address and length fields. begin_segment, end_chunk
 * and next_segment move from segment to segment and store each chunk in flash_. Every answer first
 * asks the FaultPlan for its verdict on the phase. state_ starts at Finished, so restart must come
 * before an upload; until then every byte is dropped.
 */
#include "sim/ui_receiver.hpp"

#include <algorithm>

namespace vireline::sim {

UiReceiver::UiReceiver(FaultPlan& faults) : faults_(faults), flash_(FLASH_SIZE, 0xFF) {}

std::optional<Answer> UiReceiver::restart() {
  // A field or chunk cut short by the restart is dropped, so the next byte starts a fresh count.
  field_.clear();
  chunk_.clear();
  state_ = State::Count;
  return faults_.answer(Phase::UiReady).with(ACK);
}

std::optional<Answer> UiReceiver::take(std::uint8_t byte) {
  switch (state_) {
    case State::Count:
      if (const auto count = gather(byte)) {
        segments_left_ = *count;
        state_ = State::Address;
        // A count of zero ends the upload at once; no header follows it.
        if (segments_left_ == 0) state_ = State::Finished;
      }
      return std::nullopt;
    case State::Address:
      if (const auto address = gather(byte)) {
        address_ = *address;
        state_ = State::Length;
      }
      return std::nullopt;
    case State::Length:
      if (const auto length = gather(byte)) {
        left_ = *length;
        return begin_segment();
      }
      return std::nullopt;
    case State::Data:
      chunk_.push_back(byte);
      // A chunk ends at 256 bytes or at what is left of the segment, whichever comes first: 257
      // bytes arrive as a chunk of 256 and then a chunk of 1.
      if (chunk_.size() == std::min<std::size_t>(CHUNK, left_)) return end_chunk();
      return std::nullopt;
    case State::Finished:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint32_t> UiReceiver::gather(std::uint8_t byte) {
  field_.push_back(byte);
  if (field_.size() < 4) return std::nullopt;
  const auto value = static_cast<std::uint32_t>(field_[0] | field_[1] << 8 | field_[2] << 16 | field_[3] << 24);
  field_.clear();
  return value;
}

std::optional<Answer> UiReceiver::begin_segment() {
  const auto verdict = faults_.answer(Phase::UiHeader);
  // The receiver has no way to refuse a segment that does not fit its flash; it stops
  // answering, and the host's wait runs out.
  if (verdict.silent || std::uint64_t{address_} + left_ > FLASH_SIZE) {
    state_ = State::Finished;
    return std::nullopt;
  }
  // A zero-length segment is acknowledged at its header and goes straight on to the next one,
  // never entering Data.
  if (left_ == 0) {
    next_segment();
  } else {
    state_ = State::Data;
  }
  return verdict.with(ACK);
}

std::optional<Answer> UiReceiver::end_chunk() {
  const auto verdict = faults_.answer(Phase::UiChunk);
  // A silent chunk is not stored, and nothing more is taken until restart.
  if (verdict.silent) {
    state_ = State::Finished;
    return std::nullopt;
  }
  // begin_segment checked address_ plus the segment's whole length against FLASH_SIZE, so every
  // chunk of it lands inside flash_.
  std::ranges::copy(chunk_, flash_.begin() + address_);
  address_ += static_cast<std::uint32_t>(chunk_.size());
  left_ -= static_cast<std::uint32_t>(chunk_.size());
  chunk_.clear();
  if (left_ == 0) next_segment();
  return verdict.with(ACK);
}

void UiReceiver::next_segment() {
  // Counts the segments down; the last one ends the upload, and any other expects another address.
  state_ = --segments_left_ == 0 ? State::Finished : State::Address;
}

}  // namespace vireline::sim
