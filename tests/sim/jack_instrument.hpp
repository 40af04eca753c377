#pragma once
// The instrument's USB MIDI side as a JACK client, for tests that go through the real MIDI
// service: a client named "Vireline 6" (JACK names a second one "Vireline 6-01") with a MIDI
// input port "in" and a MIDI output port "out", so the ports the updater lists are
// "Vireline 6:out" and "Vireline 6:in". It records every message that reaches it, answers
// RequestVersion with the reply the test chose, and sends what the test gives it, each
// message as one MIDI event, System Exclusive whole.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <jack/types.h>

#include "sim/jack_server.hpp"

namespace vireline::sim {

using Bytes = std::vector<std::uint8_t>;

class JackInstrument {
 public:
  // Opens and activates the client on `server`; throws std::runtime_error when it cannot.
  // Another name gives another device with the same two ports.
  explicit JackInstrument(const JackServer& server, const std::string& name = "Vireline 6");
  // Closes the client: its ports disappear from the server.
  ~JackInstrument();
  JackInstrument(const JackInstrument&) = delete;
  JackInstrument& operator=(const JackInstrument&) = delete;

  // The name the server gave the client, and the full names of its ports.
  const std::string& client_name() const { return client_name_; }
  std::string input_port_name() const;
  std::string output_port_name() const;

  // The reply to every RequestVersion from now on; nothing, as at the start, leaves the
  // request unanswered.
  void answer_version_with(std::optional<Bytes> reply);
  // Queues `message` to go out in the next process cycle.
  void send(Bytes message);

  // Every message received so far, in order.
  std::vector<Bytes> received() const;

  // The waits below give up after a generous deadline, so that a fault fails a test
  // instead of hanging it; they return false then.

  // Waits until at least `count` messages have been received.
  bool wait_for_received(std::size_t count) const;
  // Waits until everything queued has gone out and `cycles` further process cycles have
  // run: whatever was sent has reached a connected client by then.
  bool wait_until_sent(std::size_t cycles = 2) const;

  // Waits until exactly `input` ports are connected to the input port and `output` ports to
  // the output port. The server makes a new connection visible at the start of a cycle.
  bool wait_for_connections(int input, int output) const;

  // A cycle is known by JACK's frame count at its start, which grows by the cycle's length
  // from one cycle to the next.

  // The start of the cycle the server began last. JACK keeps it where any thread of a client
  // can read it, so a test learns which cycle is under way.
  jack_nframes_t current_cycle_start() const;
  // Waits until the instrument has run a cycle whose graph connects exactly `input` ports to
  // the input port and `output` ports to the output port; the start of the first cycle since
  // which the cycles it ran had those connections, or nothing after the deadline.
  std::optional<jack_nframes_t> wait_for_cycle_with_connections(int input, int output) const;

 private:
  static int process(std::uint32_t frames, void* self);
  void note_connections();
  void receive(void* buffer);
  void transmit(void* buffer);

  jack_client_t* client_ = nullptr;
  jack_port_t* input_ = nullptr;
  jack_port_t* output_ = nullptr;
  std::string client_name_;

  // The process callback takes this lock too: fine on a server without real-time scheduling,
  // and it keeps the recording simple.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Bytes> received_;
  std::deque<Bytes> outgoing_;
  std::optional<Bytes> version_reply_;
  std::uint64_t cycles_ = 0;
  struct CycleConnections {
    int input = 0;
    int output = 0;
    jack_nframes_t since = 0;
  };
  CycleConnections cycle_connections_;
};

}  // namespace vireline::sim
