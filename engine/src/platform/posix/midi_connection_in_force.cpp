// On Linux RtMidi runs on the ALSA sequencer, whose subscriptions are in force once made, or
// on JACK. A JACK connection changes the graph the server is to run next, and the server takes
// that graph up at the start of a later cycle; RtMidi hands a message over in its client's
// next cycle, which can still run on the old graph. What JACK reports of a port's connections
// is the graph it runs, so the wait asks that until the new connection shows. RtMidi keeps its
// own JACK client to itself: the question goes through a client of the wait's own, never
// activated, so that it takes no part in the cycles, and closed before the wait returns, so
// that the program holds no JACK client beyond its MIDI connection.

#include <cctype>
#include <chrono>
#include <memory>
#include <thread>

#include <jack/jack.h>

#include <fmt/format.h>

#include "platform/midi_connection_in_force.hpp"

namespace tavok_core::platform {
namespace {

using namespace std::chrono_literals;

// A JACK cycle lasts a few milliseconds.
constexpr auto poll_interval = 1ms;
// JACK takes up a pending graph no later than one client time-out (500 ms unless the server
// was started with another) after it last took one up, even while a client is late, and gives
// a client's activation, which waits for the same, ten time-outs before it fails. A
// connection not in force after as long belongs to a server that no longer runs its cycles:
// nothing would pass through it.
constexpr auto give_up_after = 5s;

struct ClientCloser {
  void operator()(jack_client_t* client) const { jack_client_close(client); }
};
using QueryClient = std::unique_ptr<jack_client_t, ClientCloser>;

struct JackFree {
  void operator()(const char** names) const { jack_free(names); }
};
using PortNames = std::unique_ptr<const char*[], JackFree>;

// A port of this program's client. JACK names a client that asks for a name already taken
// "<name>-01", "<name>-02", ... up to "-99", and a port "<client>:<port>".
bool is_own_port(std::string_view port_name, const NewConnection& connection) {
  if (!port_name.ends_with(connection.own_port)) return false;
  port_name.remove_suffix(connection.own_port.size());
  if (!port_name.ends_with(':')) return false;
  port_name.remove_suffix(1);
  if (!port_name.starts_with(connection.own_client)) return false;
  port_name.remove_prefix(connection.own_client.size());
  const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  return port_name.empty() || (port_name.size() == 3 && port_name[0] == '-' && is_digit(port_name[1]) &&
                               is_digit(port_name[2]));
}

bool runs_connection(jack_client_t* query, const jack_port_t* peer, const NewConnection& connection) {
  const PortNames connected(jack_port_get_all_connections(query, peer));
  if (!connected) return false;
  for (const char** name = connected.get(); *name != nullptr; ++name) {
    if (is_own_port(*name, connection)) return true;
  }
  return false;
}

std::optional<std::string> wait_until_jack_runs(const NewConnection& connection) {
  // The same server as RtMidi's clients: the default one, never started for the question.
  jack_status_t status{};
  const QueryClient query(jack_client_open(std::string(connection.own_client).c_str(), JackNoStartServer, &status));
  if (!query) {
    return fmt::format("cannot ask JACK about the connection with '{}' (status {:#x})", connection.peer_port,
                       static_cast<unsigned>(status));
  }
  const jack_port_t* peer = jack_port_by_name(query.get(), std::string(connection.peer_port).c_str());
  if (peer == nullptr) return fmt::format("JACK has no port '{}'", connection.peer_port);
  const auto give_up = std::chrono::steady_clock::now() + give_up_after;
  while (!runs_connection(query.get(), peer, connection)) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return fmt::format("JACK did not put the connection with '{}' in force within {} s", connection.peer_port,
                         std::chrono::seconds(give_up_after).count());
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> wait_until_in_force(const NewConnection& connection) {
  if (connection.system != "jack") return std::nullopt;
  return wait_until_jack_runs(connection);
}

}  // namespace tavok_core::platform
