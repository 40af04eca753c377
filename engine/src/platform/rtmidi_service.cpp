// The native MIDI service on RtMidi. RtMidi reports failures by exception or through an
// error callback; both are caught here and become results, so nothing RtMidi throws leaves
// this file.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <rtmidi/RtMidi.h>

#include "platform/midi_connection_in_force.hpp"
#include "platform/rtmidi_service.hpp"

namespace tavok_core::platform {
namespace {

// Collects what RtMidi reports through its error callback; warnings are not failures.
struct ErrorCollector {
  std::optional<std::string> error;

  static void receive(RtMidiError::Type type, const std::string& text, void* collector) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    static_cast<ErrorCollector*>(collector)->error = text;
  }
};

// The name under which this program appears to the MIDI system (a JACK or ALSA client); its
// ports carry the connection name. It must not begin like the instrument's ports: where the
// system lists the program's own ports among the others (JACK does), the link would take
// them for the instrument's.
constexpr std::string_view client_name = "Firmware updater";

// Constructs a port object on the first compiled API that can be set up: on Linux the ALSA
// sequencer throws when /dev/snd/seq is missing, and JACK then serves.
template <typename Port>
std::expected<std::unique_ptr<Port>, MidiOpenError> first_working_api(const std::vector<RtMidi::Api>& apis) {
  std::string last_error = "no MIDI API is compiled in";
  for (RtMidi::Api api : apis) {
    try {
      return std::make_unique<Port>(api, std::string(client_name));
    } catch (const RtMidiError& error) {
      last_error = error.getMessage();
    }
  }
  return std::unexpected(MidiOpenError{last_error});
}

// Connects `port`, which reports to `errors`, to the port at `index` of its listing through a
// port of its own named `connection_name`, and returns once a message sent on the connection
// reaches the other end; the failure in RtMidi's or the system's words otherwise.
template <typename Port>
std::optional<std::string> connect_port(Port& port, const ErrorCollector& errors, std::size_t index,
                                        std::string_view connection_name) {
  const auto number = static_cast<unsigned>(index);
  const std::string peer_port = port.getPortName(number);
  port.openPort(number, std::string(connection_name));
  if (errors.error) return errors.error;
  return wait_until_in_force({.system = RtMidi::getApiName(port.getCurrentApi()),
                              .own_client = client_name,
                              .own_port = connection_name,
                              .peer_port = peer_port});
}

template <typename Port>
std::vector<std::optional<std::string>> port_names(const std::vector<RtMidi::Api>& apis) {
  std::vector<std::optional<std::string>> names;
  auto port = first_working_api<Port>(apis);
  if (!port) return names;
  ErrorCollector errors;
  (*port)->setErrorCallback(&ErrorCollector::receive, &errors);
  const unsigned count = (*port)->getPortCount();
  for (unsigned index = 0; index < count; ++index) {
    errors.error.reset();
    std::string name = (*port)->getPortName(index);
    if (errors.error || name.empty()) {
      names.emplace_back(std::nullopt);
    } else {
      names.emplace_back(std::move(name));
    }
  }
  return names;
}

class RtMidiInput final : public MidiInput {
 public:
  RtMidiInput(std::unique_ptr<RtMidiIn> port, MidiHandler handler)
      : port_(std::move(port)), handler_(std::move(handler)), started_(std::chrono::steady_clock::now()) {
    port_->setErrorCallback(&ErrorCollector::receive, &errors_);
  }

  ~RtMidiInput() override {
    // Deleting RtMidi's object closes the port and stops its callback thread (for JACK the
    // client closes, which waits for a cycle in progress), so no call runs once this returns;
    // it goes first, before the handler and the error collector it calls. The close is
    // RtMidi's alone: on Windows a second one, after a driver refused to release a System
    // Exclusive buffer (a pulled cable), would free the buffers again.
    port_.reset();
  }

  // RtMidi's own time is the time since the previous message, and zero for the first one;
  // the handler gets the time since the input started instead.
  static void deliver(double, std::vector<unsigned char>* message, void* self) {
    auto& input = *static_cast<RtMidiInput*>(self);
    const auto since_start = std::chrono::steady_clock::now() - input.started_;
    input.handler_(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_start).count()),
                   std::span<const std::uint8_t>(message->data(), message->size()));
  }

  // Opens the port with every kind of message let through and System Exclusive collected
  // in 1024-byte buffers, so a message of up to 1024 bytes arrives in one call.
  std::optional<std::string> open(std::size_t index, std::string_view connection_name) {
    errors_.error.reset();
    port_->ignoreTypes(false, false, false);
    port_->setBufferSize(1024, 4);
    port_->setCallback(&RtMidiInput::deliver, this);
    return connect_port(*port_, errors_, index, connection_name);
  }

 private:
  std::unique_ptr<RtMidiIn> port_;
  MidiHandler handler_;
  ErrorCollector errors_;
  const std::chrono::steady_clock::time_point started_;
};

class RtMidiOutput final : public MidiOutput {
 public:
  explicit RtMidiOutput(std::unique_ptr<RtMidiOut> port) : port_(std::move(port)) {
    port_->setErrorCallback(&ErrorCollector::receive, &errors_);
  }

  // Deleting RtMidi's object closes the port, once; it goes before the error collector it
  // reports to.
  ~RtMidiOutput() override { port_.reset(); }

  MidiSendResult send(std::span<const std::uint8_t> message) override {
    errors_.error.reset();
    try {
      port_->sendMessage(message.data(), message.size());
    } catch (const RtMidiError& error) {
      errors_.error = error.getMessage();
    }
    if (errors_.error) return std::unexpected(MidiSendError{MidiSendError::Kind::SendFailed, *errors_.error});
    return {};
  }

 private:
  std::unique_ptr<RtMidiOut> port_;
  ErrorCollector errors_;
};

class RtMidiService final : public MidiService {
 public:
  explicit RtMidiService(std::vector<RtMidi::Api> apis) : apis_(std::move(apis)) {}

  std::vector<std::optional<std::string>> input_port_names() override { return port_names<RtMidiIn>(apis_); }
  std::vector<std::optional<std::string>> output_port_names() override { return port_names<RtMidiOut>(apis_); }

  std::expected<std::unique_ptr<MidiInput>, MidiOpenError> open_input(std::size_t index,
                                                                      std::string_view connection_name,
                                                                      MidiHandler handler) override {
    auto port = first_working_api<RtMidiIn>(apis_);
    if (!port) return std::unexpected(port.error());
    auto input = std::make_unique<RtMidiInput>(std::move(*port), std::move(handler));
    if (auto error = input->open(index, connection_name)) return std::unexpected(MidiOpenError{*error});
    return input;
  }

  std::expected<std::unique_ptr<MidiOutput>, MidiOpenError> open_output(std::size_t index,
                                                                        std::string_view connection_name) override {
    auto port = first_working_api<RtMidiOut>(apis_);
    if (!port) return std::unexpected(port.error());
    ErrorCollector errors;
    (*port)->setErrorCallback(&ErrorCollector::receive, &errors);
    if (auto error = connect_port(**port, errors, index, connection_name)) return std::unexpected(MidiOpenError{*error});
    return std::make_unique<RtMidiOutput>(std::move(*port));
  }

 private:
  std::vector<RtMidi::Api> apis_;
};

std::vector<RtMidi::Api> compiled_apis() {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  return apis;
}

}  // namespace

template <>
MidiService& native_service<MidiService>() {
  static RtMidiService service(compiled_apis());
  return service;
}

std::unique_ptr<MidiService> rtmidi_service_on(std::string_view api_name) {
  std::vector<RtMidi::Api> apis;
  const RtMidi::Api api = RtMidi::getCompiledApiByName(std::string(api_name));
  if (api != RtMidi::UNSPECIFIED) apis.push_back(api);
  return std::make_unique<RtMidiService>(std::move(apis));
}

}  // namespace tavok_core::platform
