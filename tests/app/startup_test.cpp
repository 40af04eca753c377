// The real program, started as its own process with a data folder of the test's choosing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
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
vireline::testing::ProgramProcess start_program(const std::filesystem::path& data,
                                                std::vector<std::string> extra = {}) {
  std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
  if (!data.empty()) environment.push_back("XDG_DATA_HOME=" + data.string());
  std::ranges::move(vireline::testing::no_machine_midi_environment(), std::back_inserter(environment));
  std::ranges::move(extra, std::back_inserter(environment));
  return vireline::testing::ProgramProcess(QUILLON_APP_PATH, std::move(environment));
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // RtMidi would take the machine's ALSA sequencer, and the instrument could be on it.
    if (vireline::testing::machine_has_alsa_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  }
};
using StartupDeathTest = Startup;

TEST_F(Startup, CreatesTheLogFolderAndEachRunStartsTheFileAfresh) {
  vireline::testing::TempFolder data;
  const auto log = log_path(data.path() / "fresh");
  for (int run = 0; run < 2; ++run) {
    auto program = start_program(data.path() / "fresh");
    ASSERT_TRUE(program.started());
    // No instrument: the version check ends with its error record as the third line.
    const auto content = vireline::testing::wait_for_file_lines(log, 3);
    EXPECT_EQ(content,
              "INFO [quillon_app] Firmware version V1.7\n"
              "DEBUG [quillon_app] Opening MIDI connection\n"
              "ERROR [quillon_app] Failed to open MIDI connection to check version: DeviceNotFoundError\n")
        << "run " << run;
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

TEST_F(Startup, FailuresBeforeTheLoggerRunsEndWith101AndWriteNothing) {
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
      // Opening it for writing would wait for a reader that never comes.
      {"a FIFO where the log file belongs",
       [&] {
         std::filesystem::create_directories(log_path(data.path() / "c").parent_path());
         EXPECT_EQ(::mkfifo(log_path(data.path() / "c").c_str(), 0600), 0);
         return data.path() / "c";
       }},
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

TEST_F(Startup, AWindowThatCannotBeCreatedEndsWithItsFatalErrorRecordAnd101) {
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
