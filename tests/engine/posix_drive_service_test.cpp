#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/posix/posix_drive_service.hpp"
#include "sim/fake_drive_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/recording_reporter.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"
#include "tavok_core/usb_update.hpp"

namespace tavok_core::platform {
namespace {

namespace fs = std::filesystem;
using vireline::testing::TempFolder;

// Creates any missing parent folders first. Binary mode keeps the content byte for byte, with no
// newline translation.
void write_file(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A block layer laid out like /sys/block: disks with their "removable" flag and the folders
// of their partitions.
void make_disk(const fs::path& sys_block, const std::string& disk, std::string_view removable,
               std::initializer_list<std::string> partitions) {
  // The flag text is written exactly as given, for example "1\n". Each partition is an empty
  // folder under its disk's folder.
  write_file(sys_block / disk / "removable", removable);
  for (const auto& partition : partitions) fs::create_directories(sys_block / disk / partition);
}

// Builds a log line in the form the capture shows for tavok_core::firmware_update records: the
// level, the logger name in brackets, then the message.
std::string firmware_update_record(std::string_view level, std::string_view message) {
  return fmt::format("{} [tavok_core::firmware_update] {}", level, message);
}

class PosixDriveListing : public ::testing::Test {
 protected:
  // sda is fixed, with partitions sda2 and sda3. sdb and sdd are removable, with one partition
  // each. sdc is removable and has no partition folder, so it is mounted whole. mmcblk0 is fixed.
  // No sde exists, so /dev/sde1 has no flag to read.
  void SetUp() override {
    make_disk(sys_block_, "sda", "0\n", {"sda2", "sda3"});
    make_disk(sys_block_, "sdb", "1\n", {"sdb1"});
    make_disk(sys_block_, "sdc", "1\n", {});
    make_disk(sys_block_, "sdd", "1\n", {"sdd1"});
    make_disk(sys_block_, "mmcblk0", "0\n", {"mmcblk0p1"});
  }

  TempFolder folder_;
  // The services under test read their mounts from this file and their disks from sys_block_.
  const fs::path mounts_ = folder_.path() / "mounts";
  const fs::path sys_block_ = folder_.path() / "sys" / "block";
};

// Mount points are decoded from the table's octal escapes: \040 to a space, \134 to a backslash,
// \011 to a tab. /dev/sde1, whose disk has no flag, counts as fixed. /mnt/shared keeps the place
// of its first mount but takes the type of its last, removable one. Every root gets a trailing
// "/".
TEST_F(PosixDriveListing, PresentsMountedBlockDevicesAsDriveRootsTheWayWindowsListsThem) {
  write_file(mounts_,
             "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
             "/dev/sda2 / ext4 rw,relatime 0 0\n"
             "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
             "/dev/sdb1 /media/user/RPI-RP2 vfat rw,nosuid,nodev,relatime 0 0\n"
             "/dev/sdc /media/user/My\\040Stick vfat rw 0 0\n"
             "/dev/mmcblk0p1 /boot/firmware vfat rw 0 0\n"
             "tmpfs /run tmpfs rw,nosuid,nodev 0 0\n"
             "/dev/sdd1 /mnt/back\\134slash\\011tab ext4 rw 0 0\n"
             "/dev/sde1 /mnt/unknown ext4 rw 0 0\n"
             "/dev/sda3 /mnt/shared ext4 rw 0 0\n"
             "/dev/sdb1 /mnt/\xFF vfat rw 0 0\n"
             "/dev/sdd1 /mnt/shared vfat rw 0 0\n");
  // The first argument is the source of the mount-table text, here the file mounts_.
  PosixDriveService service(mount_table_file(mounts_), sys_block_);

  struct Root {
    std::u16string root;
    std::uint32_t type;
  };
  // Not listed: pseudo file systems, and a mount point that is not UTF-8. /mnt/shared is
  // mounted over by a removable partition and counts as that.
  const std::vector<Root> expected{
      {u"/", FIXED_DRIVE_TYPE},
      {u"/media/user/RPI-RP2/", REMOVABLE_DRIVE_TYPE},
      {u"/media/user/My Stick/", REMOVABLE_DRIVE_TYPE},
      {u"/boot/firmware/", FIXED_DRIVE_TYPE},
      {u"/mnt/back\\slash\ttab/", REMOVABLE_DRIVE_TYPE},
      {u"/mnt/unknown/", FIXED_DRIVE_TYPE},
      {u"/mnt/shared/", REMOVABLE_DRIVE_TYPE},
  };
  // The expected list: each root followed by a NUL, then one more NUL that ends the list.
  std::u16string list;
  for (const auto& [root, type] : expected) list += root + u'\0';
  list += u'\0';

  // An empty buffer asks for the size. The answer is the whole list's length, the final NUL
  // included.
  const std::uint32_t needed = service.logical_drive_strings({});
  ASSERT_EQ(needed, list.size()) << "a buffer too small gets the length needed, final NUL included";
  // One character short is too small: the call returns the needed length again and writes nothing.
  std::u16string too_small(needed - 1, u'#');
  EXPECT_EQ(service.logical_drive_strings(too_small), needed);
  EXPECT_EQ(too_small, std::u16string(needed - 1, u'#')) << "a buffer too small is left alone";
  std::u16string buffer(needed, u'#');
  // With room, the call fills the buffer and returns the length without the final NUL.
  EXPECT_EQ(service.logical_drive_strings(buffer), needed - 1);
  EXPECT_EQ(buffer, list);

  for (const auto& [root, type] : expected) {
    SCOPED_TRACE(std::string(root.begin(), root.end()));
    EXPECT_EQ(service.drive_type(root), type);
  }
  // A path missing from the mount table, and a mount point without its trailing separator, both
  // give NO_ROOT_DIR_DRIVE_TYPE.
  EXPECT_EQ(service.drive_type(u"/nowhere/"), NO_ROOT_DIR_DRIVE_TYPE);
  EXPECT_EQ(service.drive_type(u"/mnt/unknown"), NO_ROOT_DIR_DRIVE_TYPE) << "a root ends in its separator";
}

TEST_F(PosixDriveListing, WithoutMountsTheListIsTheFinalNulAlone) {
  // A mount-table file that does not exist reads as no mounts at all.
  PosixDriveService service(mount_table_file(folder_.path() / "missing"), sys_block_);
  std::u16string buffer(1, u'#');
  EXPECT_EQ(service.logical_drive_strings({}), 1u);
  // One character is exactly enough: it gets the lone NUL, and the call returns 0.
  EXPECT_EQ(service.logical_drive_strings(buffer), 0u);
  EXPECT_EQ(buffer, std::u16string(1, u'\0'));
}

TEST_F(PosixDriveListing, TheUpdateFindsABootDriveMountedFromARemovableDisk) {
  const fs::path fixed_mount = folder_.path() / "root";
  const fs::path boot_mount = folder_.path() / "media" / "RPI RP2";
  // The fixed disk holds the marker too, but is never looked into.
  write_file(fixed_mount / "INFO_UF2.TXT", "Board-ID: RPI-RP2\n");
  write_file(boot_mount / "INFO_UF2.TXT", "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n");
  // The mount point holds a space, so its mount-table line must carry it as \040. The service must
  // decode it back to find the folder.
  const auto escaped_boot_mount = [&] {
    std::string text = boot_mount.string();
    return text.replace(text.find(' '), 1, "\\040");
  }();
  write_file(mounts_, "/dev/sda2 " + fixed_mount.string() + " ext4 rw 0 0\n" + "/dev/sdb1 " + escaped_boot_mount +
                          " vfat rw 0 0\n");
  PosixDriveService drives(mount_table_file(mounts_), sys_block_);
  ScopedService<DriveService> drive_scope(drives);
  vireline::sim::FakeMidiService midi;
  ScopedService<MidiService> midi_scope(midi);
  vireline::testing::LogCapture log;
  // Ignores every report; only the drive search and the copy are checked here.
  struct : ProgressReporter {
    void set_status(std::string) override {}
    void set_progress(float) override {}
    void set_indeterminate(bool) override {}
  } reporter;
  const std::vector<std::uint8_t> image(1024, 0x55);

  const auto result = update_usb(image, reporter, 1, std::chrono::milliseconds(0));

  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  const std::string boot_root = boot_mount.string() + "/";
  EXPECT_THAT(log.lines_of("tavok_core::firmware_update"),
              ::testing::Contains("DEBUG [tavok_core::firmware_update] Looking for info file in " + boot_root));
  // The image must land in firmware.uf2 on the removable drive. Nothing may be written to the
  // fixed disk, despite its marker file.
  std::ifstream copied(boot_mount / "firmware.uf2", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(copied), {}), image);
  EXPECT_FALSE(fs::exists(fixed_mount / "firmware.uf2"));
}

// Every call reads the mounts as they are. A boot drive mounted between the call that
// measures the drive list and the one that fetches it is found in that scan all the same.
TEST_F(PosixDriveListing, ABootDriveMountedWhileTheListIsFetchedIsFoundInThatScan) {
  const fs::path stick = folder_.path() / "stick";
  write_file(stick / "INFO_UF2.TXT", "Board-ID: RPI-RP2\n");
  int readings = 0;
  // readings counts calls to the mount source. Only calls after the first include the stick, so
  // the measuring call sees one root and every later call sees two.
  PosixDriveService drives(
      [&] {
        // The first reading is the measuring one.
        return std::string("/dev/sda2 / ext4 rw 0 0\n") +
               (++readings > 1 ? "/dev/sdb1 " + stick.string() + " vfat rw 0 0\n" : "");
      },
      sys_block_);
  ScopedService<DriveService> drive_scope(drives);
  vireline::sim::FakeMidiService midi;
  ScopedService<MidiService> midi_scope(midi);
  vireline::testing::LogCapture log;
  vireline::sim::RecordingReporter reporter;
  const std::vector<std::uint8_t> image(512, 0x55);

  const auto result = update_usb(image, reporter, 1, std::chrono::milliseconds(0));

  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  auto records = log.lines_of("tavok_core::firmware_update");
  records.erase(records.begin());  // "Connecting to USB"
  // The records show / rejected as not removable, then the stick checked and its info file looked
  // for. No further "Checking drive" record appears, so the search went on within the same scan.
  EXPECT_EQ(records, (std::vector<std::string>{
                         firmware_update_record("DEBUG", "Trying to copy USB firmware to mass storage"),
                         firmware_update_record("DEBUG", "Checking drive /"),
                         firmware_update_record("DEBUG", "Not a removable drive"),
                         firmware_update_record("DEBUG", "Checking drive " + stick.string() + "/"),
                         firmware_update_record("DEBUG", "Looking for info file in " + stick.string() + "/"),
                     }));
  std::ifstream copied(stick / "firmware.uf2", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(copied), {}), image);
}

// What can stand where a drive's file belongs on a mounted file system of any kind.
enum class Entry { RegularFile, Fifo, LinkToDevice, Folder };

// A FIFO gets mode 0600, the link points at /dev/zero, and the folder is empty. content is used
// only for a regular file.
void make_entry(const fs::path& path, Entry entry, std::string_view content) {
  switch (entry) {
    case Entry::RegularFile: write_file(path, content); break;
    case Entry::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Entry::LinkToDevice: fs::create_symlink("/dev/zero", path); break;
    case Entry::Folder: fs::create_directory(path); break;
  }
}

// boot_drive is what is_uf2_boot_drive must return. records are the log lines expected after the
// "Looking for" line.
struct InfoEntryCase {
  const char* description;
  Entry entry;
  std::string content;
  bool boot_drive;
  std::vector<std::string> records;  // after "Looking for info file in E:\"
};

// A FIFO would hold a blocking open until a writer came, and a device would be read until
// memory ran out. Only a regular file is an info file, and one far larger than any boot
// drive's is not read to its end.
TEST(PosixDriveFiles, OnlyARegularInfoFileOfBoundedSizeIsRead) {
  // The marker is placed at the end of the largest file that may be read and at the start of one a
  // byte larger. A match in the larger file's first bytes must still be refused, so the size is
  // checked before any content is matched.
  const std::string marker(UF2_BOARD_MARKER);
  const auto not_found = firmware_update_record("DEBUG", "Info file not found");
  // A file over the limit must be logged as an ERROR carrying the OS message and code for EFBIG.
  const auto too_large = platform::os_error_from_code(EFBIG);
  const std::vector<InfoEntryCase> cases{
      {"a regular file", Entry::RegularFile, "Board-ID: RPI-RP2\r\n", true, {}},
      {"a FIFO", Entry::Fifo, "", false, {not_found}},
      {"a link to an endless device", Entry::LinkToDevice, "", false, {not_found}},
      {"a folder", Entry::Folder, "", false, {not_found}},
      {"the marker at the end of a file of the largest size read", Entry::RegularFile,
       std::string(UF2_INFO_FILE_MAX_SIZE - marker.size(), '\n') + marker, true, {}},
      {"the marker at the start of a file one byte larger", Entry::RegularFile,
       marker + std::string(UF2_INFO_FILE_MAX_SIZE + 1 - marker.size(), '\n'), false,
       {firmware_update_record("ERROR", fmt::format("Error reading UF2 info file: {} (os error {})",
                                                    too_large.message, too_large.code))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempFolder drive;
    make_entry(drive.path() / "INFO_UF2.TXT", c.entry, c.content);
    vireline::sim::FakeDriveService drives({{u"E:\\", REMOVABLE_DRIVE_TYPE, drive.path()}});
    ScopedService<DriveService> scope(drives);
    vireline::testing::LogCapture log;

    EXPECT_EQ(is_uf2_boot_drive("E:\\"), c.boot_drive);

    std::vector<std::string> records{firmware_update_record("DEBUG", "Looking for info file in E:\\")};
    records.insert(records.end(), c.records.begin(), c.records.end());
    EXPECT_EQ(log.lines(), records);
  }
}

// The image must not vanish into a device or wait on a FIFO and still count as copied.
TEST(PosixDriveFiles, OnlyARegularFirmwareFileIsWritten) {
  const std::pair<const char*, Entry> cases[] = {{"a FIFO", Entry::Fifo}, {"a link to a device", Entry::LinkToDevice}};
  for (const auto& [description, entry] : cases) {
    SCOPED_TRACE(description);
    TempFolder drive;
    make_entry(drive.path() / "firmware.uf2", entry, "");
    vireline::sim::FakeDriveService drives({{u"E:\\", REMOVABLE_DRIVE_TYPE, drive.path()}});
    ScopedService<DriveService> scope(drives);

    const auto result = write_uf2_file(std::vector<std::uint8_t>(512, 0x55), "E:\\");

    ASSERT_FALSE(result.has_value());
    // Both a FIFO and a link to a device must fail with the OS error for ENXIO, wrapped as an I/O
    // DeviceError.
    EXPECT_EQ(result.error(), DeviceError::io_error(platform::os_error_from_code(ENXIO)));
  }
}

}  // namespace
}  // namespace tavok_core::platform
