#pragma once
// When a connection that one of this program's MIDI ports has just made carries messages, one
// implementation per operating system (posix/, win32/). The systems differ: an ALSA sequencer
// subscription, and a port the Windows multimedia API opens, carry messages once the open
// returns; a JACK connection only from the start of a later process cycle, and a message sent
// before then goes out on the old graph and is lost. The MIDI service opens no port without
// this wait, so that a command sent at once reaches the instrument.

#include <optional>
#include <string>
#include <string_view>

namespace tavok_core::platform {

// A connection between a port of this program and another port, named as the MIDI system
// names them.
struct NewConnection {
  // The system the port runs on, as RtMidi names it ("alsa", "jack", "winmm").
  std::string_view system;
  // The client name this program asked for; the system may have made it unique.
  std::string_view own_client;
  // The name of this program's port within its client.
  std::string_view own_port;
  // The full name of the port at the other end, as the system lists it.
  std::string_view peer_port;
};

// Returns once a message sent on `connection` reaches the other end; the reason, in the
// system's terms, when the system does not put the connection in force.
std::optional<std::string> wait_until_in_force(const NewConnection& connection);

}  // namespace tavok_core::platform
