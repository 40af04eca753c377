#pragma once
// The MIDI link to the instrument: finds its input and output ports by name, opens both,
// hands every incoming message to the caller's handler and sends the five commands.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "tavok_core/device_error.hpp"

namespace tavok_core {

namespace platform {
class MidiInput;
class MidiOutput;
}  // namespace platform

// The instrument maker's registered System Exclusive ID, in every command message.
inline constexpr std::array<std::uint8_t, 3> MANUFACTURER_ID{0x00, 0x21, 0x5C};

// Every port of the instrument is named starting with these ten bytes.
inline constexpr std::string_view INSTRUMENT_PORT_PREFIX = "Vireline 6";

enum class MidiCommand : std::uint8_t {
  BootUsbMassStorage = 0,
  StartVoiceBootloader = 1,
  StartVoice = 2,
  RestoreUsbMidi = 3,
  RequestVersion = 4,
};

// The complete System Exclusive message of a command.
const std::array<std::uint8_t, 8>& command_message(MidiCommand command);

// Called on the MIDI service's own thread with the time stamp in microseconds since the
// input was started and the bytes of one incoming message, valid for the call only.
using MidiHandler = std::move_only_function<void(std::uint64_t, std::span<const std::uint8_t>)>;

// Why the MIDI service did not send a message.
struct MidiSendError {
  enum class Kind : std::uint8_t { InvalidMessage, SendFailed };
  Kind kind = Kind::SendFailed;
  std::string text;

  friend bool operator==(const MidiSendError&, const MidiSendError&) = default;
};

std::string debug_text(const MidiSendError& error);

using MidiSendResult = std::expected<void, MidiSendError>;

// Both ports of the instrument, open. Releasing it closes it.
class MidiConnection {
 public:
  // Opens the first input and the first output port named like the instrument. The handler
  // is consumed whatever the outcome; on failure nothing is left open.
  static DeviceResult<MidiConnection> connect(MidiHandler handler);
  // Closes the input (no handler call after it), releases the handler, closes the output.
  static void close(MidiConnection midi);

  MidiConnection(MidiConnection&& other) noexcept;
  MidiConnection& operator=(MidiConnection&& other) noexcept;
  MidiConnection(const MidiConnection&) = delete;
  MidiConnection& operator=(const MidiConnection&) = delete;
  ~MidiConnection();

 private:
  friend MidiSendResult send_command(MidiConnection& midi, MidiCommand command);

  MidiConnection(std::unique_ptr<platform::MidiInput> input, std::unique_ptr<platform::MidiOutput> output);
  void release();

  std::unique_ptr<platform::MidiInput> input_;
  std::unique_ptr<platform::MidiOutput> output_;
};

// Sends the message of `command` and returns the service's result untouched.
MidiSendResult send_command(MidiConnection& midi, MidiCommand command);

// True for a port name that begins with exactly the ten bytes "Vireline 6".
bool is_instrument_port_name(std::string_view name);

}  // namespace tavok_core
