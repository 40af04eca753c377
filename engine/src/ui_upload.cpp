// The UI processor's update: its flash contents uploaded as segments, each a header
// (address and length) and chunks of up to 256 bytes, every one acknowledged with "1".

#include <algorithm>
#include <array>
#include <numeric>

#include "acknowledgement_wait.hpp"
#include "firmware_update_log.hpp"
#include "tavok_core/firmware_update.hpp"

namespace tavok_core {
namespace {

constexpr std::uint8_t ACK = '1';
constexpr std::size_t LARGEST_CHUNK = 256;
// The UI processor erases the room for a segment before it answers the segment's header.
constexpr auto HEADER_TIMEOUT = std::chrono::seconds(20);

DeviceResult<void> write_number(SerialConnection& serial, std::uint32_t value, std::chrono::milliseconds timeout) {
  const std::array<std::uint8_t, 4> little_endian{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                                  static_cast<std::uint8_t>(value >> 16),
                                                  static_cast<std::uint8_t>(value >> 24)};
  return write_with_timeout(serial, little_endian, timeout);
}

// The number of 256-byte chunks the segments would make as one run of bytes. Segments that
// end in a partial chunk make more, so the last reports can go a little above 1.
float chunk_estimate(std::span<const FirmwareSegment> segments) {
  const std::uint64_t total = std::accumulate(segments.begin(), segments.end(), std::uint64_t{0},
                                              [](std::uint64_t sum, const FirmwareSegment& segment) {
                                                return sum + segment.data.size();
                                              });
  return static_cast<float>((total >> 8) + ((total & 0xFF) != 0 ? 1 : 0));
}

}  // namespace

DeviceResult<void> update_ui(std::span<const FirmwareSegment> segments, SerialConnection& serial,
                             ProgressReporter& reporter, std::chrono::milliseconds timeout) {
  firmware_update_log().info("Connecting to UI");
  reporter.set_status("Connecting...");
  reporter.set_progress(0);
  reporter.set_indeterminate(true);
  if (auto ready = wait_for_ui_ack(serial, timeout); !ready) return ready;

  firmware_update_log().info("Erasing UI");
  reporter.set_status("Erasing...");
  if (auto written = write_number(serial, static_cast<std::uint32_t>(segments.size()), timeout); !written) {
    return written;
  }

  const float estimate = chunk_estimate(segments);
  std::int32_t chunks_done = 0;
  for (const FirmwareSegment& segment : segments) {
    if (auto written = write_number(serial, segment.address, timeout); !written) return written;
    if (auto written = write_number(serial, static_cast<std::uint32_t>(segment.data.size()), timeout); !written) {
      return written;
    }
    firmware_update_log().debug("Waiting for UI");
    if (auto acknowledged = wait_for_ui_ack(serial, HEADER_TIMEOUT); !acknowledged) return acknowledged;

    firmware_update_log().info("Programming UI");
    reporter.set_status("Programming...");
    reporter.set_indeterminate(false);
    for (std::size_t offset = 0; offset < segment.data.size(); offset += LARGEST_CHUNK) {
      const auto chunk = segment.data.subspan(offset, std::min(LARGEST_CHUNK, segment.data.size() - offset));
      if (auto written = write_with_timeout(serial, chunk, timeout); !written) return written;
      if (auto acknowledged = wait_for_ui_ack(serial, timeout); !acknowledged) return acknowledged;
      ++chunks_done;
      reporter.set_progress(static_cast<float>(chunks_done) / estimate);
    }
  }

  reporter.set_progress(1);
  return {};
}

DeviceResult<void> wait_for_ui_ack(SerialConnection& serial, std::chrono::milliseconds timeout) {
  constexpr std::array<std::uint8_t, 1> answers{ACK};
  if (auto answer = wait_for_answer(serial, answers, timeout); !answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace tavok_core
