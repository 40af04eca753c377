// The instrument's serial side for test programs that run under Wine, which cannot hold a
// pseudo-terminal themselves. Runs the given command (the test program through Wine's
// launcher) with the server's TCP port on the local host in VIRELINE_SERIAL_SIM_PORT, serves
// until the command ends and ends with its exit code.
//
// Every connection gets an instrument of its own on a new pseudo-terminal, which becomes a
// COM port of the Wine prefix in $WINEPREFIX: a link dosdevices/comN to the device end, as
// Wine maps its COM ports. The connection then drives that instrument with the requests of
// sim/remote_protocol.hpp; the port goes away with the connection, and every port that is
// left goes away when the server ends. An interrupt, hang-up or termination request is passed
// on to the command, whose end the server then waits for.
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
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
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
// How long to wait before taking a connection again after the system lacked the descriptors
// or memory for it.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Writes `message` as one line to the standard error stream, in one write: the server's
// threads report at the same time, and a line written in pieces could be cut by another's.
void report(std::string message) {
  message += '\n';
  std::string_view rest = message;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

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

// The COM ports made so far and not yet removed, so that none outlives the server.
class PortLinks {
 public:
  explicit PortLinks(fs::path dosdevices) : dosdevices_(std::move(dosdevices)) {}

  // A new COM port on `device`, the first free number on, so that ports left behind by a
  // server that ended, or made by another one running at the same time, are passed over; its
  // name ("COM100"). Fails once the server is ending.
  std::string make(const fs::path& device) {
    const std::lock_guard lock(mutex_);
    if (closed_) throw std::runtime_error("the server is ending");
    for (;;) {
      const unsigned number = next_number_++;
      const fs::path link = dosdevices_ / fmt::format("com{}", number);
      std::error_code error;
      fs::create_symlink(device, link, error);
      if (error == std::errc::file_exists) continue;
      if (error) throw fs::filesystem_error("cannot make a COM port", link, error);
      auto name = fmt::format("COM{}", number);
      links_.emplace(name, link);
      return name;
    }
  }

  void remove(const std::string& name) {
    const std::lock_guard lock(mutex_);
    if (const auto link = links_.find(name); link != links_.end()) remove_link(link);
  }

  // Removes every port left and makes no more.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    while (!links_.empty()) remove_link(links_.begin());
  }

 private:
  void remove_link(std::map<std::string, fs::path>::iterator link) {
    std::error_code error;
    if (!fs::remove(link->second, error) && error) {
      report(fmt::format("cannot remove \"{}\": {}", link->second.string(), error.message()));
    }
    links_.erase(link);
  }

  std::mutex mutex_;
  const fs::path dosdevices_;
  unsigned next_number_ = FIRST_PORT_NUMBER;
  std::map<std::string, fs::path> links_;
  bool closed_ = false;
};

void serve(int socket, PortLinks& ports) {
  Connection client(socket);
  std::string port_name;
  try {
    SerialInstrument instrument;
    port_name = ports.make(instrument.device_path());
    client.send(port_name + "\n");
    while (const auto request = client.receive_line()) answer(instrument, *request, client);
  } catch (const std::exception& error) {
    report(fmt::format("{}: {}", port_name.empty() ? "a new connection" : port_name, error.what()));
  }
  if (!port_name.empty()) ports.remove(port_name);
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

// Why taking a connection failed, as far as serving goes on.
enum class AcceptFailure {
  // The connection went away before it was taken, or the wait was interrupted: take the
  // next one.
  ConnectionGone,
  // The system lacks descriptors, memory or a thread for now: try again after a pause.
  LackOfResources,
  // Anything else: no connection can be taken any more.
  Lasting,
};

AcceptFailure accept_failure(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    // Network errors that Linux passes on from the new connection.
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
      return AcceptFailure::ConnectionGone;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
      return AcceptFailure::LackOfResources;
    default:
      return AcceptFailure::Lasting;
  }
}

// Serves every connection on a thread of its own. A lack of resources is waited out (the
// connection waits in the listener's queue); a lasting failure ends the serving and closes
// the listener, so that clients are refused rather than left waiting.
void accept_connections(int listener, PortLinks& ports, std::atomic<bool>& failed) {
  bool waiting = false;
  while (true) {
    int error = 0;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      error = errno;
    } else {
      try {
        std::thread(serve, client, std::ref(ports)).detach();
        waiting = false;
        continue;
      } catch (const std::system_error& thread_error) {
        ::close(client);
        error = thread_error.code().value();
      } catch (const std::bad_alloc&) {
        ::close(client);
        error = ENOMEM;
      }
    }
    switch (accept_failure(error)) {
      case AcceptFailure::ConnectionGone:
        continue;
      case AcceptFailure::LackOfResources:
        if (!waiting) {
          report(fmt::format("vireline-serial-sim-server: cannot take connections for now ({}); trying again until it can",
                             std::strerror(error)));
          waiting = true;
        }
        std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
        continue;
      case AcceptFailure::Lasting:
        report(fmt::format("vireline-serial-sim-server: taking connections failed ({}); it serves no new connection",
                           std::strerror(error)));
        failed = true;
        ::close(listener);
        return;
    }
  }
}

// The signals passed on to the command. The server blocks them in all its threads and takes
// them one by one (forward_signals); the command starts with none blocked.
sigset_t passed_on_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&signals, signal);
  return signals;
}

// The command the server runs, and ends with.
class Command {
 public:
  explicit Command(char** arguments) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int error = ::posix_spawnp(&pid_, arguments[0], nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      errno = error;
      fail("cannot start the command");
    }
  }

  // Waits for the command to end: its exit code, or 128 and the signal's number.
  int wait() {
    // Until the end is recorded the command stays unreaped, so its process id cannot pass to
    // another process that signal() would then reach.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) fail("waitid");
    }
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) fail("waitpid");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void signal(int signal) {
    const std::lock_guard lock(mutex_);
    if (!ended_) ::kill(pid_, signal);
  }

 private:
  pid_t pid_ = 0;
  std::mutex mutex_;
  bool ended_ = false;
};

void forward_signals(sigset_t signals, Command& command) {
  while (true) {
    int signal = 0;
    if (::sigwait(&signals, &signal) == 0) command.signal(signal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    report(fmt::format("usage: {} COMMAND [ARGUMENT...]", argv[0]));
    return 2;
  }
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) {
    report(fmt::format("{}: WINEPREFIX names the Wine prefix whose COM ports to make", argv[0]));
    return 2;
  }
  const sigset_t signals = passed_on_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Connections still open when the command ends go down with the process; their threads
  // are left running, so the process ends with _Exit, after every port is removed. What the
  // threads use is static, so that it outlives them whatever way main goes.
  static PortLinks ports(fs::path(prefix) / "dosdevices");
  static std::atomic<bool> serving_failed = false;
  int code = 1;
  try {
    const int listener = listening_socket();
    ::setenv(vireline::sim::remote::PORT_VARIABLE, std::to_string(port_of(listener)).c_str(), 1);
    std::thread(accept_connections, listener, std::ref(ports), std::ref(serving_failed)).detach();
    static Command command(argv + 1);
    std::thread(forward_signals, signals, std::ref(command)).detach();
    code = command.wait();
  } catch (const std::exception& error) {
    report(fmt::format("{}: {}", argv[0], error.what()));
  }
  ports.close();
  if (code == 0 && serving_failed) code = 1;
  std::_Exit(code);
}
