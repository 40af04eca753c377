/*
 * Tests update_ui, which uploads firmware segments to the UI side over the faked serial link, and
 * end_of_flash_offset, which places a segment at the end of flash. The upload waits for a ready
 * "1" and then writes the segment count with the first segment's offset and size, each a
 * little-endian 32-bit word. It then writes that segment's data in chunks of at most 256 bytes,
 * with another offset-and-size header before each later segment, and the fake answers each burst
 * of writes with "1". The tests check the bytes written, the progress and status reports, the log
 * lines, and how a fault at each step ends the upload.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "serial_test_fixture.hpp"
#include "support/log_capture.hpp"
#include "tavok_core/build.hpp"
#include "tavok_core/firmware_update.hpp"
#include "vireline/fatal_error.hpp"

namespace tavok_core {
namespace {

using std::chrono::milliseconds;
using testing::FakeInstrument;
using testing::step_timeout;
using vireline::sim::Bytes;
using vireline::sim::Incoming;
using vireline::sim::WriteOutcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The acknowledgement is the character '1', which the UI side sends once when ready and then after
// each burst.
constexpr std::uint8_t ACK = '1';

// The UI side is ready (one "1" waiting) and acknowledges every burst of writes: the first
// burst is the segment count with the first header, then each chunk or header is one burst.
void ready_and_acknowledging(FakeInstrument& link) {
  // Queued before any write, this is the readiness signal the upload waits for; without it the
  // upload times out with nothing written, as the first fault case shows.
  link.serial_service.receive({Incoming::of(ACK)});
  link.answer_every_burst_with(ACK);
}

// Gives the length of each write in order, so cases can compare the framing without the chunk
// contents.
std::vector<std::size_t> sizes_of(const std::vector<Bytes>& writes) {
  std::vector<std::size_t> sizes;
  for (const auto& write : writes) sizes.push_back(write.size());
  return sizes;
}

TEST(UiUpload, ReleaseSegmentsGoOutWithTheirHeadersChunksAndReports) {
  FakeInstrument link;
  ready_and_acknowledging(link);
  // 863,840 bytes make 3,374 full chunks of 256 and one of 96, so 3,375 writes; 981,907 bytes make
  // 3,835 full chunks and one of 147, so 3,836.
  const Bytes firmware = testing::image_of_size(863'840);
  const Bytes data = testing::image_of_size(981'907);
  const std::vector<FirmwareSegment> segments{
      {0, firmware}, {static_cast<std::uint32_t>(end_of_flash_offset(data.size(), 0x200000, 0x800)), data}};
  // Installed before the call so every record the upload makes is captured.
  vireline::testing::LogCapture log;
  ASSERT_TRUE(update_ui(segments, link.serial, link.reporter, step_timeout));

  const auto writes = link.serial_service.writes();
  // Three header writes (count, offset, size), the first segment's chunks, two header writes for
  // the second segment, then its chunks.
  ASSERT_EQ(writes.size(), 3 + 3'375 + 2 + 3'836);
  EXPECT_EQ(writes[0], (Bytes{0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(writes[1], (Bytes{0x00, 0x00, 0x00, 0x00}));
  // 0x000D2E60 is 863,840, the first segment's size, low byte first.
  EXPECT_EQ(writes[2], (Bytes{0x60, 0x2E, 0x0D, 0x00}));
  EXPECT_EQ(writes[3 + 3'375], (Bytes{0x00, 0x00, 0x11, 0x00}));
  // 0x000EFB93 is 981,907, the second segment's size.
  EXPECT_EQ(writes[4 + 3'375], (Bytes{0x93, 0xFB, 0x0E, 0x00}));
  for (const auto& [first, count, segment] : {std::tuple{3, 3'375, &firmware}, std::tuple{5 + 3'375, 3'836, &data}}) {
    Bytes uploaded;
    for (int index = first; index < first + count; ++index) {
      const auto& chunk = writes[static_cast<std::size_t>(index)];
      // Every chunk but the last of a segment must be a full 256 bytes; the short last ones are
      // checked after the loop.
      if (index + 1 < first + count) {
        ASSERT_EQ(chunk.size(), 256u) << "write " << index;
      }
      uploaded.insert(uploaded.end(), chunk.begin(), chunk.end());
    }
    // Joining the chunks back must give the segment unchanged, which catches any chunk repeated,
    // dropped or sent out of order.
    EXPECT_EQ(uploaded, *segment);
  }
  EXPECT_EQ(writes[3 + 3'375 - 1].size(), 96u);
  EXPECT_EQ(writes.back().size(), 147u);

  const auto progress = link.reporter.progress();
  // One report of 0 at the start, one per chunk, and one final 1.0.
  ASSERT_EQ(progress.size(), 1 + 7'211 + 1);
  // The per-chunk divisor is 7,210, which is what the combined 1,845,747 bytes make in 256-byte
  // chunks rounded up, while the segments chunked apart take 3,375 + 3,836 = 7,211. So the last
  // chunk's report passes 1, and only the final report brings it back to 1.
  EXPECT_EQ(progress[1], 1.0f / 7210.0f);
  EXPECT_EQ(progress[7'211], 7211.0f / 7210.0f);
  EXPECT_GT(progress[7'211], 1.0f);
  EXPECT_EQ(progress.back(), 1.0f);
  // A single connect and erase, then a wait and a programming step for each segment.
  EXPECT_THAT(log.lines(), ElementsAre("INFO [tavok_core::firmware_update] Connecting to UI",
                                       "INFO [tavok_core::firmware_update] Erasing UI",
                                       "DEBUG [tavok_core::firmware_update] Waiting for UI",
                                       "INFO [tavok_core::firmware_update] Programming UI",
                                       "DEBUG [tavok_core::firmware_update] Waiting for UI",
                                       "INFO [tavok_core::firmware_update] Programming UI"));
}

// One case: segment sizes, the expected length of every write, and the expected reports as text.
struct SegmentCase {
  std::vector<std::size_t> sizes;
  std::vector<std::size_t> writes;  // the size of each write
  std::vector<std::string> reports;
};

TEST(UiUpload, SplitsSegmentsIntoChunksAndReportsAgainstTheTotal) {
  // {} writes only the count and reports no programming; {0} still writes a header but no chunk.
  // For {257} the divisor is 257 bytes rounded up to 2 chunks, giving 0.5 then 1. For {100, 100}
  // each segment is one chunk against a divisor of one chunk, so the second reports 2.
  const std::vector<SegmentCase> cases{
      {{},
       {4},
       {"status Connecting...", "progress 0", "indeterminate true", "status Erasing...", "progress 1"}},
      {{0},
       {4, 4, 4},
       {"status Connecting...", "progress 0", "indeterminate true", "status Erasing...", "status Programming...",
        "indeterminate false", "progress 1"}},
      {{256},
       {4, 4, 4, 256},
       {"status Connecting...", "progress 0", "indeterminate true", "status Erasing...", "status Programming...",
        "indeterminate false", "progress 1", "progress 1"}},
      {{257},
       {4, 4, 4, 256, 1},
       {"status Connecting...", "progress 0", "indeterminate true", "status Erasing...", "status Programming...",
        "indeterminate false", "progress 0.5", "progress 1", "progress 1"}},
      {{100, 100},
       {4, 4, 4, 100, 4, 4, 100},
       {"status Connecting...", "progress 0", "indeterminate true", "status Erasing...", "status Programming...",
        "indeterminate false", "progress 1", "status Programming...", "indeterminate false", "progress 2",
        "progress 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes));
    FakeInstrument link;
    ready_and_acknowledging(link);
    std::vector<Bytes> images;
    std::vector<FirmwareSegment> segments;
    for (std::size_t size : c.sizes) images.push_back(testing::image_of_size(size));
    for (std::size_t index = 0; index < images.size(); ++index) {
      // The checks look only at write lengths, so the offsets' values do not show in these cases.
      segments.push_back({static_cast<std::uint32_t>(0x1000 * index), images[index]});
    }
    ASSERT_TRUE(update_ui(segments, link.serial, link.reporter, step_timeout));
    EXPECT_EQ(sizes_of(link.serial_service.writes()), c.writes);
    EXPECT_EQ(link.reporter.reports(), c.reports);
  }
}

// A fault case: how the fake is arranged, the timeout passed to update_ui, the error expected and
// the writes made before the upload stopped.
struct UiFaultCase {
  const char* description;
  std::function<void(FakeInstrument&)> arrange;
  milliseconds timeout;
  DeviceError error;
  std::size_t writes;  // made before the upload stopped
};

// Two segments of 300 and 10 bytes: count and first header (3 writes), two chunks, the second
// header (2 writes), one chunk.
TEST(UiUpload, StopsAtTheFirstFaultWritingNothingMoreAndReportingNoCompletion) {
  // Builds an arrangement with the ready "1" waiting and every burst acknowledged, except burst
  // number `burst`, which meets `fault`; an empty fault means no answer.
  const auto acknowledging_except = [](std::size_t burst, std::vector<Incoming> fault) {
    return [=](FakeInstrument& link) {
      link.serial_service.receive({Incoming::of(ACK)});
      link.answer_with_fault(ACK, burst, fault);
    };
  };
  // Burst 0 is the three header writes and burst 1 the first chunk, so a fault at burst 0 leaves 3
  // writes and a fault at burst 1 leaves 4. A zero timeout fails before the first write even with
  // the ready "1" waiting.
  const std::vector<UiFaultCase> cases{
      {"the UI never gets ready", [](FakeInstrument&) {}, milliseconds(100), DeviceError::timeout(), 0},
      {"zero time-out",
       [](FakeInstrument& link) { ready_and_acknowledging(link); },
       milliseconds(0), DeviceError::timeout(), 0},
      {"read fails awaiting the first header's answer",
       acknowledging_except(0, {Incoming::failure(testing::broken_line)}), step_timeout,
       DeviceError::io_error(testing::broken_line), 3},
      {"no answer to the first chunk", acknowledging_except(1, {}), milliseconds(100), DeviceError::timeout(), 4},
      {"the second chunk cannot be written",
       [](FakeInstrument& link) {
         ready_and_acknowledging(link);
         // The first four writes (the header and the first chunk) are accepted; the fifth, the
         // 44-byte second chunk of the 300-byte segment, fails.
         link.serial_service.script_writes({WriteOutcome::accept_all(), WriteOutcome::accept_all(),
                                            WriteOutcome::accept_all(), WriteOutcome::accept_all(),
                                            WriteOutcome::failure(testing::broken_line)});
       },
       step_timeout, DeviceError::io_error(testing::broken_line), 5},
  };
  const Bytes first = testing::image_of_size(300);
  const Bytes second = testing::image_of_size(10);
  const std::vector<FirmwareSegment> segments{{0, first}, {0x110000, second}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FakeInstrument link;
    c.arrange(link);
    const auto result = update_ui(segments, link.serial, link.reporter, c.timeout);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(link.serial_service.writes().size(), c.writes);
    const auto progress = link.reporter.progress();
    // The first report is the progress 0 at the start, so any later report at or above 1 would
    // mean completion was reported.
    EXPECT_TRUE(progress.size() < 2 || progress.back() < 1.0f) << "no final report after a fault";
  }
}

TEST(UiUpload, OnlyTheHeaderAcknowledgementOutlastsTheTimeout) {
  // 300 ms of silence and then the "1", longer than the 100 ms timeout passed in.
  const std::vector<Incoming> slow_ack{Incoming::quiet_for(milliseconds(300)), Incoming::of(ACK)};
  const Bytes image = testing::image_of_size(10);
  const std::vector<FirmwareSegment> segments{{0, image}};
  {
    FakeInstrument link;
    link.serial_service.receive({Incoming::of(ACK)});
    // A slow answer to burst 0, the header, still lets the upload succeed, so the header wait is
    // not bound by the timeout passed in.
    link.answer_with_fault(ACK, 0, slow_ack);
    EXPECT_TRUE(update_ui(segments, link.serial, link.reporter, milliseconds(100)));
  }
  {
    FakeInstrument link;
    link.serial_service.receive({Incoming::of(ACK)});
    // A slow answer to burst 1, a chunk, meets the timeout passed in and ends the upload with a
    // timeout.
    link.answer_with_fault(ACK, 1, slow_ack);
    EXPECT_EQ(update_ui(segments, link.serial, link.reporter, milliseconds(100)), std::unexpected(DeviceError::timeout()));
  }
}

TEST(UiUpload, SilentHeaderEndsWithTimeoutAfterTwentySeconds) {
  FakeInstrument link;
  link.serial_service.receive({Incoming::of(ACK)});
  // Burst 0, the count and first header, is never answered.
  link.answer_with_fault(ACK, 0, {});
  const Bytes image = testing::image_of_size(10);
  const std::vector<FirmwareSegment> segments{{0, image}};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(update_ui(segments, link.serial, link.reporter, milliseconds(100)), std::unexpected(DeviceError::timeout()));
  // The wait for the header's answer lasts at least 20 seconds even though the timeout passed in
  // is 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // Only the count and the first header went out.
  EXPECT_EQ(link.serial_service.writes().size(), 3u);
}

struct OffsetCase {
  std::size_t size, flash_size, align, offset;
};

TEST(EndOfFlashOffset, PlacesTheBytesAtTheHighestAlignedPositionThatFits) {
  // With align 1 the result is exactly flash_size − size; size 0 lands at flash_size itself; a
  // segment filling the flash lands at 0.
  const std::vector<OffsetCase> cases{
      {981'907, 0x200000, 0x800, 0x110000},
      {0x200000, 0x200000, 0x800, 0},
      {981'907, 0x200000, 1, 0x200000 - 981'907},
      {0, 0x200000, 0x800, 0x200000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(end_of_flash_offset(c.size, c.flash_size, c.align), c.offset) << c.size << " in " << c.flash_size;
  }
}

TEST(EndOfFlashOffset, ImpossibleArgumentsAreFatal) {
  const std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::string>> cases{
      {0x200001, 0x200000, 0x800, "assertion failed: size <= flash_size"},
      {16, 0x200000, 0, "assertion failed: align > 0"},
  };
  // Each call must throw FatalError with the assertion text; returning normally adds a failure
  // instead.
  for (const auto& [size, flash_size, align, message] : cases) {
    try {
      end_of_flash_offset(size, flash_size, align);
      ADD_FAILURE() << "no fatal error for " << message;
    } catch (const vireline::FatalError& error) {
      EXPECT_EQ(error.message(), message);
    }
  }
}

}  // namespace
}  // namespace tavok_core
