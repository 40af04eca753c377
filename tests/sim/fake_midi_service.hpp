#pragma once
// An in-process MIDI service standing in for the system's: ports with names the test
// chooses, open failures on command, every sent message recorded, and messages delivered
// to the open input's handler as the instrument would send them.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi_service.hpp"

namespace vireline::sim {

using Bytes = std::vector<std::uint8_t>;

class FakeMidiService final : public tavok_core::platform::MidiService {
 public:
  // A port as the system lists it; a missing name is one the system cannot read.
  struct Port {
    std::optional<std::string> name;
    bool fails_to_open = false;
  };

  FakeMidiService() = default;
  FakeMidiService(std::vector<Port> inputs, std::vector<Port> outputs);
  // One instrument: an input and an output port named "Vireline 6".
  static std::vector<Port> instrument_ports();

  // Lists these ports from now on, as when the instrument comes or goes.
  void set_ports(std::vector<Port> inputs, std::vector<Port> outputs);

  // What happened, in order: "open input N", "close input N", "open output N", "close output N".
  std::vector<std::string> events() const;
  std::vector<Bytes> sent() const;

  // Runs `reply` on the sending thread for every message sent; it may call deliver().
  void on_send(std::function<void(const Bytes&)> reply);
  // Makes the next sends fail with `error`.
  void fail_sends(tavok_core::MidiSendError error);
  // Runs `hook` inside open_output, before the output opens.
  void while_opening_output(std::function<void()> hook);
  // Runs `hook` with each event, on the thread that caused it, right after it is recorded.
  void on_event(std::function<void(const std::string&)> hook);

  // Hands `message` to the open input's handler, as the system's MIDI thread would; false
  // when no input is open.
  bool deliver(const Bytes& message, std::uint64_t time_stamp = 0);
  bool input_open() const;

  std::vector<std::optional<std::string>> input_port_names() override;
  std::vector<std::optional<std::string>> output_port_names() override;
  std::expected<std::unique_ptr<tavok_core::platform::MidiInput>, tavok_core::platform::MidiOpenError> open_input(
      std::size_t index, std::string_view connection_name, tavok_core::MidiHandler handler) override;
  std::expected<std::unique_ptr<tavok_core::platform::MidiOutput>, tavok_core::platform::MidiOpenError> open_output(
      std::size_t index, std::string_view connection_name) override;

 private:
  class Input;
  class Output;
  friend class Input;
  friend class Output;

  void record(std::string event);
  tavok_core::MidiSendResult send(const Bytes& message);

  std::vector<Port> inputs_;
  std::vector<Port> outputs_;

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Bytes> sent_;
  std::function<void(const Bytes&)> reply_;
  std::function<void()> opening_output_hook_;
  std::function<void(const std::string&)> event_hook_;
  std::optional<tavok_core::MidiSendError> send_error_;

  // Held while a handler runs, so that closing the input waits for a delivery in progress.
  mutable std::mutex delivery_mutex_;
  tavok_core::MidiHandler* open_handler_ = nullptr;
};

}  // namespace vireline::sim
