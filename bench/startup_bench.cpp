// How long the updater takes to draw its first frame and how much memory it holds, next to a
// bare Qt Quick Controls window of the same Qt (bare_window/). Run it by hand, optionally with
// the number of starts of each program; it asserts nothing.
//
// Both programs start the same way, alternately, each with a fresh home folder (so the log,
// Qt's caches and its settings start empty, as on a user's first start), on the offscreen
// platform, with their MIDI kept off the machine's.
//
// First frame: Qt's scene graph writes a line to the standard error stream after each frame it
// has rendered and handed to the window, when its logging category
// qt.scenegraph.time.renderloop is on. The bench turns that category on through the
// environment for both programs alike, so neither program carries anything for the bench,
// and takes the time from just before the start to the arrival of the first such line.
//
// Peak resident memory: the kernel's high-water mark of the process (ru_maxrss from wait4),
// taken when the bench ends the program a fixed while after its first frame, so that what the
// program does right after showing itself (the updater's version check) counts too. The
// updater is ended only once its version check has written its result: a JACK client killed
// inside JACK's machine-wide metadata database can leave that database locked, which stalls
// every later JACK client on the machine.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "log_file.hpp"
#include "support/program_process.hpp"
#include "support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto FIRST_FRAME_LINE = "Frame rendered with";
constexpr auto FIRST_FRAME_GIVE_UP = std::chrono::seconds(30);
constexpr auto SETTLE_AFTER_FIRST_FRAME = std::chrono::seconds(1);

struct Start {
  Milliseconds first_frame;
  double peak_resident_mb;
};

std::vector<std::string> environment_for(const std::filesystem::path& home) {
  for (const char* folder : {"data", "config", "cache", "runtime"}) std::filesystem::create_directory(home / folder);
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  std::vector<std::string> environment{
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      "QT_QPA_PLATFORM=offscreen",
      "QT_LOGGING_RULES=qt.scenegraph.time.renderloop=true",
      "QT_FORCE_STDERR_LOGGING=1",
  };
  std::ranges::move(vireline::testing::no_machine_midi_environment(), std::back_inserter(environment));
  return environment;
}

// Reads what the program writes until `deadline`; true once a line holding the first-frame
// text has come.
bool read_until_first_frame(int output, Clock::time_point deadline) {
  std::string seen;
  char buffer[4096];
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{output, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
    const ssize_t count = ::read(output, buffer, sizeof buffer);
    if (count <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(count));
    if (seen.find(FIRST_FRAME_LINE) != std::string::npos) return true;
    // Keep only a tail long enough to hold a line cut in two.
    if (seen.size() > 256) seen.erase(0, seen.size() - 256);
  }
  return false;
}

// Lets the program run on for `span`, taking (and dropping) what it writes so that it never
// blocks on a full pipe.
void drain_for(int output, Clock::duration span) {
  const auto until = Clock::now() + span;
  char buffer[4096];
  while (Clock::now() < until) {
    pollfd fd{output, POLLIN, 0};
    if (::poll(&fd, 1, 10) > 0 && ::read(output, buffer, sizeof buffer) <= 0) return;
  }
}

// Whether the bench must wait for the updater's version check before ending the program.
enum class Ending { any_time, after_version_check };

std::optional<Start> start_once(const char* program, Ending ending) {
  const vireline::testing::TempFolder home;
  auto environment = environment_for(home.path());
  std::vector<char*> variables;
  for (auto& variable : environment) variables.push_back(variable.data());
  variables.push_back(nullptr);
  std::string path = program;
  char* arguments[] = {path.data(), nullptr};

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);

  const auto started = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments, variables.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    std::fprintf(stderr, "cannot start %s\n", program);
    return std::nullopt;
  }

  const bool drawn = read_until_first_frame(pipe_ends[0], started + FIRST_FRAME_GIVE_UP);
  const Milliseconds first_frame = Clock::now() - started;
  if (drawn) drain_for(pipe_ends[0], SETTLE_AFTER_FIRST_FRAME);
  bool version_checked = true;
  if (ending == Ending::after_version_check) {
    // Its start record, the attempt to open the MIDI connection and the check's result.
    const auto log = vireline::testing::wait_for_file_lines(quillon_app::log_path(home.path() / "data"), 3);
    version_checked = std::ranges::count(log, '\n') >= 3;
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  ::close(pipe_ends[0]);
  if (!drawn) {
    std::fprintf(stderr, "%s drew no frame\n", program);
    return std::nullopt;
  }
  if (!version_checked) {
    std::fprintf(stderr, "the updater's version check did not end within a minute; is JACK's metadata database "
                         "(/dev/shm/jack_db-*) left locked by a killed JACK client?\n");
    return std::nullopt;
  }
  return Start{first_frame, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

template <typename T>
T median(std::vector<T> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

struct Medians {
  Milliseconds first_frame;
  double peak_resident_mb;
};

Medians medians_of(const std::vector<Start>& starts) {
  std::vector<Milliseconds> frames;
  std::vector<double> memory;
  for (const auto& start : starts) {
    frames.push_back(start.first_frame);
    memory.push_back(start.peak_resident_mb);
  }
  return {median(frames), median(memory)};
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  // More starts steady the medians on a busy machine.
  const int STARTS = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (vireline::testing::machine_has_alsa_sequencer()) {
    std::fprintf(stderr, "note: this machine has an ALSA sequencer; the updater's version check will look there\n");
  }
  std::printf("load average before: %s\n", load_average().c_str());

  std::vector<Start> bare;
  std::vector<Start> updater;
  for (int round = 0; round < STARTS; ++round) {
    // Alternating, so that load that comes and goes falls on both alike.
    const auto bare_start = start_once(BARE_WINDOW_PATH, Ending::any_time);
    const auto updater_start = start_once(QUILLON_APP_PATH, Ending::after_version_check);
    if (!bare_start || !updater_start) return 1;
    bare.push_back(*bare_start);
    updater.push_back(*updater_start);
  }
  std::printf("load average after:  %s\n", load_average().c_str());

  const Medians b = medians_of(bare);
  const Medians u = medians_of(updater);
  std::printf("Medians of %d starts each, offscreen, each with a fresh home folder:\n", STARTS);
  std::printf("%-22s %12s %16s\n", "", "first frame", "peak resident");
  std::printf("%-22s %9.1f ms %13.1f MB\n", "bare Qt Quick window", b.first_frame.count(), b.peak_resident_mb);
  std::printf("%-22s %9.1f ms %13.1f MB\n", "quillon-app", u.first_frame.count(), u.peak_resident_mb);
  std::printf("%-22s %9.2f x  %13.2f x  (%+.1f MB)\n", "updater / bare", u.first_frame / b.first_frame,
              u.peak_resident_mb / b.peak_resident_mb, u.peak_resident_mb - b.peak_resident_mb);
  return 0;
}
