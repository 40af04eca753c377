/*
 * Runs a JACK client whose process callback does all the MIDI work. Each cycle it notes the
 * connection counts, records incoming events (queuing the chosen version reply when a
 * RequestVersion arrives), writes queued outgoing messages, and counts the cycle. Test threads
 * share those fields with the callback under one mutex. They block on a condition variable that
 * the callback notifies after every cycle, so each wait re-checks its condition once per cycle
 * until a fixed deadline passes.
 */
#include "sim/jack_instrument.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <fmt/format.h>

#include "tavok_core/midi_connection.hpp"

namespace vireline::sim {
namespace {

using namespace std::chrono_literals;

constexpr auto wait_deadline = 30s;

// The comparison is byte for byte, so a request with any extra byte goes unanswered.
bool is_version_request(const Bytes& message) {
  const auto& request = tavok_core::command_message(tavok_core::MidiCommand::RequestVersion);
  return std::ranges::equal(message, request);
}

}  // namespace

JackInstrument::JackInstrument(const JackServer& server, const std::string& name) {
  jack_status_t status{};
  // JackNoStartServer makes the open fail instead of launching a server; JackServerName makes it
  // connect to the server name passed as the last argument.
  const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
  client_ = jack_client_open(name.c_str(), options, &status, server.name().c_str());
  if (client_ == nullptr) {
    throw std::runtime_error(fmt::format("cannot open a JACK client on '{}' (status {:#x})", server.name(),
                                         static_cast<unsigned>(status)));
  }
  // JACK may rename the client to keep names unique, so the name it reports is kept rather than
  // the one asked for.
  client_name_ = jack_get_client_name(client_);
  input_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  output_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  // The callback receives this pointer, so the object must not move while the client is active.
  // The callback is set before activation because cycles start once the client is active.
  if (input_ == nullptr || output_ == nullptr || jack_set_process_callback(client_, &JackInstrument::process, this) != 0 ||
      jack_activate(client_) != 0) {
    // The client is closed here because the destructor does not run when the constructor throws.
    jack_client_close(client_);
    throw std::runtime_error(fmt::format("cannot set up the JACK client '{}'", client_name_));
  }
}

JackInstrument::~JackInstrument() {
  // Deactivating first stops the process callback before the client and its ports go away.
  jack_deactivate(client_);
  jack_client_close(client_);
}

std::string JackInstrument::input_port_name() const { return jack_port_name(input_); }
std::string JackInstrument::output_port_name() const { return jack_port_name(output_); }

void JackInstrument::answer_version_with(std::optional<Bytes> reply) {
  std::lock_guard lock(mutex_);
  version_reply_ = std::move(reply);
}

void JackInstrument::send(Bytes message) {
  std::lock_guard lock(mutex_);
  outgoing_.push_back(std::move(message));
}

std::vector<Bytes> JackInstrument::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool JackInstrument::wait_for_received(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait_deadline, [&] { return received_.size() >= count; });
}

bool JackInstrument::wait_until_sent(std::size_t cycles) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, wait_deadline, [&] { return outgoing_.empty(); })) return false;
  // Counted from the cycle that emptied the queue, which has already incremented cycles_. With
  // cycles_ at 40 and cycles = 2, this waits for 42: two full cycles after the last message was
  // written.
  const std::uint64_t until = cycles_ + cycles;
  return changed_.wait_for(lock, wait_deadline, [&] { return cycles_ >= until; });
}

bool JackInstrument::wait_for_connections(int input, int output) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait_deadline, [&] {
    // Live counts, re-checked only when the callback notifies, which happens once per cycle.
    return jack_port_connected(input_) == input && jack_port_connected(output_) == output;
  });
}

jack_nframes_t JackInstrument::current_cycle_start() const { return jack_last_frame_time(client_); }

std::optional<jack_nframes_t> JackInstrument::wait_for_cycle_with_connections(int input, int output) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, wait_deadline,
                         [&] { return cycle_connections_.input == input && cycle_connections_.output == output; })) {
    return std::nullopt;
  }
  return cycle_connections_.since;
}

int JackInstrument::process(std::uint32_t frames, void* self) {
  auto& instrument = *static_cast<JackInstrument*>(self);
  void* input = jack_port_get_buffer(instrument.input_, frames);
  void* output = jack_port_get_buffer(instrument.output_, frames);
  {
    std::lock_guard lock(instrument.mutex_);
    instrument.note_connections();
    instrument.receive(input);
    instrument.transmit(output);
    ++instrument.cycles_;
  }
  // Notifies after the lock is released, so woken waiters do not block on it straight away.
  instrument.changed_.notify_all();
  return 0;
}

// In the process thread JACK answers from the graph this cycle runs.
void JackInstrument::note_connections() {
  const int input = jack_port_connected(input_);
  const int output = jack_port_connected(output_);
  if (input != cycle_connections_.input || output != cycle_connections_.output) {
    // Replaced only on a change, so since stays at the first cycle that had the current counts.
    cycle_connections_ = {.input = input, .output = output, .since = jack_last_frame_time(client_)};
  }
}

void JackInstrument::receive(void* buffer) {
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  for (std::uint32_t index = 0; index < count; ++index) {
    jack_midi_event_t event{};
    // An event JACK cannot read is skipped and not recorded.
    if (jack_midi_event_get(&event, buffer, index) != 0) continue;
    Bytes message(event.buffer, event.buffer + event.size);
    // receive runs before transmit in the same cycle, so the reply goes out in the cycle the
    // request arrived, space permitting.
    if (version_reply_ && is_version_request(message)) outgoing_.push_back(*version_reply_);
    received_.push_back(std::move(message));
  }
}

// A message that does not fit into this cycle's buffer waits for the next cycle.
void JackInstrument::transmit(void* buffer) {
  // A JACK MIDI output buffer must be cleared in every cycle before events are written to it.
  jack_midi_clear_buffer(buffer);
  while (!outgoing_.empty()) {
    const Bytes& message = outgoing_.front();
    // Stopping at the first message that does not fit keeps the order: later messages never
    // overtake it.
    if (jack_midi_event_write(buffer, 0, message.data(), message.size()) != 0) break;
    outgoing_.pop_front();
  }
}

}  // namespace vireline::sim
