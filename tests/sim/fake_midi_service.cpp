/*
 * Implements the MIDI service in process. open_input and open_output hand out Input and Output
 * objects that refer back to the service. An Input puts its handler in a single slot that deliver
 * calls, and clears the slot when destroyed. An Output forwards each message to the service's
 * send, which either fails with the scripted error or records the message and runs the reply hook.
 * Two mutexes split the state: mutex_ guards ports, recordings and hooks, and delivery_mutex_
 * guards the handler slot. Hooks run after mutex_ is released, so they may call back into the
 * service.
 */
#include "sim/fake_midi_service.hpp"

#include <fmt/format.h>

namespace vireline::sim {

using tavok_core::MidiHandler;
using tavok_core::MidiSendResult;
using tavok_core::platform::MidiOpenError;

class FakeMidiService::Input final : public tavok_core::platform::MidiInput {
 public:
  // There is one handler slot, so it holds the most recently opened input's handler, by address of
  // this object's member.
  Input(FakeMidiService& service, std::size_t index, MidiHandler handler)
      : service_(service), index_(index), handler_(std::move(handler)) {
    std::lock_guard lock(service_.delivery_mutex_);
    service_.open_handler_ = &handler_;
  }
  ~Input() override {
    {
      std::lock_guard lock(service_.delivery_mutex_);
      // The slot is cleared under the delivery lock before the close is recorded, so the event
      // hook never runs while that lock is held.
      service_.open_handler_ = nullptr;
    }
    service_.record(fmt::format("close input {}", index_));
  }

 private:
  FakeMidiService& service_;
  std::size_t index_;
  MidiHandler handler_;
};

class FakeMidiService::Output final : public tavok_core::platform::MidiOutput {
 public:
  Output(FakeMidiService& service, std::size_t index) : service_(service), index_(index) {}
  ~Output() override { service_.record(fmt::format("close output {}", index_)); }

  MidiSendResult send(std::span<const std::uint8_t> message) override {
    return service_.send(Bytes(message.begin(), message.end()));
  }

 private:
  FakeMidiService& service_;
  std::size_t index_;
};

FakeMidiService::FakeMidiService(std::vector<Port> inputs, std::vector<Port> outputs)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

std::vector<FakeMidiService::Port> FakeMidiService::instrument_ports() { return {Port{"Vireline 6"}}; }

std::vector<std::string> FakeMidiService::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Bytes> FakeMidiService::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeMidiService::on_send(std::function<void(const Bytes&)> reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

void FakeMidiService::fail_sends(tavok_core::MidiSendError error) {
  std::lock_guard lock(mutex_);
  send_error_ = std::move(error);
}

void FakeMidiService::while_opening_output(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  opening_output_hook_ = std::move(hook);
}

// The handler runs with the delivery lock held, so it must not call deliver or input_open or close
// the input on the same thread.
bool FakeMidiService::deliver(const Bytes& message, std::uint64_t time_stamp) {
  std::lock_guard lock(delivery_mutex_);
  if (open_handler_ == nullptr) return false;
  (*open_handler_)(time_stamp, message);
  return true;
}

bool FakeMidiService::input_open() const {
  std::lock_guard lock(delivery_mutex_);
  return open_handler_ != nullptr;
}

void FakeMidiService::set_ports(std::vector<Port> inputs, std::vector<Port> outputs) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(inputs);
  outputs_ = std::move(outputs);
}

std::vector<std::optional<std::string>> FakeMidiService::input_port_names() {
  std::lock_guard lock(mutex_);
  std::vector<std::optional<std::string>> names;
  for (const auto& port : inputs_) names.push_back(port.name);
  return names;
}

std::vector<std::optional<std::string>> FakeMidiService::output_port_names() {
  std::lock_guard lock(mutex_);
  std::vector<std::optional<std::string>> names;
  for (const auto& port : outputs_) names.push_back(port.name);
  return names;
}

std::expected<std::unique_ptr<tavok_core::platform::MidiInput>, MidiOpenError> FakeMidiService::open_input(
    std::size_t index, std::string_view connection_name, MidiHandler handler) {
  {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for an index past the listed ports.
    if (inputs_.at(index).fails_to_open) return std::unexpected(MidiOpenError{"input port is busy"});
  }
  record(fmt::format("open input {} as {}", index, connection_name));
  return std::make_unique<Input>(*this, index, std::move(handler));
}

std::expected<std::unique_ptr<tavok_core::platform::MidiOutput>, MidiOpenError> FakeMidiService::open_output(
    std::size_t index, std::string_view connection_name) {
  // The hook runs before the port's fails_to_open flag is read, so it can change the ports with
  // set_ports and affect this very open.
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = opening_output_hook_;
  }
  if (hook) hook();
  {
    std::lock_guard lock(mutex_);
    if (outputs_.at(index).fails_to_open) return std::unexpected(MidiOpenError{"output port is busy"});
  }
  record(fmt::format("open output {} as {}", index, connection_name));
  return std::make_unique<Output>(*this, index);
}

void FakeMidiService::on_event(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  event_hook_ = std::move(hook);
}

// The event is stored before the hook sees it, so a hook that reads events() finds it included.
void FakeMidiService::record(std::string event) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    hook = event_hook_;
  }
  if (hook) hook(event);
}

MidiSendResult FakeMidiService::send(const Bytes& message) {
  std::function<void(const Bytes&)> reply;
  {
    std::lock_guard lock(mutex_);
    // A failed send is neither recorded nor replied to; send_error_ stays set, so every later send
    // fails too.
    if (send_error_) return std::unexpected(*send_error_);
    sent_.push_back(message);
    reply = reply_;
  }
  // The reply runs outside the lock, so it may call deliver or sent().
  if (reply) reply(message);
  return {};
}

}  // namespace vireline::sim
