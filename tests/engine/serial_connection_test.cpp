/*
 * Checks how SerialConnection opens, clears and writes to the instrument's serial port, against a
 * FakeSerialService that each test installs through ScopedService so the code under test reaches
 * it instead of the platform. The fake records each open, purge and close as an event, plays
 * scripted incoming bytes and write outcomes, and LogCapture collects the log lines for exact
 * comparison. Connecting logs, purges once and then clears, which purges again and drains, so
 * every connection leaves "open", "purge", "purge" before a test's own steps. Table-driven tests
 * build a fresh fake per case so events never carry over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_result_printing.hpp"
#include "platform/serial_service.hpp"
#include "sim/fake_serial_service.hpp"
#include "support/log_capture.hpp"
#include "tavok_core/serial_connection.hpp"

namespace tavok_core {
namespace {

using platform::ScopedService;
using platform::SerialError;
using platform::SerialService;
using platform::UsbIds;
using vireline::sim::Bytes;
using vireline::sim::FakeSerialService;
using vireline::sim::Incoming;
using vireline::sim::WriteOutcome;
using Port = FakeSerialService::Port;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A port matches only when both IDs match: the second connect case shows that the right vendor ID
// alone, or the right product ID alone, is passed over.
constexpr UsbIds instrument{INSTRUMENT_USB_VENDOR_ID, INSTRUMENT_USB_PRODUCT_ID};
// Given as a port's third field, this error makes the fake's open of that port fail; the expected
// record shows how connect formats it.
const SerialError busy{SerialError::Kind::Io, IoErrorKind::PermissionDenied, "Access is denied."};

// Ports are listed by the fake in the order given; records must equal the captured log lines
// exactly, in order.
struct ConnectCase {
  const char* description;
  std::vector<Port> ports;
  bool succeeds;
  std::vector<std::string> records;
  // What happened on the ports, including the release of a returned connection.
  std::vector<std::string> events;
};

// In the two-instrument case COM9 is listed before COM5 and is taken, so the choice follows list
// order and not the port name.
TEST(SerialConnectionConnect, TakesTheFirstPortWithTheInstrumentsUsbIds) {
  const std::vector<ConnectCase> cases{
      {"no ports at all", {}, false, {"ERROR [tavok_core::serial_connection] Vireline 6 not found!"}, {}},
      {"another product ID and a port that is not USB are passed over",
       {Port{"COM3", UsbIds{INSTRUMENT_USB_VENDOR_ID, 0x000A}, {}}, Port{"COM1", std::nullopt, {}},
        Port{"COM4", UsbIds{0x0403, INSTRUMENT_USB_PRODUCT_ID}, {}}},
       false,
       {"ERROR [tavok_core::serial_connection] Vireline 6 not found!"},
       {}},
      {"two instruments: the first listed",
       {Port{"COM1", std::nullopt, {}}, Port{"COM9", instrument, {}}, Port{"COM5", instrument, {}}},
       true,
       {"INFO [tavok_core::serial_connection] Found Vireline 6 at port COM9",
        "DEBUG [tavok_core::serial_connection] Clearing serial port"},
       {"open COM9", "purge", "purge", "close COM9"}},
      {"a port another application holds",
       {Port{"COM5", instrument, busy}},
       false,
       {"INFO [tavok_core::serial_connection] Found Vireline 6 at port COM5",
        R"(ERROR [tavok_core::serial_connection] Couldn't connect to serial port: Error { kind: Io(PermissionDenied), description: "Access is denied." })"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FakeSerialService service(c.ports);
    ScopedService<SerialService> scope(service);
    vireline::testing::LogCapture log;
    {
      // The connection lives only in this inner block, so when it is destroyed its "close" event
      // is recorded before the events are compared.
      auto serial = SerialConnection::connect();
      ASSERT_EQ(serial.has_value(), c.succeeds);
      if (!c.succeeds) {
        EXPECT_EQ(serial.error(), DeviceError::connection_error());
      }
    }
    EXPECT_EQ(log.lines(), c.records);
    EXPECT_EQ(service.events(), c.events);
  }
}

// Here the purge connect runs right after opening fails: the port is closed with a single purge
// event and no WARN record, unlike a failed purge inside clear.
TEST(SerialConnectionConnect, FailedPurgeAfterOpeningClosesThePortWithoutARecord) {
  FakeSerialService service;
  ScopedService<SerialService> scope(service);
  service.fail_purges(SerialError{SerialError::Kind::Io, IoErrorKind::Other, "purge refused"});
  vireline::testing::LogCapture log;
  auto serial = SerialConnection::connect();
  ASSERT_FALSE(serial.has_value());
  EXPECT_EQ(serial.error(), DeviceError::connection_error());
  EXPECT_THAT(service.events(), ElementsAre("open COM5", "purge", "close COM5"));
  EXPECT_THAT(log.lines(), ElementsAre("INFO [tavok_core::serial_connection] Found Vireline 6 at port COM5",
                                       "DEBUG [tavok_core::serial_connection] Clearing serial port"));
}

// The listing fails before any port is touched, so no events are recorded and only the reason is
// logged.
TEST(SerialConnectionConnect, UnreadablePortListIsAConnectionErrorWithItsReason) {
  FakeSerialService service;
  ScopedService<SerialService> scope(service);
  service.fail_listing(SerialError{SerialError::Kind::Unknown, {}, "listing serial ports is not supported"});
  vireline::testing::LogCapture log;
  auto serial = SerialConnection::connect();
  ASSERT_FALSE(serial.has_value());
  EXPECT_EQ(serial.error(), DeviceError::connection_error());
  EXPECT_THAT(log.lines(), ElementsAre(R"(ERROR [tavok_core::serial_connection] Couldn't list serial ports: Error { kind: Unknown, description: "listing serial ports is not supported" })"));
  EXPECT_THAT(service.events(), IsEmpty());
}

// The drain reads 'a' and 'b', then stops at the 1 ms silence, so 'c' stays unread; the explicit
// close adds the final event.
TEST(SerialConnectionConnect, DrainsWhatTheInstrumentSentBeforeReturning) {
  FakeSerialService service;
  ScopedService<SerialService> scope(service);
  service.receive({Incoming::of('a'), Incoming::of('b'), Incoming::quiet_for(std::chrono::milliseconds(1)),
                   Incoming::of('c')});
  auto serial = SerialConnection::connect();
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(service.unread(), 1u) << "the drain stops at the first silent read";
  SerialConnection::close(std::move(*serial));
  EXPECT_THAT(service.events(), ElementsAre("open COM5", "purge", "purge", "close COM5"));
}

// A connection to the fake instrument, already cleared once.
SerialConnection connected() {
  auto serial = SerialConnection::connect();
  EXPECT_TRUE(serial.has_value());
  return std::move(*serial);
}

// An interrupted read is retried by the drain; any other failure, like this one, ends it.
const OsError broken_line{5, IoErrorKind::Other, "Input/output error"};
const OsError interrupted{4, IoErrorKind::Interrupted, "Interrupted system call"};

struct DrainCase {
  const char* description;
  std::vector<Incoming> incoming;
};

// Each case is followed by a separate 'z', so one unread byte proves the drain stopped at the
// silence or failure and did not read on; clear adds exactly one purge.
TEST(SerialConnectionClear, DrainsUntilAReadFailsOtherThanByInterruption) {
  using std::chrono::milliseconds;
  // Each script ends with the byte 'z', which the drain must leave unread.
  const std::vector<DrainCase> cases{
      {"bytes, then a quiet second", {Incoming::of('a'), Incoming::of('b'), Incoming::quiet_for(milliseconds(1))}},
      {"an interrupted read is repeated",
       {Incoming::of('a'), Incoming::failure(interrupted), Incoming::of('b'), Incoming::quiet_for(milliseconds(1))}},
      {"a read that returns nothing is repeated",
       {Incoming::nothing(), Incoming::of('a'), Incoming::quiet_for(milliseconds(1))}},
      {"a failing line ends the drain", {Incoming::of('a'), Incoming::failure(broken_line)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FakeSerialService service;
    ScopedService<SerialService> scope(service);
    auto serial = connected();
    service.receive(c.incoming);
    service.receive({Incoming::of('z')});
    SerialConnection::clear(serial);
    EXPECT_EQ(service.unread(), 1u);
    EXPECT_THAT(service.events(), ElementsAre("open COM5", "purge", "purge", "purge"));
  }
}

// The purges are made to fail only after connecting, so only clear's purge fails; it logs a WARN
// and the drain still leaves 'z' unread.
TEST(SerialConnectionClear, FailedPurgeIsLoggedAndTheDrainStillRuns) {
  FakeSerialService service;
  ScopedService<SerialService> scope(service);
  auto serial = connected();
  service.fail_purges(SerialError{SerialError::Kind::Io, IoErrorKind::Other, "purge refused"});
  service.receive({Incoming::of('a'), Incoming::quiet_for(std::chrono::milliseconds(1)), Incoming::of('z')});
  vireline::testing::LogCapture log;
  SerialConnection::clear(serial);
  EXPECT_EQ(service.unread(), 1u);
  EXPECT_THAT(log.lines(), ElementsAre(R"(WARN [tavok_core::serial_connection] Couldn't purge serial port: Error { kind: Io(Other), description: "purge refused" })"));
}

// The fake never falls silent, so only the time limit ends the drain; the test checks just the
// WARN line naming five seconds.
TEST(SerialConnectionClear, GivesUpOnALineThatNeverFallsSilent) {
  FakeSerialService service;
  ScopedService<SerialService> scope(service);
  auto serial = connected();
  service.keep_sending(0x55);
  vireline::testing::LogCapture log;
  SerialConnection::clear(serial);
  EXPECT_THAT(log.lines(), ElementsAre("WARN [tavok_core::serial_connection] Serial port still receiving after 5 "
                                       "seconds, stopped clearing it"));
}

// The outcomes apply to successive write calls in order, then applies to every later call; calls
// lists what each call was handed.
struct WriteCase {
  const char* description;
  Bytes bytes;
  std::chrono::milliseconds timeout;
  std::vector<WriteOutcome> outcomes;
  WriteOutcome then;
  DeviceResult<void> result;
  std::vector<Bytes> calls;  // the bytes handed to each write call
};

// In the partial case, five bytes with 2 accepted leave {3, 4, 5}; 1 accepted leaves {4, 5}; then
// all are accepted, giving three calls and the whole five on the wire.
TEST(WriteWithTimeout, RepeatsPartialAndTimedOutWritesUntilAllIsWrittenOrTheDeadlinePasses) {
  using std::chrono::milliseconds;
  const Bytes five{1, 2, 3, 4, 5};
  const auto accept = WriteOutcome::accept_all();
  const auto failed = std::unexpected(DeviceError::io_error(broken_line));
  // A zero time-out fails with this before any write call, so calls stays empty.
  const auto timed_out = std::unexpected(DeviceError::timeout());
  const std::vector<WriteCase> cases{
      {"all at once", five, milliseconds(1000), {}, accept, {}, {five}},
      {"a partial write goes on with the rest",
       five, milliseconds(1000), {WriteOutcome::accept_at_most(2), WriteOutcome::accept_at_most(1)}, accept, {},
       {five, {3, 4, 5}, {4, 5}}},
      {"a write that takes nothing is repeated", five, milliseconds(1000), {WriteOutcome::accept_at_most(0)}, accept,
       {}, {five, five}},
      {"a timed-out write is repeated", five, milliseconds(1000), {WriteOutcome::time_out()}, accept, {}, {five, five}},
      {"any other failure ends the call", five, milliseconds(1000),
       {WriteOutcome::accept_at_most(2), WriteOutcome::failure(broken_line)}, accept, failed, {five, {3, 4, 5}}},
      {"a zero time-out writes nothing", five, milliseconds(0), {}, accept, timed_out, {}},
      {"no bytes: one write of nothing", {}, milliseconds(1000), {}, accept, {}, {{}}},
      {"the deadline ends a port that keeps timing out", five, milliseconds(50), {},
       WriteOutcome::time_out(milliseconds(20)), timed_out, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FakeSerialService service;
    ScopedService<SerialService> scope(service);
    auto serial = connected();
    service.script_writes(c.outcomes, c.then);
    EXPECT_EQ(write_with_timeout(serial, c.bytes, c.timeout), c.result);
    // When every call times out, the number of calls depends on timing: with 50 ms and 20 ms per
    // call it is at least two, so only that lower bound and an empty wire are checked.
    if (c.then.kind == WriteOutcome::Kind::TimeOut) {
      EXPECT_GE(service.writes().size(), 2u) << "timed-out writes are repeated while the deadline allows";
      EXPECT_THAT(service.wire(), IsEmpty());
    } else {
      EXPECT_EQ(service.writes(), c.calls);
      // The wire is compared only on success, since a failed write can leave part of the bytes
      // written, as in the broken-line case.
      if (c.result) {
        EXPECT_EQ(service.wire(), c.bytes);
      }
    }
  }
}

}  // namespace
}  // namespace tavok_core
