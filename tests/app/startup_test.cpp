// The real program, started as its own process with a data folder of the test's choosing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include "log_file.hpp"
#include "support/temp_folder.hpp"
#include "updater_main.hpp"

extern char** environ;

namespace quillon_app {
namespace {

using ::testing::ElementsAre;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

class Program {
 public:
  // Starts quillon-app with XDG_DATA_HOME set to `data` (or unset with HOME, when empty).
  explicit Program(const std::filesystem::path& data) {
    std::vector<std::string> variables{"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
    if (!data.empty()) variables.push_back("XDG_DATA_HOME=" + data.string());
    std::vector<char*> environment;
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char program[] = QUILLON_APP_PATH;
    char* arguments[] = {program, nullptr};
    if (posix_spawn(&pid_, program, nullptr, nullptr, arguments, environment.data()) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }

  // The exit code, or -1 when the program was killed.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Waits until `path` holds at least `lines` lines; a generous bound only guards against a hang.
std::string wait_for_lines(const std::filesystem::path& path, std::size_t lines) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string content;
  while (std::chrono::steady_clock::now() < give_up) {
    content = read_file(path);
    if (static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return content;
}

TEST(Startup, CreatesTheLogFolderAndEachRunStartsTheFileAfresh) {
  vireline::testing::TempFolder data;
  const auto log = log_path(data.path() / "fresh");
  for (int run = 0; run < 2; ++run) {
    Program program(data.path() / "fresh");
    ASSERT_TRUE(program.started());
    // No instrument: the version check ends with its error record as the third line.
    const auto content = wait_for_lines(log, 3);
    EXPECT_EQ(content,
              "INFO [quillon_app] Firmware version V1.7\n"
              "DEBUG [quillon_app] Opening MIDI connection\n"
              "ERROR [quillon_app] Failed to open MIDI connection to check version: DeviceNotFoundError\n")
        << "run " << run;
  }
}

TEST(Startup, FailuresBeforeTheLoggerRunsEndWith101AndWriteNothing) {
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
    Program program(folder);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(), 101);
    if (!folder.empty()) {
      EXPECT_FALSE(std::filesystem::is_regular_file(log_path(folder)));
    }
  }
}

// The whole program in this process, with the window closed as soon as its loop runs.
void run_and_close_at_once(const std::filesystem::path& data) {
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  static int argc = 1;
  static char name[] = "quillon-app";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
  QTimer::singleShot(0, [] {
    for (auto* window : QGuiApplication::topLevelWindows()) window->close();
  });
  run_updater();
}

TEST(StartupDeathTest, ClosingTheWindowEndsTheProgramWithZero) {
  vireline::testing::TempFolder data;
  EXPECT_EXIT(run_and_close_at_once(data.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon_app
