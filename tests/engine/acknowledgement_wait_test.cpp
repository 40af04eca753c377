#include <gtest/gtest.h>

#include "serial_test_fixture.hpp"
#include "tavok_core/firmware_update.hpp"

namespace tavok_core {
namespace {

using std::chrono::milliseconds;
using testing::FakeInstrument;
using vireline::sim::Incoming;

constexpr std::uint8_t BOOTLOADER_ACK = 0x79;
constexpr std::uint8_t UI_ACK = '1';

// A line as a short script: 'A' the wait's acknowledgement, 'N' the boot loader's refusal
// 0x1F, 'x' a byte that means nothing, '0' a read that returns no byte, 'E' a failing read,
// '.' a silent read of 1 ms and '~' one of 600 ms.
std::vector<Incoming> line(std::string_view script, std::uint8_t ack) {
  std::vector<Incoming> events;
  for (char event : script) {
    switch (event) {
      case 'A': events.push_back(Incoming::of(ack)); break;
      case 'N': events.push_back(Incoming::of(0x1F)); break;
      case 'x': events.push_back(Incoming::of(0x00)); break;
      case '0': events.push_back(Incoming::nothing()); break;
      case 'E': events.push_back(Incoming::failure(testing::broken_line)); break;
      case '.': events.push_back(Incoming::quiet_for(milliseconds(1))); break;
      case '~': events.push_back(Incoming::quiet_for(milliseconds(600))); break;
      default: ADD_FAILURE() << "unknown script event " << event;
    }
  }
  return events;
}

struct WaitCase {
  const char* script;
  milliseconds timeout;
  DeviceResult<void> bootloader;
  DeviceResult<void> ui;
};

TEST(AcknowledgementWaits, TakeTheAcknowledgementThrowOtherBytesAwayAndKeepTheirTimeOuts) {
  const auto timed_out = std::unexpected(DeviceError::timeout());
  const auto refused = std::unexpected(DeviceError::connection_error());
  const auto failed = std::unexpected(DeviceError::io_error(testing::broken_line));
  const std::vector<WaitCase> cases{
      {"A", milliseconds(1000), {}, {}},
      {"xxA", milliseconds(1000), {}, {}},
      {"0.0.A", milliseconds(1000), {}, {}},
      {"", milliseconds(100), timed_out, timed_out},
      {"E", milliseconds(1000), failed, failed},
      // The UI has no refusal: 0x1F is just another byte to it.
      {"NA", milliseconds(1000), refused, {}},
      {"A", milliseconds(0), timed_out, timed_out},
      // Within the time-out of the last thrown-away byte, though later than the time-out
      // from the start of the wait.
      {"x~x~A", milliseconds(1000), {}, {}},
      // A thrown-away byte arriving after the time-out from the start ends the wait.
      {"x~x~xA", milliseconds(1000), timed_out, timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.script << "\" within " << c.timeout.count() << " ms");
    {
      FakeInstrument link;
      link.serial_service.receive(line(c.script, BOOTLOADER_ACK));
      EXPECT_EQ(wait_for_bootloader_ack(link.serial, c.timeout), c.bootloader) << "boot loader";
    }
    {
      FakeInstrument link;
      link.serial_service.receive(line(c.script, UI_ACK));
      EXPECT_EQ(wait_for_ui_ack(link.serial, c.timeout), c.ui) << "UI";
    }
  }
}

TEST(AcknowledgementWaits, ZeroTimeoutReadsNothing) {
  FakeInstrument link;
  link.serial_service.receive({Incoming::of(BOOTLOADER_ACK), Incoming::of(UI_ACK)});
  EXPECT_FALSE(wait_for_bootloader_ack(link.serial, milliseconds(0)));
  EXPECT_FALSE(wait_for_ui_ack(link.serial, milliseconds(0)));
  EXPECT_EQ(link.serial_service.unread(), 2u);
}

TEST(SendBootloaderCommand, WritesCommandAndComplementTogetherThenAwaitsTheAcknowledgement) {
  FakeInstrument link;
  link.answer_every_burst_with(BOOTLOADER_ACK);
  EXPECT_TRUE(send_bootloader_command(link.serial, 0x44, testing::step_timeout));
  EXPECT_TRUE(send_bootloader_command(link.serial, 0x31, testing::step_timeout));
  EXPECT_EQ(link.serial_service.writes(), (std::vector<vireline::sim::Bytes>{{0x44, 0xBB}, {0x31, 0xCE}}));
  EXPECT_EQ(link.serial_service.unread(), 0u);
}

}  // namespace
}  // namespace tavok_core
