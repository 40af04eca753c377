#pragma once
// A program started as a process of its own with exactly the environment a test gives it,
// killed at the end of the test if it is still running.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vireline::testing {

class ProgramProcess {
 public:
  ProgramProcess(const std::filesystem::path& program, std::vector<std::string> environment);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the program to end: its exit code, or -1 when a signal ended it.
  int wait();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The file's content once it holds at least `lines` lines; what it holds after a generous
// minute otherwise, so that a fault fails the test instead of hanging it.
std::string wait_for_file_lines(const std::filesystem::path& path, std::size_t lines);

}  // namespace vireline::testing
