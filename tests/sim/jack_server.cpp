#include "sim/jack_server.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace vireline::sim {
namespace {

using namespace std::chrono_literals;

// Guards against a server that never comes up or never goes down, or a lock that is never
// released; a healthy run needs a fraction of this.
constexpr auto lock_deadline = 120s;
constexpr auto start_deadline = 30s;
constexpr auto stop_deadline = 20s;
constexpr auto poll_interval = 10ms;

std::string executable_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(fmt::format("{} is not installed (package jackd2)", program));
}

// One name for every test server of this user: the lock lets only one run at a time, and jackd2
// takes over a registry entry of its own name whose server has died, while an entry under any
// other name stays until the machine restarts. With a fresh name per server, each one that was
// killed before it could unregister held one of jackd2's eight slots for good, and once eight
// were gone no test server could start ("Too many servers already active").
std::string test_server_name() { return fmt::format("vireline-test-{}", ::getuid()); }

void ignore_jack_message(const char*) {}
void print_jack_message(const char* message) { std::fprintf(stderr, "%s\n", message); }

bool accepts_clients(const std::string& server_name) {
  jack_status_t status{};
  const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
  jack_client_t* probe = jack_client_open("vireline-probe", options, &status, server_name.c_str());
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

}  // namespace

JackServer::JackServer() : name_(test_server_name()) {
  lock_machine_wide();
  try {
    start();
    wait_until_accepting_clients();
  } catch (...) {
    stop();
    throw;
  }
  if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) {
    had_default_ = true;
    previous_default_ = previous;
  }
  ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackServer::~JackServer() {
  if (had_default_) {
    ::setenv("JACK_DEFAULT_SERVER", previous_default_.c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
  stop();
}

void JackServer::lock_machine_wide() {
  const std::string path = fmt::format("/tmp/vireline-jack-{}.lock", ::getuid());
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd_ < 0) throw std::runtime_error(fmt::format("cannot open {}", path));
  const auto deadline = std::chrono::steady_clock::now() + lock_deadline;
  while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(lock_fd_);
      lock_fd_ = -1;
      throw std::runtime_error(fmt::format("another process has held {} for too long", path));
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

void JackServer::start() {
  const std::string jackd = executable_on_path("jackd");
  std::string log_template = "/tmp/vireline-jackd-XXXXXX";
  const int log_fd = ::mkostemp(log_template.data(), O_CLOEXEC);
  if (log_fd < 0) throw std::runtime_error("cannot create a file for jackd's output");
  log_path_ = log_template;

  // Synchronous: each cycle waits for every client. In the default asynchronous mode a client
  // that a loaded machine schedules late falls out of step with the cycle, and MIDI events
  // then arrived twice or not at all.
  std::vector<std::string> args{jackd, "--name", name_, "--no-realtime", "--sync",
                                "-d", "dummy", "-r", "48000", "-p", "256"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec. The server must not outlive a test
    // process that dies without running its destructors.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(log_fd);
  if (pid_ < 0) throw std::runtime_error("cannot start jackd: fork failed");
}

void JackServer::wait_until_accepting_clients() {
  // A refused probe prints a few lines each time; keep them out of the test's output.
  jack_set_error_function(&ignore_jack_message);
  jack_set_info_function(&ignore_jack_message);
  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  bool accepting = accepts_clients(name_);
  while (!accepting && server_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(poll_interval);
    accepting = accepts_clients(name_);
  }
  jack_set_error_function(&print_jack_message);
  jack_set_info_function(&print_jack_message);
  if (!accepting) {
    throw std::runtime_error(fmt::format("jackd did not start serving '{}':\n{}", name_, output()));
  }
}

bool JackServer::server_running() {
  int exit_status = 0;
  if (::waitpid(pid_, &exit_status, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

void JackServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stop_deadline;
    int exit_status = 0;
    while (::waitpid(pid_, &exit_status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &exit_status, 0);
        break;
      }
      std::this_thread::sleep_for(poll_interval);
    }
    pid_ = -1;
  }
  if (!log_path_.empty()) {
    ::unlink(log_path_.c_str());
    log_path_.clear();
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::string JackServer::output() const {
  std::ifstream log(log_path_);
  std::ostringstream text;
  text << log.rdbuf();
  return text.str();
}

}  // namespace vireline::sim
