/*
 * Builds each command's System Exclusive message at compile time and finds the instrument's ports
 * by name prefix in the current MIDI service's lists. It opens the input first, which consumes the
 * caller's handler, then the output, and owns both once connect succeeds. Closing, moving into an
 * existing connection and destruction all release the ports through one routine. That routine
 * closes the input before the output.
 */
#include "tavok_core/midi_connection.hpp"

#include <optional>
#include <utility>

#include "platform/midi_service.hpp"
#include "tavok_core/debug_text.hpp"
#include "vireline/log.hpp"

namespace tavok_core {
namespace {

auto& link_log() {
  static const auto logger = vireline::log::logger("tavok_core::midi_connection");
  return *logger;
}

// Layout: 0xF0, the three ID bytes, 0x7E, 0x03, the command value and 0xF7. For example,
// RequestVersion gives F0 00 21 5C 7E 03 04 F7.
constexpr std::array<std::uint8_t, 8> make_message(MidiCommand command) {
  return {0xF0, MANUFACTURER_ID[0], MANUFACTURER_ID[1], MANUFACTURER_ID[2],
          0x7E, 0x03, static_cast<std::uint8_t>(command), 0xF7};
}

// Listed in the order of the enum values 0 to 4, so command_message can index by value.
constexpr std::array<std::array<std::uint8_t, 8>, 5> command_messages{
    make_message(MidiCommand::BootUsbMassStorage), make_message(MidiCommand::StartVoiceBootloader),
    make_message(MidiCommand::StartVoice), make_message(MidiCommand::RestoreUsbMidi),
    make_message(MidiCommand::RequestVersion)};

// Skips ports without a name and returns the position of the first match in the service's list.
std::optional<std::size_t> first_instrument_port(const std::vector<std::optional<std::string>>& names) {
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] && is_instrument_port_name(*names[index])) return index;
  }
  return std::nullopt;
}

}  // namespace

const std::array<std::uint8_t, 8>& command_message(MidiCommand command) {
  // at() throws std::out_of_range for a value outside 0 to 4.
  return command_messages.at(static_cast<std::size_t>(command));
}

// A byte-wise, case-sensitive comparison of the prefix only.
bool is_instrument_port_name(std::string_view name) { return name.starts_with(INSTRUMENT_PORT_PREFIX); }

std::string debug_text(const MidiSendError& error) {
  const char* kind = error.kind == MidiSendError::Kind::InvalidMessage ? "InvalidMessage" : "SendFailed";
  return fmt::format("{}({})", kind, debug_quoted(error.text));
}

DeviceResult<MidiConnection> MidiConnection::connect(MidiHandler handler) {
  auto& service = platform::current_service<platform::MidiService>();

  link_log().trace("Opening MIDI input");
  // The handler is moved into open_input here, so a later failure in this function still leaves it
  // consumed.
  const auto input_index = first_instrument_port(service.input_port_names());
  if (!input_index) return std::unexpected(DeviceError::device_not_found());
  auto input = service.open_input(*input_index, INSTRUMENT_PORT_PREFIX, std::move(handler));
  if (!input) {
    // Details of an open failure go only to the trace log; the caller just gets ConnectionError.
    link_log().trace("{}", platform::debug_text(input.error()));
    return std::unexpected(DeviceError::connection_error());
  }

  link_log().trace("Opening MIDI output");
  const auto output_index = first_instrument_port(service.output_port_names());
  // Returning here destroys the local input, which closes it, so nothing stays open.
  if (!output_index) return std::unexpected(DeviceError::device_not_found());
  auto output = service.open_output(*output_index, INSTRUMENT_PORT_PREFIX);
  if (!output) {
    link_log().trace("{}", platform::debug_text(output.error()));
    return std::unexpected(DeviceError::connection_error());
  }
  return MidiConnection(std::move(*input), std::move(*output));
}

// Taken by value: release closes the ports now, and the parameter's destructor then finds both
// pointers empty.
void MidiConnection::close(MidiConnection midi) { midi.release(); }

MidiConnection::MidiConnection(std::unique_ptr<platform::MidiInput> input,
                               std::unique_ptr<platform::MidiOutput> output)
    : input_(std::move(input)), output_(std::move(output)) {}

MidiConnection::MidiConnection(MidiConnection&& other) noexcept = default;

MidiConnection& MidiConnection::operator=(MidiConnection&& other) noexcept {
  if (this != &other) {
    // The target's own ports are closed before it takes the other's.
    release();
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
  }
  return *this;
}

MidiConnection::~MidiConnection() { release(); }

// The input goes first so that the handler is quiet and gone before the output closes.
void MidiConnection::release() {
  input_.reset();
  output_.reset();
}

MidiSendResult send_command(MidiConnection& midi, MidiCommand command) {
  // Returns the service's result without logging it.
  return midi.output_->send(command_message(command));
}

namespace platform {
std::string debug_text(const MidiOpenError& error) {
  return debug_record("MidiOpenError", {{"message", debug_quoted(error.text)}});
}
}  // namespace platform

}  // namespace tavok_core
