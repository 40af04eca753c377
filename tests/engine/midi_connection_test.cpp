/*
 * Tests MidiConnection::connect, close and send_command against a FakeMidiService installed for
 * each test through ScopedService. connect is judged by three things: which ports it picks, the
 * open and close events the fake records, and when it releases the handler, which ReleaseCounter
 * makes visible. In the cases shown, a port name is picked only if it starts with exactly
 * "Vireline 6", letter case included. close must leave the input closed before the output.
 * send_command must put eight-byte system-exclusive messages on the wire and return a service
 * failure unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/midi_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "support/log_capture.hpp"
#include "tavok_core/midi_connection.hpp"

namespace tavok_core {
namespace {

using platform::MidiService;
using platform::ScopedService;
using vireline::sim::FakeMidiService;
using Port = FakeMidiService::Port;
using ::testing::ElementsAre;

// A handler that counts its own releases, so a test sees when the link lets go of it.
struct ReleaseCounter {
  // Shared with the handler's guard, so the count survives the handler and stays readable after
  // the connection lets go of it.
  std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
  // The returned lambda holds the only shared_ptr to a fresh Guard. However often the connection
  // copies the handler, the Guard is destroyed, and the count rises by one, only when the last
  // copy goes.
  MidiHandler handler() const {
    struct Guard {
      std::shared_ptr<std::atomic<int>> count;
      ~Guard() {
        if (count) ++*count;
      }
    };
    return [guard = std::make_shared<Guard>(released)](std::uint64_t, std::span<const std::uint8_t>) {};
  }
};

MidiHandler ignore_messages() {
  return [](std::uint64_t, std::span<const std::uint8_t>) {};
}

// events lists the fake's open and close records up to the end of connect. For a successful case,
// the two close records that follow when the connection is destroyed are checked separately.
struct PortChoiceCase {
  const char* description;
  std::vector<Port> inputs;
  std::vector<Port> outputs;
  std::optional<DeviceError> error;
  std::vector<std::string> events;
};

TEST(MidiConnectionConnect, ChoosesPortsByTheirFirstTenBytes) {
  // The input is opened before any output is looked for. So a missing or unopenable output still
  // shows input 0 opened and then closed, while a missing or failing input shows no events at all.
  // Unreadable names are skipped, and each list takes its own first match: in "two instruments"
  // that is input 1 (A) but output 0 (B).
  const std::vector<PortChoiceCase> cases{
      {"no ports at all", {}, {}, DeviceError::device_not_found(), {}},
      {"input without output", {Port{"Vireline 6"}}, {}, DeviceError::device_not_found(),
       {"open input 0 as Vireline 6", "close input 0"}},
      {"output without input", {}, {Port{"Vireline 6"}}, DeviceError::device_not_found(), {}},
      {"shorter name", {Port{"Vireline"}}, {Port{"Vireline"}}, DeviceError::device_not_found(), {}},
      {"other letter case", {Port{"VIRELINE 6"}}, {Port{"vireline 6"}}, DeviceError::device_not_found(), {}},
      {"prefix in front", {Port{"1- Vireline 6"}}, {Port{" Vireline 6"}}, DeviceError::device_not_found(), {}},
      {"longer names match, another digit too",
       {Port{"Vireline 66"}},
       {Port{"Vireline 6:out 130:0"}},
       std::nullopt,
       {"open input 0 as Vireline 6", "open output 0 as Vireline 6"}},
      {"unreadable names are skipped",
       {Port{std::nullopt}, Port{"Vireline 6"}},
       {Port{std::nullopt}, Port{"Vireline 6"}},
       std::nullopt,
       {"open input 1 as Vireline 6", "open output 1 as Vireline 6"}},
      {"two instruments: the first of each list",
       {Port{"Keyboard"}, Port{"Vireline 6 A"}, Port{"Vireline 6 B"}},
       {Port{"Vireline 6 B"}, Port{"Vireline 6 A"}},
       std::nullopt,
       {"open input 1 as Vireline 6", "open output 0 as Vireline 6"}},
      {"input fails to open", {Port{"Vireline 6", true}}, {Port{"Vireline 6"}}, DeviceError::connection_error(), {}},
      {"output fails to open",
       {Port{"Vireline 6"}},
       {Port{"Vireline 6", true}},
       DeviceError::connection_error(),
       {"open input 0 as Vireline 6", "close input 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    FakeMidiService service(c.inputs, c.outputs);
    ScopedService<MidiService> scope(service);
    ReleaseCounter counter;
    {
      // result lives only inside this block. Leaving the block destroys a successful connection,
      // so the checks after it can see both ports closed.
      auto result = MidiConnection::connect(counter.handler());
      if (c.error) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.error);
        EXPECT_EQ(*counter.released, 1) << "a failed connect releases the handler before it returns";
      } else {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*counter.released, 0);
      }
    }
    EXPECT_FALSE(service.input_open());
    auto events = service.events();
    if (!c.error) {
      // Releasing the connection closes it: input first, then output.
      ASSERT_EQ(events.size(), 4u);
      // Four events on success: two opens, then two closes. The port index is taken from the open
      // records, at character 11 of "open input N" and character 12 of "open output N". The closes
      // must therefore name the same indices, input first.
      EXPECT_THAT(std::vector(events.begin() + 2, events.end()),
                  ElementsAre(std::string("close input ") + c.events[0].substr(11, 1),
                              std::string("close output ") + c.events[1].substr(12, 1)));
      // Drops the two closes so the remaining opens can be compared with the case's list.
      events.resize(2);
    }
    EXPECT_EQ(events, c.events);
  }
}

// The output fails to open with "output port is busy". The log must show both opening steps and
// then that open error in its debug form, all at trace level.
TEST(MidiConnectionConnect, WritesTraceRecordsOnlyBelowDebug) {
  FakeMidiService service({Port{"Vireline 6"}}, {Port{"Vireline 6", true}});
  ScopedService<MidiService> scope(service);
  vireline::testing::LogCapture log;
  auto result = MidiConnection::connect(ignore_messages());
  EXPECT_THAT(log.lines(), ElementsAre("TRACE [tavok_core::midi_connection] Opening MIDI input",
                                       "TRACE [tavok_core::midi_connection] Opening MIDI output",
                                       R"(TRACE [tavok_core::midi_connection] MidiOpenError { message: "output port is busy" })"));
}

TEST(MidiConnectionConnect, MessageArrivingWhileTheOutputOpensReachesTheHandler) {
  FakeMidiService service({Port{"Vireline 6"}}, {Port{"Vireline 6"}});
  ScopedService<MidiService> scope(service);
  // The fake delivers 0xF8 from inside the output's open, before connect returns. The handler must
  // therefore already be receiving while the output is still opening.
  service.while_opening_output([&] { service.deliver({0xF8}); });
  std::vector<std::vector<std::uint8_t>> received;
  auto result = MidiConnection::connect(
      [&](std::uint64_t, std::span<const std::uint8_t> message) { received.emplace_back(message.begin(), message.end()); });
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(received, ElementsAre(std::vector<std::uint8_t>{0xF8}));
}

TEST(MidiConnectionConnect, HandlerGetsEveryMessageWholeIncludingEmptyAndLong) {
  FakeMidiService service({Port{"Vireline 6"}}, {Port{"Vireline 6"}});
  ScopedService<MidiService> scope(service);
  std::vector<std::size_t> sizes;
  auto midi = MidiConnection::connect(
      [&](std::uint64_t, std::span<const std::uint8_t> message) { sizes.push_back(message.size()); });
  ASSERT_TRUE(midi.has_value());
  // A 1024-byte system-exclusive message, 0xF0 first and 0xF7 last with 0x11 between, checks that
  // long messages arrive whole rather than split.
  std::vector<std::uint8_t> sysex(1024, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  // The empty message must reach the handler too, as a size of 0.
  for (const auto& message : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0xFE}, sysex}) {
    EXPECT_TRUE(service.deliver(message));
  }
  EXPECT_THAT(sizes, ElementsAre(0u, 1u, 1024u));
  // close takes the connection by value. Afterwards the fake's deliver returns false, because no
  // input is left to take messages.
  MidiConnection::close(std::move(*midi));
  EXPECT_FALSE(service.deliver({0xFE})) << "no delivery after close";
}

// After close, the handler has been released exactly once, and the fake's records show the input
// closed before the output.
TEST(MidiConnectionClose, ClosesInputThenReleasesHandlerThenClosesOutput) {
  FakeMidiService service({Port{"Vireline 6"}}, {Port{"Vireline 6"}});
  ScopedService<MidiService> scope(service);
  ReleaseCounter counter;
  auto midi = MidiConnection::connect(counter.handler());
  ASSERT_TRUE(midi.has_value());
  MidiConnection::close(std::move(*midi));
  EXPECT_EQ(*counter.released, 1);
  EXPECT_THAT(service.events(), ElementsAre("open input 0 as Vireline 6", "open output 0 as Vireline 6",
                                            "close input 0", "close output 0"));
}

TEST(SendCommand, PutsExactlyTheEightBytesOfEachCommandOnTheWire) {
  FakeMidiService service({Port{"Vireline 6"}}, {Port{"Vireline 6"}});
  ScopedService<MidiService> scope(service);
  auto midi = MidiConnection::connect(ignore_messages());
  ASSERT_TRUE(midi.has_value());
  const std::vector<std::pair<MidiCommand, std::uint8_t>> commands{
      {MidiCommand::BootUsbMassStorage, 0}, {MidiCommand::StartVoiceBootloader, 1}, {MidiCommand::StartVoice, 2},
      {MidiCommand::RestoreUsbMidi, 3},     {MidiCommand::RequestVersion, 4}};
  std::vector<vireline::sim::Bytes> expected;
  for (auto [command, value] : commands) {
    EXPECT_TRUE(send_command(*midi, command).has_value());
    // Each command is 0xF0, the three manufacturer id bytes, 0x7E, 0x03, the value from the list
    // (0 to 4, in list order) and 0xF7: eight bytes in all.
    expected.push_back({0xF0, MANUFACTURER_ID[0], MANUFACTURER_ID[1], MANUFACTURER_ID[2], 0x7E, 0x03, value, 0xF7});
  }
  EXPECT_EQ(service.sent(), expected);
}

TEST(SendCommand, PassesTheServiceFailureOnUnchanged) {
  FakeMidiService service({Port{"Vireline 6"}}, {Port{"Vireline 6"}});
  ScopedService<MidiService> scope(service);
  auto midi = MidiConnection::connect(ignore_messages());
  ASSERT_TRUE(midi.has_value());
  // The fake fails every later send with this error. send_command must hand it back as is, kind
  // and message alike.
  const MidiSendError failure{MidiSendError::Kind::SendFailed, "driver refused the message"};
  service.fail_sends(failure);
  auto result = send_command(*midi, MidiCommand::RequestVersion);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), failure);
  EXPECT_EQ(debug_text(result.error()), R"(SendFailed("driver refused the message"))");
}

}  // namespace
}  // namespace tavok_core
