// The instrument's serial side for test programs that run under Wine, which cannot hold a
// pseudo-terminal themselves. Runs the given command (the test program through Wine's
// launcher) with the server's TCP port on the local host in VIRELINE_SERIAL_SIM_PORT, serves
// until the command ends and ends with its exit code.
//
// Every connection gets an instrument of its own on a new pseudo-terminal, which becomes a
// COM port of the Wine prefix in $WINEPREFIX: a link dosdevices/comN to the device end, as
// Wine maps its COM ports. The connection then drives that instrument with the requests of
// sim/remote_protocol.hpp; the port goes away with the connection.
//
// usage: vireline-serial-sim-server COMMAND [ARGUMENT...]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "sim/remote_protocol.hpp"
#include "sim/serial_instrument.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vireline::sim::Bytes;
using vireline::sim::Listener;
using vireline::sim::SerialInstrument;

// Wine's own COM ports, made from the machine's serial devices, take the low numbers.
constexpr unsigned FIRST_PORT_NUMBER = 100;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// One client's end of a connection, as lines and raw bytes.
class Connection {
 public:
  explicit Connection(int socket) : socket_(socket) {}
  ~Connection() { ::close(socket_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Nothing once the client has gone.
  std::optional<std::string> receive_line() {
    auto line = received_.next_line();
    while (!line) {
      char buffer[4096];
      const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return std::nullopt;
      received_.add(buffer, static_cast<std::size_t>(count));
      line = received_.next_line();
    }
    return line;
  }

  void send(std::string_view text) { send_bytes(text.data(), text.size()); }
  void send(const Bytes& bytes) { send_bytes(bytes.data(), bytes.size()); }

 private:
  void send_bytes(const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t count = ::send(socket_, at, size, MSG_NOSIGNAL);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) fail("send");
      at += count;
      size -= static_cast<std::size_t>(count);
    }
  }

  int socket_;
  vireline::sim::remote::ReceivedLines received_;
};

std::optional<Listener> listener_named(std::string_view name) {
  if (name == "ui") return Listener::UiReceiver;
  if (name == "voice") return Listener::VoiceBootloader;
  return std::nullopt;
}

// Carries out one request and answers it.
void answer(SerialInstrument& instrument, std::string_view request, Connection& client) {
  const auto space = request.find(' ');
  const auto verb = request.substr(0, space);
  const auto argument = space == std::string_view::npos ? std::string_view() : request.substr(space + 1);
  if (verb == "midi") {
    const auto message = vireline::sim::remote::from_hex(argument);
    if (!message) return client.send("error not a MIDI message in hex\n");
    instrument.follow_midi(*message);
    return client.send("ok\n");
  }
  if (verb == "listen") {
    const auto listener = listener_named(argument);
    if (!listener) return client.send("error no such listener\n");
    instrument.listen(*listener);
    return client.send("ok\n");
  }
  if (verb == "arm") {
    const auto fault = vireline::sim::remote::parse_fault(argument);
    if (!fault) return client.send("error not a fault\n");
    instrument.arm(*fault);
    return client.send("ok\n");
  }
  if (verb == "drop-after") {
    const auto count = vireline::sim::remote::parse_count(argument);
    if (!count) return client.send("error not a count\n");
    instrument.drop_line_after(*count);
    return client.send("ok\n");
  }
  if (verb == "drop") {
    instrument.drop_line();
    return client.send("ok\n");
  }
  if (verb == "dropped") return client.send(instrument.line_dropped() ? "yes\n" : "no\n");
  if (verb == "received-since-fault") {
    const auto count = instrument.received_since_fault();
    return client.send(count ? fmt::format("{}\n", *count) : std::string("none\n"));
  }
  if (verb == "flash") {
    const auto listener = listener_named(argument);
    if (!listener) return client.send("error no such flash\n");
    const auto flash = *listener == Listener::UiReceiver ? instrument.ui_flash() : instrument.voice_flash();
    client.send(fmt::format("{}\n", flash.size()));
    return client.send(flash);
  }
  client.send(fmt::format("error unknown request: {}\n", request));
}

// Links a new COM port of the prefix to `device`: the first free number from `next_number`
// on, so that ports left behind by a server that ended, or made by another one running at the
// same time, are passed over.
std::pair<fs::path, std::string> link_port(const fs::path& dosdevices, const std::string& device,
                                           std::atomic<unsigned>& next_number) {
  while (true) {
    const unsigned number = next_number++;
    const auto link = dosdevices / fmt::format("com{}", number);
    std::error_code error;
    fs::create_symlink(device, link, error);
    if (!error) return {link, fmt::format("COM{}", number)};
    if (error != std::errc::file_exists) throw fs::filesystem_error("cannot make a COM port", link, error);
  }
}

void serve(int socket, const fs::path& dosdevices, std::atomic<unsigned>& next_number) {
  std::optional<fs::path> port_link;
  try {
    Connection client(socket);
    SerialInstrument instrument;
    const auto [link, port_name] = link_port(dosdevices, instrument.device_path(), next_number);
    port_link = link;
    client.send(port_name + "\n");
    while (const auto request = client.receive_line()) answer(instrument, *request, client);
  } catch (const std::exception& error) {
    std::cerr << "serial simulator connection: " << error.what() << '\n';
  }
  std::error_code ignored;
  if (port_link) fs::remove(*port_link, ignored);
}

int listening_socket() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener, 16) != 0) fail("listen");
  return listener;
}

unsigned short port_of(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
  return ntohs(address.sin_port);
}

// Every connection on a thread of its own, for as long as the process lives.
void accept_connections(int listener, fs::path dosdevices) {
  static std::atomic<unsigned> next_number = FIRST_PORT_NUMBER;
  while (true) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      fail("accept");
    }
    std::thread(serve, client, dosdevices, std::ref(next_number)).detach();
  }
}

// Runs the command to its end: its exit code, or 128 and the signal's number.
int run(char** command) {
  pid_t child = 0;
  if (const int error = ::posix_spawnp(&child, command[0], nullptr, nullptr, command, environ); error != 0) {
    errno = error;
    fail("cannot start the command");
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " COMMAND [ARGUMENT...]\n";
    return 2;
  }
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) {
    std::cerr << argv[0] << ": WINEPREFIX names the Wine prefix whose COM ports to make\n";
    return 2;
  }
  try {
    const int listener = listening_socket();
    ::setenv(vireline::sim::remote::PORT_VARIABLE, std::to_string(port_of(listener)).c_str(), 1);
    std::thread(accept_connections, listener, fs::path(prefix) / "dosdevices").detach();
    const int code = run(argv + 1);
    // Instruments whose clients ended without hanging up go down with the process.
    std::_Exit(code);
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": " << error.what() << '\n';
    return 1;
  }
}
