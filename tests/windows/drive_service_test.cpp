// The USB update through the Win32 volume and file functions. scripts/test-windows makes
// D: and E: removable drives of the Wine prefix, each a folder of its own; C: and Z: are
// Wine's fixed drives.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "listening_pipe.hpp"
#include "platform/drive_service.hpp"
#include "platform/midi_service.hpp"
#include "platform/os_error.hpp"
#include "sim/fake_drive_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/recording_reporter.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"
#include "tavok_core/usb_update.hpp"

namespace tavok_core {
namespace {

namespace fs = std::filesystem;
using platform::ScopedService;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr auto no_pause = std::chrono::milliseconds(0);
constexpr std::string_view boot_info = "UF2 Bootloader v3.0\r\nModel: Raspberry Pi RP2\r\nBoard-ID: RPI-RP2\r\n";
constexpr std::string_view other_info = "UF2 Bootloader v3.0\r\nModel: Another board\r\nBoard-ID: SAMD21\r\n";
const fs::path plain_drive = L"D:\\";
const fs::path boot_drive = L"E:\\";

std::string debug(std::string_view message) { return fmt::format("DEBUG [tavok_core::firmware_update] {}", message); }

Lines scan_start() {
  return {debug("Trying to copy USB firmware to mass storage"), debug("Checking drive C:\\"),
          debug("Not a removable drive"), debug("Checking drive D:\\"), debug("Looking for info file in D:\\")};
}

Bytes file_bytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(stream), {});
}

void write_file(const fs::path& file, std::string_view content) { std::ofstream(file, std::ios::binary) << content; }

// The files in a drive's root. The root of an empty drive lists nothing at all, not even "."
// and "..", which the standard library reports as a folder that is not there.
std::vector<fs::path> files_on(const fs::path& drive) {
  std::error_code error;
  fs::directory_iterator entries(drive, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  if (error) throw fs::filesystem_error("cannot list the drive", drive, error);
  return {fs::begin(entries), fs::end(entries)};
}

// Every file on a drive with its content.
std::map<fs::path, Bytes> contents(const fs::path& drive) {
  std::map<fs::path, Bytes> files;
  for (const auto& file : files_on(drive)) files[file.filename()] = file_bytes(file);
  return files;
}

// Bytes that differ from one UF2-sized block to the next.
Bytes test_image() {
  Bytes image(3 * 512);
  for (std::size_t index = 0; index < image.size(); ++index) image[index] = static_cast<std::uint8_t>(index * 7 + index / 512);
  return image;
}

class Win32UsbUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& drive : {plain_drive, boot_drive}) {
      ASSERT_EQ(GetDriveTypeW(drive.c_str()), static_cast<UINT>(DRIVE_REMOVABLE))
          << drive << " is not a removable drive: run this program through scripts/test-windows";
      for (const auto& file : files_on(drive)) fs::remove_all(file);
    }
  }

  Lines records() const { return log_.lines_of("tavok_core::firmware_update"); }

  // No MIDI ports: the request to restart as a boot drive is passed over, the scans run.
  vireline::sim::FakeMidiService midi_;
  ScopedService<platform::MidiService> midi_scope_{midi_};
  vireline::testing::LogCapture log_;
  vireline::sim::RecordingReporter reporter_;
  const Bytes image_ = test_image();
};

TEST_F(Win32UsbUpdate, CopiesTheImageOntoTheRemovableDriveWithTheMarkerAndLeavesTheOthersAlone) {
  write_file(plain_drive / "INFO_UF2.TXT", other_info);
  write_file(plain_drive / "notes.txt", "kept");
  write_file(boot_drive / "INFO_UF2.TXT", boot_info);
  // What an earlier copy left: longer than the image, so it must be emptied first.
  write_file(boot_drive / "firmware.uf2", std::string(5000, 'x'));
  const auto plain_before = contents(plain_drive);

  const auto result = update_usb(image_, reporter_, 1, no_pause);

  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  EXPECT_EQ(file_bytes(boot_drive / "firmware.uf2"), image_);
  EXPECT_EQ(contents(plain_drive), plain_before);
  Lines expected{"INFO [tavok_core::firmware_update] Connecting to USB"};
  for (auto& line : scan_start()) expected.push_back(line);
  for (auto& line : {debug("Not a RPI-RP2 info file"), debug("Checking drive E:\\"), debug("Looking for info file in E:\\")}) {
    expected.push_back(line);
  }
  EXPECT_EQ(records(), expected);
  EXPECT_THAT(reporter_.reports(), ::testing::ElementsAre("status Connecting...", "progress 0", "indeterminate true",
                                                          "status Programming..."));
}

TEST_F(Win32UsbUpdate, ScansEveryDriveAndLeavesRemovableDrivesWithoutTheMarkerAlone) {
  write_file(boot_drive / "INFO_UF2.TXT", other_info);
  const auto plain_before = contents(plain_drive);
  const auto boot_before = contents(boot_drive);

  const auto result = update_usb(image_, reporter_, 2, no_pause);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DeviceError::connection_error());
  Lines scan = scan_start();
  for (auto& line : {debug("Info file not found"), debug("Checking drive E:\\"), debug("Looking for info file in E:\\"),
                     debug("Not a RPI-RP2 info file"), debug("Checking drive Z:\\"), debug("Not a removable drive"),
                     debug("Found drive with empty name"), debug("Found drive with empty name")}) {
    scan.push_back(line);
  }
  Lines expected{"INFO [tavok_core::firmware_update] Connecting to USB"};
  for (int pass = 0; pass < 2; ++pass) expected.insert(expected.end(), scan.begin(), scan.end());
  EXPECT_EQ(records(), expected);
  EXPECT_EQ(contents(plain_drive), plain_before);
  EXPECT_EQ(contents(boot_drive), boot_before);
}

// An empty card reader is a removable drive whose info file cannot be opened; Windows would
// ask about the missing disk in a dialog and hold the update until someone answered. Wine
// raises no such dialog, so what is checked is the error mode of the scanning thread.
TEST_F(Win32UsbUpdate, TheScanAsksTheSystemForNoDialogs) {
  vireline::testing::TempFolder folder;
  vireline::sim::FakeDriveService drives({{u"F:\\", platform::REMOVABLE_DRIVE_TYPE, folder.path()}});
  std::vector<DWORD> modes_while_scanning;
  drives.on_list([&] { modes_while_scanning.push_back(GetThreadErrorMode()); });
  ScopedService<platform::DriveService> scope(drives);
  ASSERT_TRUE(SetThreadErrorMode(0, nullptr));

  ASSERT_FALSE(update_usb(image_, reporter_, 2, no_pause).has_value());

  ASSERT_FALSE(modes_while_scanning.empty());
  for (const DWORD mode : modes_while_scanning) {
    EXPECT_EQ(mode & (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }
  EXPECT_EQ(GetThreadErrorMode(), 0U) << "the thread's own error mode comes back after the update";
}

// A boot drive's info file holds a few short lines: one of the largest size read is read to
// its end, and one a byte larger is given up on without reading it whole.
TEST_F(Win32UsbUpdate, ReadsAnInfoFileOfUpToSixtyFourKibibytes) {
  const std::string marker(UF2_BOARD_MARKER);
  const auto too_large = platform::os_error_from_code(ERROR_FILE_TOO_LARGE);
  const struct {
    const char* description;
    std::string content;
    bool boot_drive;
    Lines records;  // after "Looking for info file in E:\"
  } cases[] = {
      {"the marker at the end of a file of the largest size read",
       std::string(UF2_INFO_FILE_MAX_SIZE - marker.size(), '\n') + marker, true, {}},
      {"the marker at the start of a file one byte larger",
       marker + std::string(UF2_INFO_FILE_MAX_SIZE + 1 - marker.size(), '\n'), false,
       {fmt::format("ERROR [tavok_core::firmware_update] Error reading UF2 info file: {} (os error {})",
                    too_large.message, too_large.code)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    write_file(boot_drive / "INFO_UF2.TXT", c.content);
    vireline::testing::LogCapture log;

    EXPECT_EQ(is_uf2_boot_drive("E:\\"), c.boot_drive);

    Lines expected{debug("Looking for info file in E:\\")};
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    EXPECT_EQ(log.lines(), expected);
  }
}

// A pipe or a device named like a drive's file would hold a read or a write, or swallow the
// image and count as copied: the drive's files are files on a disk, and anything else is let go.
TEST(Win32DriveFiles, OnlyFilesOnADiskAreOpened) {
  auto& drives = platform::current_service<platform::DriveService>();
  const auto not_a_file = debug_text(platform::os_error_from_code(ERROR_BAD_FILE_TYPE));
  const auto error_of = [](const auto& opened) { return opened ? std::string("opened") : debug_text(opened.error()); };
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "writing" : "reading");
    const auto open = [&](const std::string& path) {
      return writing ? error_of(drives.create_for_writing(path)) : error_of(drives.open_for_reading(path));
    };
    EXPECT_EQ(open("\\\\.\\NUL"), not_a_file) << "the null device";
    const vireline::windows_testing::ListeningPipe pipe;
    EXPECT_EQ(open(fs::path(pipe.path()).string()), not_a_file) << "a named pipe";
    EXPECT_EQ(pipe.client(), vireline::windows_testing::ListeningPipe::Client::Gone);
  }
}

}  // namespace
}  // namespace tavok_core
