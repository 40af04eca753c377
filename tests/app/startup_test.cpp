// The real program, started as its own process with a data folder of the test's choosing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "log_file.hpp"
#include "support/program_process.hpp"
#include "support/temp_folder.hpp"
#include "updater_main.hpp"

namespace quillon_app {
namespace {

using ::testing::ElementsAre;

// Starts quillon-app with XDG_DATA_HOME set to `data` (and no HOME, so an empty `data`
// leaves it without any data folder), its MIDI sealed off from the machine's, plus `extra`.
// With `error_output`, its standard error stream goes to that file.
vireline::testing::ProgramProcess start_program(const std::filesystem::path& data, std::vector<std::string> extra = {},
                                                const std::filesystem::path& error_output = {}) {
  std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
  if (!data.empty()) environment.push_back("XDG_DATA_HOME=" + data.string());
  std::ranges::move(vireline::testing::no_machine_midi_environment(), std::back_inserter(environment));
  std::ranges::move(extra, std::back_inserter(environment));
  return vireline::testing::ProgramProcess(QUILLON_APP_PATH, {}, std::move(environment),
                                           {.standard_error = error_output});
}

// Runs that get as far as the version check, which opens the MIDI service.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // RtMidi would take the machine's ALSA sequencer, and the instrument could be on it.
    if (vireline::testing::machine_has_alsa_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  }
};
using StartupDeathTest = Startup;

// Runs that end before the version check starts, so they never reach MIDI and run anywhere.
using StartupFailure = ::testing::Test;

// The records of a run without an instrument, up to the version check's failure.
constexpr std::string_view records_without_instrument =
    "INFO [quillon_app] Firmware version V1.7\n"
    "DEBUG [quillon_app] Opening MIDI connection\n"
    "ERROR [quillon_app] Failed to open MIDI connection to check version: DeviceNotFoundError\n";

TEST_F(Startup, CreatesTheLogFolderAndEachRunStartsTheFileAfresh) {
  vireline::testing::TempFolder data;
  const auto log = log_path(data.path() / "fresh");
  // No instrument: the version check ends with its error record as the last line.
  const auto checked = [](const std::string& text) {
    return text.ends_with("ERROR [quillon_app] Failed to open MIDI connection to check version: DeviceNotFoundError\n");
  };
  for (int run = 0; run < 2; ++run) {
    auto program = start_program(data.path() / "fresh");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(vireline::testing::wait_for_file(log, checked), records_without_instrument) << "run " << run;
    // What the next run must empty differs from what it writes, and does not end as it does.
    std::ofstream(log, std::ios::app) << "DEBUG [quillon_app] a record the next run must not keep\n";
  }
}

// Besides its log the program stores nothing: no settings and no caches. Qt keeps compiled
// copies of markup it had to compile in the user's cache folder; the program's markup comes
// compiled with it.
TEST_F(Startup, StoresNothingButItsLog) {
  vireline::testing::TempFolder home;
  const auto data = home.path() / "data";
  auto program = start_program(data, {"HOME=" + home.path().string(),
                                      "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                                      "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  ASSERT_TRUE(program.started());
  // The version check starts after the window has been made, so by its result the markup
  // has long been loaded.
  vireline::testing::wait_for_file_lines(log_path(data), 3);
  std::vector<std::filesystem::path> stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_directory()) stored.push_back(entry.path());
  }
  EXPECT_THAT(stored, ElementsAre(log_path(data)));
}

// What reads a FIFO: everything written to it until it holds `lines` lines, or a generous
// minute has passed.
std::string read_lines(int reader, std::size_t lines) {
  std::string content;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (static_cast<std::size_t>(std::ranges::count(content, '\n')) < lines &&
         std::chrono::steady_clock::now() < give_up) {
    pollfd readable{reader, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t count = ::read(reader, buffer, sizeof buffer);
    if (count > 0) content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

// A FIFO where the log file belongs takes the records while somebody reads it and loses each
// one with a note while nobody does; either way the program goes on to its version check.
TEST_F(Startup, AFifoAtTheLogPathLetsTheProgramGoOn) {
  vireline::testing::TempFolder data;
  const auto log = log_path(data.path());
  std::filesystem::create_directories(log.parent_path());
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  {
    SCOPED_TRACE("with a reader");
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto program = start_program(data.path());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(read_lines(reader, 3), records_without_instrument);
    ::close(reader);
  }
  {
    SCOPED_TRACE("without a reader");
    const auto error_output = data.path() / "standard error";
    auto program = start_program(data.path(), {}, error_output);
    ASSERT_TRUE(program.started());
    // The libraries write their own complaints about the missing MIDI there too.
    const auto lost_records = [](const std::string& errors) {
      std::size_t notes = 0;
      std::istringstream lines(errors);
      for (std::string line; std::getline(lines, line);) {
        notes += line == "log record lost: cannot open the log file: No such device or address";
      }
      return notes;
    };
    const auto errors =
        vireline::testing::wait_for_file(error_output, [&](const auto& text) { return lost_records(text) >= 3; });
    EXPECT_EQ(lost_records(errors), 3u) << errors;
  }
}

TEST_F(StartupFailure, FailuresBeforeTheLoggerRunsEndWith101AndWriteNothing) {
  vireline::testing::TempFolder data;
  struct Case {
    const char* description;
    std::function<std::filesystem::path()> arrange;
  };
  const Case cases[] = {
      {"a folder where the log file belongs",
       [&] {
         std::filesystem::create_directories(log_path(data.path() / "a"));
         return data.path() / "a";
       }},
      {"a file where the log folder belongs",
       [&] {
         std::filesystem::create_directories(data.path() / "b");
         std::ofstream(data.path() / "b" / LOG_DIR_NAME) << "in the way";
         return data.path() / "b";
       }},
      {"no data folder at all", [] { return std::filesystem::path(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto folder = c.arrange();
    auto program = start_program(folder);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(), 101);
    if (!folder.empty()) {
      EXPECT_FALSE(std::filesystem::is_regular_file(log_path(folder)));
    }
  }
}

TEST_F(StartupFailure, AWindowThatCannotBeCreatedEndsWithItsFatalErrorRecordAnd101) {
  vireline::testing::TempFolder data;
  // What a deployment without one of the markup's modules meets.
  auto program = start_program(data.path(), {"QT_QUICK_CONTROLS_STYLE=NoSuchStyle"});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(), 101);
  const auto log = vireline::testing::wait_for_file_lines(log_path(data.path()), 2);
  EXPECT_THAT(log, ::testing::StartsWith("INFO [quillon_app] Firmware version V1.7\n"
                                         "ERROR [fatal_error_hook] thread 'main' failed: Failed to create the window: "));
  EXPECT_THAT(log, ::testing::HasSubstr("NoSuchStyle"));
}

// The whole program in this process, with the window closed as soon as its loop runs and the
// version check has ended. The program ends at once, whatever its threads are doing; one
// still inside the JACK library would leave JACK's metadata store, which every JACK client
// of this user on the machine shares whatever server it names, locked for good.
void run_and_close_once_checked(const std::filesystem::path& data) {
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  for (const auto& variable : vireline::testing::no_machine_midi_environment()) putenv(strdup(variable.c_str()));
  static int argc = 1;
  static char name[] = "quillon-app";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
  QTimer::singleShot(0, [log = log_path(data)] {
    // The third record is the version check's failure, written once the MIDI service is done.
    vireline::testing::wait_for_file_lines(log, 3);
    for (auto* window : QGuiApplication::topLevelWindows()) window->close();
  });
  run_updater();
}

TEST_F(StartupDeathTest, ClosingTheWindowEndsTheProgramWithZero) {
  vireline::testing::TempFolder data;
  EXPECT_EXIT(run_and_close_once_checked(data.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon_app
