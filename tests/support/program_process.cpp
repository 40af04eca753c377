#include "support/program_process.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vireline::testing {

ProgramProcess::ProgramProcess(const std::filesystem::path& program, std::vector<std::string> environment) {
  std::vector<char*> variables;
  for (auto& variable : environment) variables.push_back(variable.data());
  variables.push_back(nullptr);
  std::string path = program.string();
  char* arguments[] = {path.data(), nullptr};
  if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, arguments, variables.data()) != 0) pid_ = -1;
}

ProgramProcess::~ProgramProcess() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    wait();
  }
}

int ProgramProcess::wait() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ended_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> no_machine_midi_environment() {
  return {"JACK_DEFAULT_SERVER=vireline-test-no-server-" + std::to_string(::getpid()), "JACK_NO_START_SERVER=1"};
}

bool machine_has_alsa_sequencer() { return std::filesystem::exists("/dev/snd/seq"); }

std::string wait_for_file_lines(const std::filesystem::path& path, std::size_t lines) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string content;
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream read;
    read << file.rdbuf();
    content = read.str();
    if (static_cast<std::size_t>(std::ranges::count(content, '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return content;
}

}  // namespace vireline::testing
