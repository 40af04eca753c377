// The real program, started as its own process with a data folder of the test's choosing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "log_file.hpp"
#include "support/fifo_reader.hpp"
#include "support/program_process.hpp"
#include "support/temp_folder.hpp"
#include "support/x_server.hpp"
#include "updater_main.hpp"

namespace quillon_app {
namespace {

using ::testing::ElementsAre;

// What quillon-app starts with: XDG_DATA_HOME set to `data` (and no HOME, so an empty `data`
// leaves it without any data folder), its MIDI sealed off from the machine's, plus `extra`,
// whose entries take the place of those they name.
std::vector<std::string> program_environment(const std::filesystem::path& data, std::vector<std::string> extra) {
  // The first entry of a name is the one the program reads.
  std::vector<std::string> environment = std::move(extra);
  environment.insert(environment.end(), {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"});
  if (!data.empty()) environment.push_back("XDG_DATA_HOME=" + data.string());
  std::ranges::move(vireline::testing::no_machine_midi_environment(), std::back_inserter(environment));
  return environment;
}

// Starts quillon-app with that environment. With `error_output`, its standard error stream
// goes to that file.
vireline::testing::ProgramProcess start_program(const std::filesystem::path& data, std::vector<std::string> extra = {},
                                                const std::filesystem::path& error_output = {}) {
  return vireline::testing::ProgramProcess(QUILLON_APP_PATH, {}, program_environment(data, std::move(extra)),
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

// A FIFO where the log file belongs takes the records while somebody reads it and loses each
// one with a note while nobody does; either way the program goes on to its version check.
TEST_F(Startup, AFifoAtTheLogPathLetsTheProgramGoOn) {
  vireline::testing::TempFolder data;
  const auto log = log_path(data.path());
  std::filesystem::create_directories(log.parent_path());
  vireline::testing::FifoReader reader(log);
  ASSERT_TRUE(reader.opened());
  {
    SCOPED_TRACE("with a reader");
    auto program = start_program(data.path());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(reader.read_lines(3), records_without_instrument);
    reader.close();
  }
  {
    SCOPED_TRACE("without a reader");
    const auto error_output = data.path() / "standard error";
    auto program = start_program(data.path(), {}, error_output);
    ASSERT_TRUE(program.started());
    // The libraries write their own complaints about the missing MIDI there too.
    constexpr std::string_view note = "log record lost: cannot open the log file: No such device or address";
    const auto errors = vireline::testing::wait_for_file(
        error_output, [&](const auto& text) { return vireline::testing::lines_equal_to(text, note) >= 3; });
    EXPECT_EQ(vireline::testing::lines_equal_to(errors, note), 3u) << errors;
  }
}

// The log is a FIFO whose reader goes away after the first record: the program writes that
// record, then waits for the paused X server to make its window, and writes the others once
// the reader has gone. Each of them is lost with a note, on whichever thread writes it.
class LogReaderGone : public ::testing::Test {
 protected:
  void start_program_and_leave_after_the_first_record(std::vector<std::string> extra = {}) {
    const auto log = log_path(data_.path());
    std::filesystem::create_directories(log.parent_path());
    reader_.emplace(log);
    ASSERT_TRUE(reader_->opened());
    x_server_.emplace(data_.path(), std::vector<std::string>{"PATH=/usr/bin:/bin"});
    ASSERT_FALSE(x_server_->display().empty()) << "the X server did not start";
    x_server_->pause();
    extra.insert(extra.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x_server_->display()});
    program_.emplace(QUILLON_APP_PATH, std::vector<std::string>{}, program_environment(data_.path(), std::move(extra)),
                     vireline::testing::OutputFiles{.standard_error = error_output()});
    ASSERT_TRUE(program_->started());
    EXPECT_EQ(reader_->read_lines(1), "INFO [quillon_app] Firmware version V1.7\n");
    reader_->close();
    x_server_->resume();
  }

  std::filesystem::path error_output() const { return data_.path() / "standard error"; }

  // The notes on lost records in what the program wrote to its standard error stream, once
  // there are `count`; the libraries write their own complaints there too.
  std::size_t notes_once_there_are(std::size_t count) const {
    constexpr std::string_view note = "log record lost: cannot write the log file: Broken pipe";
    const auto errors = vireline::testing::wait_for_file(
        error_output(), [&](const auto& text) { return vireline::testing::lines_equal_to(text, note) >= count; });
    return vireline::testing::lines_equal_to(errors, note);
  }

  vireline::testing::TempFolder data_;
  std::optional<vireline::testing::FifoReader> reader_;
  std::optional<vireline::testing::XServer> x_server_;
  std::optional<vireline::testing::ProgramProcess> program_;
};

TEST_F(LogReaderGone, TheVersionChecksRecordsAreLostWithTheirNotesAndTheProgramGoesOn) {
  if (vireline::testing::machine_has_alsa_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  start_program_and_leave_after_the_first_record();
  EXPECT_EQ(notes_once_there_are(2), 2u);
  EXPECT_TRUE(program_->wait_until_done_with_jack());
  EXPECT_EQ(program_->terminate(), SIGTERM) << "the program had ended by itself";
}

TEST_F(LogReaderGone, AFatalErrorWhoseRecordIsLostStillEndsWith101) {
  // What a deployment without one of the markup's modules meets.
  start_program_and_leave_after_the_first_record({"QT_QUICK_CONTROLS_STYLE=NoSuchStyle"});
  EXPECT_EQ(program_->wait(), 101);
  EXPECT_EQ(notes_once_there_are(1), 1u);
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
