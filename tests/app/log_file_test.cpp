#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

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

TEST_F(LogFileTest, StartFailsWhenAFolderOrAFileStandsInTheWay) {
  const auto path = log_path(data.path());
  std::filesystem::create_directories(path);
  EXPECT_FALSE(start_file_logger(path).has_value()) << "a folder named like the log file";
  std::filesystem::remove_all(data.path() / LOG_DIR_NAME);
  std::ofstream(data.path() / LOG_DIR_NAME) << "a file named like the log folder";
  EXPECT_FALSE(start_file_logger(path).has_value());
  std::filesystem::remove(data.path() / LOG_DIR_NAME);
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(start_file_logger(path).has_value()) << "a FIFO named like the log file";
}

// Something other than a file may take the file's place after the start; the record is
// lost at once instead of waiting for a reader or going into a device.
TEST_F(LogFileTest, ARecordMeetingSomethingOtherThanAFileIsLostWithoutWaiting) {
  const auto path = log_path(data.path());
  ASSERT_TRUE(start_file_logger(path).has_value());
  const auto device_link = data.path() / "device link";
  std::filesystem::create_symlink("/dev/null", device_link);
  auto module = vireline::log::logger("quillon_app");
  for (const auto& arrange : std::vector<std::function<void()>>{
           [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
           [&] { std::filesystem::copy_symlink(device_link, path); },
       }) {
    arrange();
    testing::internal::CaptureStderr();
    module->info("lost");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("log record lost"), std::string::npos);
    std::filesystem::remove(path);
  }
  module->info("kept");
  EXPECT_EQ(read_file(path), "INFO [quillon_app] kept\n");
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
