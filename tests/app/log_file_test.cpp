#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "log_file.hpp"
#include "support/temp_folder.hpp"
#include "vireline/log.hpp"

namespace quillon_app {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

class LogFileTest : public ::testing::Test {
 protected:
  ~LogFileTest() override { vireline::log::uninstall(); }
  vireline::testing::TempFolder data;
};

TEST_F(LogFileTest, PathIsTheMakersFolderAndTheFixedFileName) {
  EXPECT_EQ(log_path("/home/user/.local/share"),
            std::filesystem::path("/home/user/.local/share/Hollowmeadows/Vireline 6 Firmware Update.log"));
}

TEST_F(LogFileTest, FolderIsMadeAtStartAndTheFileOnlyAtTheFirstRecord) {
  const auto path = log_path(data.path() / "missing" / "parents");
  ASSERT_TRUE(start_file_logger(path).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(path));
  auto module = vireline::log::logger("quillon_app");
  module->trace("below the threshold");
  EXPECT_FALSE(std::filesystem::exists(path)) << "a dropped record opens nothing";
  module->info("Firmware version {}", "V1.7");
  vireline::log::logger("")->warn("two\nlines");
  EXPECT_EQ(read_file(path), "INFO [quillon_app] Firmware version V1.7\nWARN [<unnamed>] two\nlines\n");
}

TEST_F(LogFileTest, TheFirstRecordEmptiesThePreviousRunsFile) {
  const auto path = log_path(data.path());
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "INFO [quillon_app] a previous run\n";
  ASSERT_TRUE(start_file_logger(path).has_value());
  EXPECT_EQ(read_file(path), "INFO [quillon_app] a previous run\n") << "nothing happens before the first record";
  vireline::log::logger("quillon_app")->debug("this run");
  EXPECT_EQ(read_file(path), "DEBUG [quillon_app] this run\n");
}

TEST_F(LogFileTest, StartFailsWhenAFolderStandsInTheWay) {
  const auto path = log_path(data.path());
  std::filesystem::create_directories(path);
  EXPECT_FALSE(start_file_logger(path).has_value()) << "a folder named like the log file";
  std::filesystem::remove_all(data.path() / LOG_DIR_NAME);
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_directory_symlink(data.path(), path);
  EXPECT_FALSE(start_file_logger(path).has_value()) << "a link to a folder";
  std::filesystem::remove_all(data.path() / LOG_DIR_NAME);
  std::ofstream(data.path() / LOG_DIR_NAME) << "a file named like the log folder";
  EXPECT_FALSE(start_file_logger(path).has_value());
  EXPECT_EQ(read_file(data.path() / LOG_DIR_NAME), "a file named like the log folder");
}

// Runs `log` on a thread of its own and waits a generous minute for it: a record that waits
// for a reader would otherwise hang the test instead of failing it.
bool returns(const std::function<void()>& log) {
  std::promise<void> done;
  auto returned = done.get_future();
  std::thread([&log, done = std::move(done)]() mutable {
    log();
    done.set_value();
  }).detach();
  if (returned.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return true;
  // The thread still uses this frame: the test cannot go on.
  ADD_FAILURE() << "logging waited";
  std::_Exit(1);
}

struct StandingCase {
  const char* description;
  // Puts something at the log path and returns the reader of what was written there, if any.
  std::function<std::function<std::string()>(const std::filesystem::path&)> arrange;
  // Whether the record reached whatever stands there.
  bool taken;
};

// Whatever other than a folder stands at the log path, the start goes on; each record goes
// where it can go at once and is otherwise lost with a note, without ever waiting.
TEST_F(LogFileTest, AnythingButAFolderAtTheLogPathLetsTheProgramGoOnWithoutWaiting) {
  const auto missing = data.path() / "missing";
  const StandingCase cases[] = {
      {"a link to /dev/null",
       [](const auto& path) {
         std::filesystem::create_symlink("/dev/null", path);
         return std::function<std::string()>();
       },
       true},
      {"a FIFO without a reader",
       [](const auto& path) {
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return std::function<std::string()>();
       },
       false},
      {"a FIFO with a reader",
       [](const auto& path) {
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         EXPECT_GE(reader, 0);
         return std::function<std::string()>([reader] {
           char buffer[256];
           const ssize_t count = ::read(reader, buffer, sizeof buffer);
           ::close(reader);
           return std::string(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
         });
       },
       true},
      {"a dangling link into a missing folder",
       [&](const auto& path) {
         std::filesystem::create_symlink(missing / "target.log", path);
         return std::function<std::string()>();
       },
       false},
      {"a link loop",
       [](const auto& path) {
         std::filesystem::create_symlink(path, path);
         return std::function<std::string()>();
       },
       false},
  };
  const auto path = log_path(data.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::filesystem::create_directories(path.parent_path());
    const auto read_back = c.arrange(path);
    ASSERT_TRUE(start_file_logger(path).has_value());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(returns([] { vireline::log::logger("quillon_app")->info("Firmware version V1.7"); }));
    const auto note = testing::internal::GetCapturedStderr();
    if (c.taken) {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_THAT(note, testing::StartsWith("log record lost: cannot open the log file: "));
    }
    if (read_back) {
      EXPECT_EQ(read_back(), "INFO [quillon_app] Firmware version V1.7\n");
    }
    vireline::log::uninstall();
    std::filesystem::remove_all(data.path() / LOG_DIR_NAME);
  }
}

// A FIFO whose reader has stopped reading fills up; the records that no longer fit are lost
// with a note instead of holding the program until the reader reads again.
TEST_F(LogFileTest, AFullFifoLosesRecordsWithoutWaiting) {
  const auto path = log_path(data.path());
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(start_file_logger(path).has_value());
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string message(200, 'x');
  testing::internal::CaptureStderr();
  // Enough records to fill the FIFO twice over.
  EXPECT_TRUE(returns([&] {
    for (int record = 0; record < 2 * capacity / 200; ++record) vireline::log::logger("quillon_app")->info(message);
  }));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("log record lost: cannot write the log file: "));
  ::close(reader);
}

TEST_F(LogFileTest, ARecordThatCannotBeWrittenIsLostAndTheNextOneTriesAgain) {
  const auto path = log_path(data.path());
  ASSERT_TRUE(start_file_logger(path).has_value());
  // A dangling link stands where the file belongs, so opening fails until its target exists.
  const auto target = data.path() / "later" / "target.log";
  std::filesystem::create_symlink(target, path);
  auto module = vireline::log::logger("quillon_app");
  testing::internal::CaptureStderr();
  module->info("lost");
  const auto note = testing::internal::GetCapturedStderr();
  EXPECT_NE(note.find("log record lost"), std::string::npos);
  std::filesystem::create_directories(target.parent_path());
  module->info("kept");
  EXPECT_EQ(read_file(target), "INFO [quillon_app] kept\n");
}

}  // namespace
}  // namespace quillon_app
