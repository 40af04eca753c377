/*
 * Tests update_usb, which sends the instrument a MIDI command to boot into mass storage mode and
 * closes the MIDI link. It then scans the logical drive list up to a given number of times,
 * pausing after each scan that finds no boot drive. It copies the image as firmware.uf2 onto the
 * first removable drive whose INFO_UF2.TXT holds "Board-ID: RPI-RP2". is_uf2_boot_drive and
 * write_uf2_file are also tested on their own. The UsbUpdate fixture gives each fake drive its own
 * directory in a temporary folder, installs a fake MIDI instrument, and captures log records and
 * reports, while each test installs a FakeDriveService whose drive list, hooks and scripted writes
 * shape the case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/drive_service.hpp"
#include "platform/midi_service.hpp"
#include "platform/os_error.hpp"
#include "sim/fake_drive_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"
#include "tavok_core/midi_connection.hpp"
#include "tavok_core/usb_update.hpp"

namespace tavok_core {
namespace {

namespace fs = std::filesystem;
using platform::DriveService;
using platform::FIXED_DRIVE_TYPE;
using platform::MidiService;
using platform::REMOVABLE_DRIVE_TYPE;
using platform::ScopedService;
using vireline::sim::FakeDriveService;
using vireline::sim::FakeMidiService;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A zero pause between scans keeps the multi-scan tests fast.
constexpr auto no_pause = std::chrono::milliseconds(0);
// A drive type that is neither fixed nor removable, so the scan must pass it over.
constexpr std::uint32_t CDROM_DRIVE_TYPE = 5;

// Formats a line the way the log capture renders a DEBUG record from the firmware_update target,
// for comparison against records.
std::string debug(std::string_view message) {
  return fmt::format("DEBUG [tavok_core::firmware_update] {}", message);
}

// Joins expected line lists in order, so a case can be written as the fixed start plus its own
// records.
Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Logged before the first drive scan whatever the scans find; with zero attempts these are the
// only records.
const Lines start_records{"INFO [tavok_core::firmware_update] Connecting to USB",
                          debug("Booting to mass storage mode")};
// The reports made before any scan.
const Lines start_reports{"status Connecting...", "progress 0", "indeterminate true"};

// Three UF2-sized blocks of bytes that differ from block to block.
Bytes test_image() {
  Bytes image(3 * 512);
  // On its own, index * 7 repeats every 256 bytes, so every block would be identical. Adding index
  // / 512 shifts each block by its number, which makes byte 512 equal 1 where byte 0 is 0.
  for (std::size_t index = 0; index < image.size(); ++index) image[index] = static_cast<std::uint8_t>(index * 7 + index / 512);
  return image;
}

// Reads a whole file as bytes, to compare what was written with the image.
Bytes file_bytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(stream), {});
}

void write_file(const fs::path& file, std::string_view content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Keeps every report as a line of text, in order; fmt renders 1.0f as "1" and a bool as true or
// false, the forms the expected lists use.
struct RecordingReporter final : ProgressReporter {
  Lines reports;
  void set_status(std::string status) override { reports.push_back("status " + status); }
  void set_progress(float fraction) override { reports.push_back(fmt::format("progress {}", fraction)); }
  void set_indeterminate(bool indeterminate) override { reports.push_back(fmt::format("indeterminate {}", indeterminate)); }
};

// Holds the exact marker "Board-ID: RPI-RP2" on its own line, with CRLF line endings.
constexpr std::string_view boot_info = "UF2 Bootloader v3.0\r\nModel: Raspberry Pi RP2\r\nBoard-ID: RPI-RP2\r\n";

class UsbUpdate : public ::testing::Test {
 protected:
  // A drive folder; with `info`, its info file holds that text.
  fs::path drive_folder(std::string_view name, std::optional<std::string_view> info) {
    // create_directory leaves an existing directory in place, so tests that build the drives again
    // in a loop reuse the same folders.
    const fs::path folder = folders_.path() / name;
    fs::create_directory(folder);
    if (info) write_file(folder / "INFO_UF2.TXT", *info);
    return folder;
  }

  // C: fixed and D: a CD-ROM, both holding a boot drive's info file that must never be read,
  // then E: removable.
  std::vector<FakeDriveService::Drive> three_drives(std::optional<std::string_view> e_info) {
    return {{u"C:\\", FIXED_DRIVE_TYPE, drive_folder("C", boot_info)},
            {u"D:\\", CDROM_DRIVE_TYPE, drive_folder("D", boot_info)},
            {u"E:\\", REMOVABLE_DRIVE_TYPE, drive_folder("E", e_info)}};
  }

  // Keeps only records of the firmware_update target, so records from other code do not upset the
  // comparisons.
  Lines records() const { return log_.lines_of("tavok_core::firmware_update"); }

  vireline::testing::TempFolder folders_;
  FakeMidiService midi_{FakeMidiService::instrument_ports(), FakeMidiService::instrument_ports()};
  ScopedService<MidiService> midi_scope_{midi_};
  vireline::testing::LogCapture log_;
  RecordingReporter reporter_;
  // The same 1,536-byte image for every test.
  const Bytes image_ = test_image();
};

TEST_F(UsbUpdate, CopiesTheImageToTheRemovableBootDriveOfAThirteenUnitList) {
  FakeDriveService drives(three_drives(boot_info));
  ScopedService<DriveService> scope(drives);
  // An empty buffer gets the length the list needs: "C:\", "D:\" and "E:\" each take 4 units with
  // their NUL, 12 in all, and the closing NUL makes 13.
  ASSERT_EQ(drives.logical_drive_strings({}), 13u);

  // Three attempts are allowed, but the first scan finds E:, so no further scan runs.
  const auto result = update_usb(image_, reporter_, 3, no_pause);

  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  // The empty pieces after E:\ are never reached.
  EXPECT_EQ(records(), concat({start_records,
                               {debug("Trying to copy USB firmware to mass storage"), debug("Checking drive C:\\"),
                                debug("Not a removable drive"), debug("Checking drive D:\\"),
                                debug("Not a removable drive"), debug("Checking drive E:\\"),
                                debug("Looking for info file in E:\\")}}));
  // Finding the drive sets the Programming status, and no progress report follows it.
  EXPECT_EQ(reporter_.reports, concat({start_reports, {"status Programming..."}}));
  EXPECT_EQ(file_bytes(folders_.path() / "E" / "firmware.uf2"), image_);
  // C: and D: hold a matching info file too, so the absence of a copy there shows that a drive's
  // type is checked before its info file.
  EXPECT_FALSE(fs::exists(folders_.path() / "C" / "firmware.uf2"));
  EXPECT_FALSE(fs::exists(folders_.path() / "D" / "firmware.uf2"));
}

TEST_F(UsbUpdate, WithoutABootDriveEveryScanEndsWithTwoEmptyPiecesThenConnectionError) {
  FakeDriveService drives(three_drives(std::nullopt));
  ScopedService<DriveService> scope(drives);

  // Two attempts, and E: has no info file, so both scans run to the end of the list.
  const auto result = update_usb(image_, reporter_, 2, no_pause);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DeviceError::connection_error());
  const Lines scan{debug("Trying to copy USB firmware to mass storage"),
                   debug("Checking drive C:\\"),
                   debug("Not a removable drive"),
                   debug("Checking drive D:\\"),
                   debug("Not a removable drive"),
                   debug("Checking drive E:\\"),
                   debug("Looking for info file in E:\\"),
                   debug("Info file not found"),
                   debug("Found drive with empty name"),
                   debug("Found drive with empty name")};
  EXPECT_EQ(records(), concat({start_records, scan, scan}));
  EXPECT_EQ(reporter_.reports, start_reports) << "nothing is reported after the start when no drive is found";
  EXPECT_FALSE(fs::exists(folders_.path() / "E" / "firmware.uf2"));
}

// A drive list given directly as UTF-16 units, whether E: is found, and the records of the scan.
struct DriveListCase {
  const char* description;
  std::u16string units;
  bool found;
  Lines scan_records;  // after "Trying to copy USB firmware to mass storage"
};

TEST_F(UsbUpdate, SplitsTheDriveListAtEveryNulAndPassesOverUnreadablePieces) {
  // Splitting at every NUL gives one piece more than there are NULs, so "" is one empty piece and
  // a lone NUL is two; a scan that finds E: stops before any trailing empty pieces.
  const std::vector<DriveListCase> cases{
      {"a list of no units is one empty piece", u"", false, {debug("Found drive with empty name")}},
      {"a lone NUL is two empty pieces",
       std::u16string(1, u'\0'),
       false,
       {debug("Found drive with empty name"), debug("Found drive with empty name")}},
      {"two NULs in a row leave an empty piece between them",
       std::u16string(u"C:\\\0\0E:\\\0\0", 10),
       true,
       {debug("Checking drive C:\\"), debug("Not a removable drive"), debug("Found drive with empty name"),
        debug("Checking drive E:\\"), debug("Looking for info file in E:\\")}},
      {"a piece that is not UTF-16 is passed over like an empty one",
       std::u16string(u"\xD800:\\\0E:\\\0\0", 9),
       true,
       {debug("Found drive with empty name"), debug("Checking drive E:\\"), debug("Looking for info file in E:\\")}},
      {"a drive the system does not know is not removable",
       std::u16string(u"Z:\\\0E:\\\0\0", 9),
       true,
       {debug("Checking drive Z:\\"), debug("Not a removable drive"), debug("Checking drive E:\\"),
        debug("Looking for info file in E:\\")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    vireline::testing::LogCapture log;
    FakeDriveService drives(three_drives(boot_info));
    // The scan reads these units as the drive list, while drive types and folders still come from
    // the three drives, so Z: has neither.
    drives.list_units(c.units);
    ScopedService<DriveService> scope(drives);

    // One attempt, so each case makes one scan.
    const auto result = update_usb(image_, reporter_, 1, no_pause);

    EXPECT_EQ(result.has_value(), c.found);
    EXPECT_EQ(log.lines_of("tavok_core::firmware_update"),
              concat({start_records, {debug("Trying to copy USB firmware to mass storage")}, c.scan_records}));
  }
}

TEST_F(UsbUpdate, TakesTheFirstOfTwoBootDrives) {
  FakeDriveService drives({{u"F:\\", REMOVABLE_DRIVE_TYPE, drive_folder("F", boot_info)},
                           {u"G:\\", REMOVABLE_DRIVE_TYPE, drive_folder("G", boot_info)}});
  ScopedService<DriveService> scope(drives);

  ASSERT_TRUE(update_usb(image_, reporter_, 1, no_pause).has_value());

  // The scan stops at F:, the first boot drive, and logs nothing for G:.
  EXPECT_EQ(records().back(), debug("Looking for info file in F:\\"));
  EXPECT_EQ(file_bytes(folders_.path() / "F" / "firmware.uf2"), image_);
  EXPECT_FALSE(fs::exists(folders_.path() / "G" / "firmware.uf2"));
}

// The boot drive appears while a scan runs, between the call that measures the drive list
// and the one that fetches it: the fetch then finds the list longer than its buffer.
TEST_F(UsbUpdate, ADriveAppearingWhileTheListIsFetchedIsFoundInThatScan) {
  for (const int growths : {1, 2}) {
    SCOPED_TRACE(fmt::format("the list grows {} times in a row", growths));
    vireline::testing::LogCapture log;
    FakeDriveService drives(three_drives(boot_info));
    // Each list adds one drive: 5, 9 and 13 units.
    const std::u16string lists[] = {std::u16string(u"C:\\\0\0", 5), std::u16string(u"C:\\\0D:\\\0\0", 9),
                                    std::u16string(u"C:\\\0D:\\\0E:\\\0\0", 13)};
    // Starts `growths` drives short of the full list.
    drives.list_units(lists[2 - growths]);
    int listings = 0;
    // Takes effect from the next call: the call that runs the hook answers with the old list.
    drives.on_list([&] {
      // Each of the first `growths` listings makes the next one answer with a list one drive
      // longer, so a fetch that follows a measuring call finds more units than were measured.
      if (++listings <= growths) drives.list_units(lists[2 - growths + listings]);
    });
    ScopedService<DriveService> scope(drives);

    // With one attempt, success means the grown list was fetched within that single scan.
    ASSERT_TRUE(update_usb(image_, reporter_, 1, no_pause).has_value());

    EXPECT_EQ(log.lines_of("tavok_core::firmware_update"),
              concat({start_records,
                      {debug("Trying to copy USB firmware to mass storage"), debug("Checking drive C:\\"),
                       debug("Not a removable drive"), debug("Checking drive D:\\"), debug("Not a removable drive"),
                       debug("Checking drive E:\\"), debug("Looking for info file in E:\\")}}));
    EXPECT_EQ(file_bytes(folders_.path() / "E" / "firmware.uf2"), image_);
    // The drive folders belong to the fixture and outlive the iteration, so the copy is removed to
    // make the next iteration's check prove its own write.
    fs::remove(folders_.path() / "E" / "firmware.uf2");
  }
}

TEST_F(UsbUpdate, ZeroAttemptsFailAtOnceWithoutAScan) {
  FakeDriveService drives(three_drives(boot_info));
  int listings = 0;
  drives.on_list([&] { ++listings; });
  ScopedService<DriveService> scope(drives);

  // Zero attempts make no scan; an hour's pause would stall the test if it were taken.
  const auto result = update_usb(image_, reporter_, 0, std::chrono::hours(1));

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DeviceError::connection_error());
  // No drive listing happens at all, yet the boot command still goes out over MIDI.
  EXPECT_EQ(listings, 0);
  EXPECT_EQ(records(), start_records);
  EXPECT_THAT(midi_.sent(), ElementsAre(Bytes(command_message(MidiCommand::BootUsbMassStorage).begin(),
                                              command_message(MidiCommand::BootUsbMassStorage).end())));
}

TEST_F(UsbUpdate, PausesAfterEveryScanWithoutABootDriveTheLastIncluded) {
  FakeDriveService drives(three_drives(std::nullopt));
  ScopedService<DriveService> scope(drives);
  constexpr auto pause = std::chrono::milliseconds(150);

  const auto began = std::chrono::steady_clock::now();
  const auto result = update_usb(image_, reporter_, 2, pause);
  const auto took = std::chrono::steady_clock::now() - began;

  EXPECT_FALSE(result.has_value());
  // Two scans without a boot drive take at least two pauses, so a pause also follows the last
  // scan.
  EXPECT_GE(took, 2 * pause);
}

TEST_F(UsbUpdate, EmptiesAndOverwritesAnExistingFirmwareFile) {
  FakeDriveService drives(three_drives(boot_info));
  ScopedService<DriveService> scope(drives);
  // The old file is twice the image's length; the result must equal the image exactly, so the file
  // is emptied, not just overwritten from the front.
  write_file(folders_.path() / "E" / "firmware.uf2", std::string(image_.size() * 2, 'x'));

  ASSERT_TRUE(update_usb(image_, reporter_, 1, no_pause).has_value());

  EXPECT_EQ(file_bytes(folders_.path() / "E" / "firmware.uf2"), image_);
}

TEST_F(UsbUpdate, AFirmwareFileThatCannotBeCreatedIsAnIoErrorAndNothingElseEnds) {
  FakeDriveService drives(three_drives(boot_info));
  ScopedService<DriveService> scope(drives);
  const fs::path blocker = folders_.path() / "E" / "firmware.uf2";
  // A directory where firmware.uf2 goes makes creating the file fail with EISDIR.
  fs::create_directory(blocker);

  // Three attempts are allowed, but the failed copy ends the update at once.
  const auto result = update_usb(image_, reporter_, 3, no_pause);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DeviceError::io_error(platform::os_error_from_code(EISDIR)));
  EXPECT_EQ(reporter_.reports, concat({start_reports, {"status Programming..."}}));
  EXPECT_EQ(std::ranges::count(records(), debug("Trying to copy USB firmware to mass storage")), 1)
      << "a failed copy is not retried on a later scan";

  // Once the blocker is removed, a new call copies normally, so the failure left nothing behind
  // that stops a later update.
  fs::remove(blocker);
  EXPECT_TRUE(update_usb(image_, reporter_, 1, no_pause).has_value()) << "the next call works as before";
  EXPECT_EQ(file_bytes(blocker), image_);
}

// The MIDI ports offered, whether sending fails, whether the boot is logged, the fake's events
// expected when the drives are first listed, and how many messages went out.
struct MidiCase {
  const char* description;
  std::vector<FakeMidiService::Port> inputs;
  std::vector<FakeMidiService::Port> outputs;
  bool send_fails;
  bool booting_record;
  std::vector<std::string> events_before_first_scan;
  std::size_t messages_sent;
};

TEST_F(UsbUpdate, SendsBootUsbMassStorageAndClosesTheLinkBeforeScanningWhateverTheMidiSideDoes) {
  const auto ports = FakeMidiService::instrument_ports();
  // The full MIDI exchange when both ports open: the instrument's input and output are opened and
  // then both closed.
  const std::vector<std::string> opened_and_closed{"open input 0 as Vireline 6", "open output 0 as Vireline 6",
                                                   "close input 0", "close output 0"};
  // When the output fails to open, only the input is opened and closed, and nothing is sent or
  // logged as booting; a failing send is still logged as booting but leaves no message sent. In
  // every case E: is found, so the update succeeds.
  const std::vector<MidiCase> cases{
      {"instrument present", ports, ports, false, true, opened_and_closed, 1},
      {"no MIDI ports", {}, {}, false, false, {}, 0},
      {"output fails to open", ports, {{"Vireline 6", true}}, false, false, {"open input 0 as Vireline 6", "close input 0"}, 0},
      {"the send fails", ports, ports, true, true, opened_and_closed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    vireline::testing::LogCapture log;
    FakeMidiService midi(c.inputs, c.outputs);
    if (c.send_fails) midi.fail_sends({MidiSendError::Kind::SendFailed, "driver refused"});
    ScopedService<MidiService> midi_scope(midi);
    FakeDriveService drives(three_drives(boot_info));
    std::optional<std::vector<std::string>> events_at_first_scan;
    // Takes a snapshot of the MIDI events at the first drive listing, before any drive is checked.
    drives.on_list([&] {
      if (!events_at_first_scan) events_at_first_scan = midi.events();
    });
    ScopedService<DriveService> scope(drives);

    EXPECT_TRUE(update_usb(image_, reporter_, 1, no_pause).has_value()) << "the scans run either way";

    ASSERT_TRUE(events_at_first_scan.has_value());
    EXPECT_EQ(*events_at_first_scan, c.events_before_first_scan);
    // Matching the snapshot shows the link was closed before scanning and nothing on the MIDI side
    // happened afterwards.
    EXPECT_EQ(midi.events(), c.events_before_first_scan) << "nothing more happens on the MIDI side";
    ASSERT_EQ(midi.sent().size(), c.messages_sent);
    if (c.messages_sent == 1) {
      const auto& boot = command_message(MidiCommand::BootUsbMassStorage);
      EXPECT_EQ(midi.sent()[0], Bytes(boot.begin(), boot.end()));
    }
    const auto lines = log.lines_of("tavok_core::firmware_update");
    EXPECT_EQ(std::ranges::count(lines, debug("Booting to mass storage mode")), c.booting_record ? 1 : 0);
  }
}

struct InfoFileCase {
  const char* description;
  std::optional<std::string> content;  // none: no info file
  bool boot_drive;
  Lines records;  // after "Looking for info file in E:\"
};

TEST_F(UsbUpdate, BootDriveTestLooksForTheExactMarkerInValidUtf8) {
  // The record, at ERROR level, that is logged when the info file is not valid UTF-8.
  const std::string not_utf8 = "ERROR [tavok_core::firmware_update] Error reading UF2 info file: stream did not contain valid UTF-8";
  const std::string marker = "Board-ID: RPI-RP2";
  // The match is a case-sensitive substring, so a longer board name such as RPI-RP2040-B still
  // holds it while a cut-short or re-cased one does not. Any invalid UTF-8 sequence in the file
  // fails it even when the marker is present.
  const std::vector<InfoFileCase> cases{
      {"no info file", std::nullopt, false, {debug("Info file not found")}},
      {"the marker alone", marker, true, {}},
      {"the marker followed by a longer board name", "Model: X\nBoard-ID: RPI-RP2040-B\n", true, {}},
      {"the marker inside a line", "Info: Board-ID: RPI-RP2 (rev 2)", true, {}},
      {"valid multi-byte text around the marker", "Modèle ✓ 𝄞\nBoard-ID: RPI-RP2\n", true, {}},
      {"the marker in other letter case", "board-id: rpi-rp2\nBOARD-ID: RPI-RP2\n", false, {debug("Not a RPI-RP2 info file")}},
      {"a marker cut short", "Board-ID: RPI-RP", false, {debug("Not a RPI-RP2 info file")}},
      {"an empty info file", "", false, {debug("Not a RPI-RP2 info file")}},
      {"an invalid byte", marker + "\xFF", false, {not_utf8}},
      {"an overlong form", "\xC0\xAF" + marker, false, {not_utf8}},
      {"an encoded surrogate", marker + "\xED\xA0\x80", false, {not_utf8}},
      {"a code point above U+10FFFF", marker + "\xF4\x90\x80\x80", false, {not_utf8}},
      {"a sequence cut short at the end", marker + "\xE2\x82", false, {not_utf8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    vireline::testing::TempFolder folder;
    if (c.content) write_file(folder.path() / "INFO_UF2.TXT", *c.content);
    FakeDriveService drives({{u"E:\\", REMOVABLE_DRIVE_TYPE, folder.path()}});
    ScopedService<DriveService> scope(drives);
    vireline::testing::LogCapture log;

    // Called directly, is_uf2_boot_drive logs its look-up first and then the case's own record, if
    // any.
    EXPECT_EQ(is_uf2_boot_drive("E:\\"), c.boot_drive);
    EXPECT_EQ(log.lines(), concat({{debug("Looking for info file in E:\\")}, c.records}));
  }
}

TEST_F(UsbUpdate, AnInfoFileThatCannotBeReadIsReportedWithTheSystemsMessage) {
  vireline::testing::TempFolder folder;
  // A regular file that opens but fails every read: this process's memory read from
  // address 0, which is never mapped.
  fs::create_symlink("/proc/self/mem", folder.path() / "INFO_UF2.TXT");
  FakeDriveService drives({{u"E:\\", REMOVABLE_DRIVE_TYPE, folder.path()}});
  ScopedService<DriveService> scope(drives);
  vireline::testing::LogCapture log;

  EXPECT_FALSE(is_uf2_boot_drive("E:\\"));

  // The expected record carries the system's message and number for EIO.
  const auto error = platform::os_error_from_code(EIO);
  EXPECT_THAT(log.lines(), ElementsAre(debug("Looking for info file in E:\\"),
                                       fmt::format("ERROR [tavok_core::firmware_update] Error reading UF2 info "
                                                   "file: {} (os error {})",
                                                   error.message, error.code)));
}

struct WriteCase {
  const char* description;
  // Outcomes for successive writes to the file: the number of bytes taken, or an error.
  std::vector<std::expected<std::size_t, OsError>> script;
  std::optional<DeviceError> error;
};

TEST_F(UsbUpdate, WritesTheWholeImageThroughShortAndInterruptedWrites) {
  const OsError interrupted = platform::os_error_from_code(EINTR);
  const OsError no_space = platform::os_error_from_code(ENOSPC);
  // Short writes must be continued and EINTR retried until the whole image is in the file. A write
  // that takes 0 bytes becomes a WriteZero error with code 0, and any other error is returned as
  // it came.
  const std::vector<WriteCase> cases{
      {"short writes", {100, 1, 1000}, std::nullopt},
      {"an interrupted write is repeated", {std::unexpected(interrupted), std::unexpected(interrupted), 10}, std::nullopt},
      {"a write that takes nothing fails",
       {200, 0},
       DeviceError::io_error({0, IoErrorKind::WriteZero, "failed to write whole buffer"})},
      {"a failed write fails", {200, std::unexpected(no_space)}, DeviceError::io_error(no_space)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    vireline::testing::TempFolder folder;
    FakeDriveService drives({{u"E:\\", REMOVABLE_DRIVE_TYPE, folder.path()}});
    drives.script_writes(c.script);
    ScopedService<DriveService> scope(drives);
    vireline::testing::LogCapture log;

    // Called directly; the file is read back from the drive's folder as firmware.uf2.
    const auto result = write_uf2_file(image_, "E:\\");

    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << debug_text(result.error());
      EXPECT_EQ(file_bytes(folder.path() / "firmware.uf2"), image_);
    }
    // Neither success nor failure produces a log record from this call.
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

}  // namespace
}  // namespace tavok_core
