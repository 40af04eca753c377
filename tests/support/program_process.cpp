/*
 * Starts programs with posix_spawn under an environment the test chooses, redirecting output as
 * OutputFiles asks. It waits on them with waitpid, polled by poll_for_a_minute, so waits,
 * terminations and file reads end within about a minute. ended_ records that the child was reaped,
 * and the destructor, terminate, pause and resume check it with pid_ before sending any signal.
 * Free helpers build JACK environments and poll files for content.
 */
#include "support/program_process.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vireline::testing {
namespace {

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream read;
  read << file.rdbuf();
  return read.str();
}

// Starts `program` with `arguments` and exactly `environment`, its output streams going to
// the files given; the process's id, or -1.
pid_t spawn(const std::filesystem::path& program, std::vector<std::string> arguments,
            std::vector<std::string> environment, const OutputFiles& output) {
  // argv[0] is the program's own path; argv and variables point into path and the moved-in
  // vectors, which live until posix_spawn returns.
  std::string path = program.string();
  std::vector<char*> argv{path.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> variables;
  for (auto& variable : environment) variables.push_back(variable.data());
  variables.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const auto& [stream, file] : {std::pair{STDOUT_FILENO, &output.standard_output},
                                     std::pair{STDERR_FILENO, &output.standard_error}}) {
    // An empty path leaves that stream where the test's goes.
    if (file->empty()) continue;
    posix_spawn_file_actions_addopen(&actions, stream, file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // File actions run in the order added, so this dup2 replaces any standard_error file opened
  // above.
  if (output.standard_error_descriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output.standard_error_descriptor, STDERR_FILENO);
  }
  // A broken pipe ends the program unless it says otherwise, as when a shell or a desktop
  // starts it, whatever this test process does with the signal: the libraries of the test
  // process (JACK's among them) may ignore or block it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &broken_pipe);
  sigset_t none;
  sigemptyset(&none);
  // Without an empty mask the child would inherit the test process's blocked signals.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn reports failure in its return value; pid is reset so started() answers false.
  if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), variables.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

std::size_t lines_equal_to(const std::string& text, std::string_view line) {
  std::size_t found = 0;
  std::istringstream lines(text);
  // Each exact match adds 1. getline drops the line feed, so for "ok\nno\nok" and "ok" both lines
  // count, the last without a feed included.
  for (std::string read; std::getline(lines, read);) found += read == line;
  return found;
}

bool poll_for_a_minute(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    // done is asked before each deadline check, so a true answer at the last moment still wins;
    // checks are 20 ms apart.
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ProgramProcess::ProgramProcess(const std::filesystem::path& program, std::vector<std::string> environment)
    : pid_(spawn(program, {}, std::move(environment), {})) {}

ProgramProcess::ProgramProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
                               std::vector<std::string> environment, const OutputFiles& output)
    : pid_(spawn(program, std::move(arguments), std::move(environment), output)) {}

ProgramProcess::~ProgramProcess() {
  // Only a started child that is not yet reaped is killed and reaped, so none outlives the test.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    wait();
  }
}

int ProgramProcess::wait() {
  const int status = wait_status();
  // Death by a signal maps to -1; an exit gives its code, 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ProgramProcess::terminate() {
  // A process never started or already reaped is sent nothing and gives 0.
  if (pid_ <= 0 || ended_) return 0;
  kill(pid_, SIGTERM);
  const int status = wait_status();
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

int ProgramProcess::wait_status() {
  int status = 0;
  // A program that hangs fails its test instead of stalling the suite.
  if (!poll_for_a_minute([&] { return waitpid(pid_, &status, WNOHANG) != 0; })) {
    kill(pid_, SIGKILL);
    // After SIGKILL a blocking waitpid reaps the child, and status then reports death by SIGKILL.
    waitpid(pid_, &status, 0);
  }
  ended_ = true;
  return status;
}

void ProgramProcess::pause() const {
  if (pid_ > 0 && !ended_) kill(pid_, SIGSTOP);
}

void ProgramProcess::resume() const {
  if (pid_ > 0 && !ended_) kill(pid_, SIGCONT);
}

bool ProgramProcess::wait_until_done_with_jack() const {
  const auto maps = "/proc/" + std::to_string(pid_) + "/maps";
  // The wait ends once no mapped path contains "/jack_db-"; a maps file that cannot be read comes
  // back empty and also ends it.
  return poll_for_a_minute([&] { return read_whole(maps).find("/jack_db-") == std::string::npos; });
}

std::vector<std::string> jack_server_environment(const std::string& name) {
  // JACK_NO_START_SERVER keeps the client library from starting a server when the named one does
  // not answer.
  return {"JACK_DEFAULT_SERVER=" + name, "JACK_NO_START_SERVER=1"};
}

std::vector<std::string> no_machine_midi_environment() {
  // The test process's id keeps this server name apart from those of tests running at the same
  // time.
  return jack_server_environment("vireline-test-no-server-" + std::to_string(::getpid()));
}

bool machine_has_alsa_sequencer() { return std::filesystem::exists("/dev/snd/seq"); }

std::string wait_for_file(const std::filesystem::path& path, const std::function<bool(const std::string&)>& complete) {
  std::string content;
  // The poll's own answer is dropped; the caller gets the last content read either way.
  poll_for_a_minute([&] {
    content = read_whole(path);
    return complete(content);
  });
  return content;
}

std::string wait_for_file_lines(const std::filesystem::path& path, std::size_t lines) {
  return wait_for_file(path, [lines](const std::string& content) {
    // Counts line feeds only, so a last line still being written without its feed does not count
    // yet.
    return static_cast<std::size_t>(std::ranges::count(content, '\n')) >= lines;
  });
}

}  // namespace vireline::testing
