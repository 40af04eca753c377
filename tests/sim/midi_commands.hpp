#pragma once
// The instrument's MIDI commands as the bytes a peer sees, for comparing with what was sent.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tavok_core/midi_connection.hpp"

namespace vireline::sim {

inline std::vector<std::uint8_t> command_bytes(tavok_core::MidiCommand command) {
  const auto& message = tavok_core::command_message(command);
  return {message.begin(), message.end()};
}

inline bool is_command(const std::vector<std::uint8_t>& message, tavok_core::MidiCommand command) {
  return std::ranges::equal(message, tavok_core::command_message(command));
}

}  // namespace vireline::sim
