#pragma once
// The system's MIDI ports as the engine needs them. The native service is RtMidi; tests put
// a service of their own in its place for a scope.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_slot.hpp"
#include "tavok_core/midi_connection.hpp"

namespace tavok_core::platform {

// An open input port. Destroying it stops delivery and closes the port, so that no handler
// call happens after the destructor returns, then releases the handler.
class MidiInput {
 public:
  virtual ~MidiInput() = default;
};

// An open output port. Destroying it closes the port.
class MidiOutput {
 public:
  virtual ~MidiOutput() = default;
  // Sends one complete System Exclusive message; returns when it is sent.
  virtual MidiSendResult send(std::span<const std::uint8_t> message) = 0;
};

// A port the service could not open, in the service's own words.
struct MidiOpenError {
  std::string text;
};

std::string debug_text(const MidiOpenError& error);

class MidiService {
 public:
  virtual ~MidiService() = default;

  // The names of the ports in the system's device order; empty where a name cannot be read.
  virtual std::vector<std::optional<std::string>> input_port_names() = 0;
  virtual std::vector<std::optional<std::string>> output_port_names() = 0;

  // Opens the input port at `index` of the last listing, delivering every kind of message.
  // Both opens return only once the connection carries messages, so that what either end
  // sends at once arrives.
  virtual std::expected<std::unique_ptr<MidiInput>, MidiOpenError> open_input(
      std::size_t index, std::string_view connection_name, MidiHandler handler) = 0;
  virtual std::expected<std::unique_ptr<MidiOutput>, MidiOpenError> open_output(
      std::size_t index, std::string_view connection_name) = 0;
};

template <>
MidiService& native_service<MidiService>();

}  // namespace tavok_core::platform
