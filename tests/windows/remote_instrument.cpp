/*
 * Runs the simulated instrument's operations over a loopback TCP connection to the serial
 * simulator server, each as one text request line answered by one line. The constructor finds the
 * server's port in an environment variable, connects, and takes the first line the server sends as
 * the COM port name. Every operation goes through ask, which sends a request, reads the answer
 * line and throws when it starts with "error". Received bytes collect in received_, so lines and
 * raw flash bytes are taken in order from the one stream.
 */
#include "remote_instrument.hpp"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace vireline::windows_testing {
namespace {

void start_winsock() {
  // A function-local static starts Winsock once per process; if WSAStartup fails, the exception
  // leaves the static uninitialised and the next call tries again.
  static const bool started = [] {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("Winsock does not start");
    return true;
  }();
  static_cast<void>(started);
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " (Winsock error " + std::to_string(WSAGetLastError()) + ")");
}

std::uint16_t server_port() {
  const char* port = std::getenv(sim::remote::PORT_VARIABLE);
  if (port == nullptr) {
    throw std::runtime_error(std::string(sim::remote::PORT_VARIABLE) +
                             " is not set: run this program through vireline-serial-sim-server (scripts/test-windows)");
  }
  // std::stoul throws when the variable holds no number.
  return static_cast<std::uint16_t>(std::stoul(port));
}

}  // namespace

RemoteInstrument::RemoteInstrument() {
  start_winsock();
  socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) fail("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server_port());
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The socket is closed here because a constructor that throws never runs the destructor.
    closesocket(socket_);
    fail("cannot reach the serial simulator");
  }
  // The server's first line names the port, such as COM100.
  port_name_ = receive_line();
}

RemoteInstrument::~RemoteInstrument() { closesocket(socket_); }

void RemoteInstrument::follow_midi(const sim::Bytes& message) { ask("midi " + sim::remote::hex(message)); }

void RemoteInstrument::listen(sim::Listener listener) {
  ask(listener == sim::Listener::UiReceiver ? "listen ui" : "listen voice");
}

void RemoteInstrument::arm(const sim::Fault& fault) { ask(sim::remote::fault_request(fault)); }

void RemoteInstrument::drop_line_after(std::uint64_t count) { ask("drop-after " + std::to_string(count)); }

void RemoteInstrument::drop_line() { ask("drop"); }

bool RemoteInstrument::line_dropped() { return ask("dropped") == "yes"; }

std::optional<std::uint64_t> RemoteInstrument::received_since_fault() {
  const std::string count = ask("received-since-fault");
  if (count == "none") return std::nullopt;
  return std::stoull(count);
}

sim::Bytes RemoteInstrument::voice_flash() { return flash("voice"); }
sim::Bytes RemoteInstrument::ui_flash() { return flash("ui"); }

sim::Bytes RemoteInstrument::flash(const char* which) {
  // The answer to a flash request is a byte count, and that many raw bytes follow it. For an
  // answer of 4, four bytes are read by count, not as a line.
  const auto size = std::stoull(ask(std::string("flash ") + which));
  std::string bytes(size, '\0');
  receive_into(bytes.data(), bytes.size());
  return sim::Bytes(bytes.begin(), bytes.end());
}

std::string RemoteInstrument::ask(const std::string& request) {
  send(request + "\n");
  std::string answer = receive_line();
  // rfind from position 0 tests only whether the answer begins with "error".
  if (answer.rfind("error", 0) == 0) throw std::runtime_error("the serial simulator refused \"" + request + "\": " + answer);
  return answer;
}

std::string RemoteInstrument::receive_line() {
  // An earlier recv may have brought more than one line, so the buffer is asked before the socket.
  auto line = received_.next_line();
  while (!line) {
    char buffer[4096];
    const int count = ::recv(socket_, buffer, sizeof buffer, 0);
    if (count <= 0) fail("the serial simulator went away");
    received_.add(buffer, static_cast<std::size_t>(count));
    line = received_.next_line();
  }
  return *line;
}

void RemoteInstrument::receive_into(char* data, std::size_t size) {
  // Bytes already buffered behind the size line are taken first. The rest go straight into data,
  // at most 1 MiB per recv, so that the length fits in an int.
  for (std::size_t done = received_.take(data, size); done < size;) {
    const int count = ::recv(socket_, data + done, static_cast<int>(std::min<std::size_t>(size - done, 1 << 20)), 0);
    if (count <= 0) fail("the serial simulator went away");
    done += static_cast<std::size_t>(count);
  }
}

void RemoteInstrument::send(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    // send may take fewer bytes than offered, so the loop goes on from where it stopped.
    const int count = ::send(socket_, text.data() + done, static_cast<int>(text.size() - done), 0);
    if (count == SOCKET_ERROR) fail("cannot send to the serial simulator");
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace vireline::windows_testing
