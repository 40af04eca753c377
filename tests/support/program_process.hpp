#pragma once
// A program started as a process of its own with exactly the environment a test gives it,
// killed at the end of the test if it is still running.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vireline::testing {

// Files a program's output streams go to; a stream without one goes where the test's goes.
struct OutputFiles {
  std::filesystem::path standard_output = {};
  std::filesystem::path standard_error = {};
  // In place of a file, a descriptor of the test's for the standard error stream, such as a
  // pipe's write end; the program gets a copy of it.
  int standard_error_descriptor = -1;
};

class ProgramProcess {
 public:
  ProgramProcess(const std::filesystem::path& program, std::vector<std::string> environment);
  // With arguments, and its output streams written to files.
  ProgramProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
                 std::vector<std::string> environment, const OutputFiles& output);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the program to end: its exit code, or -1 when a signal ended it. A program
  // still running after a generous minute is killed, so that a fault fails the test instead
  // of hanging it.
  int wait();
  // Asks the program to end (SIGTERM), so that it can clean up after itself, and waits for
  // it: the signal that ended it (SIGTERM when it was still running), or 0 when it exited.
  int terminate();
  // Stops the program until resume().
  void pause() const;
  void resume() const;
  // Waits until the program no longer maps the JACK library's metadata store, which the
  // library keeps while the program has a JACK client open; false after a generous minute.
  // A program killed while inside the library can leave that store, shared by every JACK
  // client of this user on the machine whatever server it names, locked for good.
  bool wait_until_done_with_jack() const;

 private:
  // Waits as wait() does: the status waitpid gives.
  int wait_status();

  pid_t pid_ = -1;
  bool ended_ = false;
};

// How many lines of `text` are exactly `line`.
std::size_t lines_equal_to(const std::string& text, std::string_view line);

// Asks `done` until it answers true or a generous minute has passed; its last answer. The one
// wait of the tests that start programs: they wait for a fact, and a fault fails them
// instead of hanging them.
bool poll_for_a_minute(const std::function<bool()>& done);

// Environment entries that send a program's JACK clients to the server `name` and let them
// start none.
std::vector<std::string> jack_server_environment(const std::string& name);
// Environment entries that keep a program's MIDI off the machine's: JACK clients look for a
// server that nobody runs and start none. They do not reach an ALSA sequencer, which RtMidi
// takes first; tests that run the real MIDI service skip where one exists.
std::vector<std::string> no_machine_midi_environment();
bool machine_has_alsa_sequencer();

// The file's content once `complete` says it is; what it holds after a generous minute
// otherwise, so that a fault fails the test instead of hanging it.
std::string wait_for_file(const std::filesystem::path& path, const std::function<bool(const std::string&)>& complete);
// The file's content once it holds at least `lines` lines (or after a minute, as above).
std::string wait_for_file_lines(const std::filesystem::path& path, std::size_t lines);

}  // namespace vireline::testing
