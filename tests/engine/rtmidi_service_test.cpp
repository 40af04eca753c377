// The MIDI link through the real RtMidi service, to simulated instruments on a JACK server
// that this test process runs for itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

#include "platform/rtmidi_service.hpp"
#include "sim/jack_instrument.hpp"
#include "sim/jack_server.hpp"
#include "sim/version_reply.hpp"
#include "tavok_core/midi_connection.hpp"

namespace tavok_core {
namespace {

using namespace std::chrono_literals;
using platform::MidiService;
using platform::ScopedService;
using vireline::sim::Bytes;
using vireline::sim::JackInstrument;
using vireline::sim::JackServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Optional;

constexpr auto hang_guard = 30s;

// What the link hands to the handler, collected for the test thread.
class Inbox {
 public:
  MidiHandler handler() {
    return [state = state_](std::uint64_t time_stamp, std::span<const std::uint8_t> message) {
      std::lock_guard lock(state->mutex);
      state->messages.emplace_back(message.begin(), message.end());
      state->time_stamps.push_back(time_stamp);
      if (state->closed) ++state->calls_after_close;
      state->arrived.notify_all();
    };
  }

  bool wait_for(std::size_t count) const {
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, hang_guard, [&] { return state_->messages.size() >= count; });
  }
  std::vector<Bytes> messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
  }
  std::vector<std::uint64_t> time_stamps() const {
    std::lock_guard lock(state_->mutex);
    return state_->time_stamps;
  }
  void mark_closed() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  int calls_after_close() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls_after_close;
  }
  // True once the link has let go of every handler this inbox gave out.
  bool handler_released() const { return state_.use_count() == 1; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> messages;
    std::vector<std::uint64_t> time_stamps;
    bool closed = false;
    int calls_after_close = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

Bytes sysex_of_size(std::size_t size) {
  Bytes message(size);
  for (std::size_t index = 0; index < size; ++index) message[index] = static_cast<std::uint8_t>(index % 0x80);
  message.front() = 0xF0;
  message.back() = 0xF7;
  return message;
}

// A connection JACK makes comes into force at the start of a later cycle; the link returns
// only once JACK runs its connections (the tests of a message sent at once show that). The
// other tests wait until the instrument's ports are connected all the same, so that each
// shows its own matter alone.
DeviceResult<MidiConnection> connect_to(const JackInstrument& instrument, MidiHandler handler) {
  auto midi = MidiConnection::connect(std::move(handler));
  if (midi) {
    EXPECT_TRUE(instrument.wait_for_connections(1, 1)) << instrument.client_name() << " is not connected";
  }
  return midi;
}

class MidiOverJack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<JackServer>();
    } catch (const std::exception& error) {
      server_error_ = error.what();
    }
    service_ = platform::rtmidi_service_on("jack");
  }
  static void TearDownTestSuite() {
    service_.reset();
    server_.reset();
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << server_error_;
    scope_.emplace(*service_);
  }

  static const JackServer& server() { return *server_; }
  static MidiService& service() { return *service_; }
  void use_native_service() { scope_.reset(); }

 private:
  static inline std::unique_ptr<JackServer> server_;
  static inline std::string server_error_;
  static inline std::unique_ptr<MidiService> service_;
  std::optional<ScopedService<MidiService>> scope_;
};

TEST_F(MidiOverJack, FindsTheInstrumentAndPutsEachCommandOnTheWireAsItsEightBytes) {
  JackInstrument instrument(server());
  EXPECT_EQ(instrument.output_port_name(), "Vireline 6:out");
  EXPECT_EQ(instrument.input_port_name(), "Vireline 6:in");
  EXPECT_THAT(service().input_port_names(), Contains(Optional(instrument.output_port_name())));
  EXPECT_THAT(service().output_port_names(), Contains(Optional(instrument.input_port_name())));

  Inbox inbox;
  auto midi = connect_to(instrument, inbox.handler());
  ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());

  std::vector<Bytes> expected;
  for (auto command : {MidiCommand::BootUsbMassStorage, MidiCommand::StartVoiceBootloader, MidiCommand::StartVoice,
                       MidiCommand::RestoreUsbMidi, MidiCommand::RequestVersion}) {
    const auto result = send_command(*midi, command);
    EXPECT_TRUE(result.has_value()) << debug_text(result.error());
    const auto& message = command_message(command);
    expected.emplace_back(message.begin(), message.end());
  }
  ASSERT_TRUE(instrument.wait_for_received(expected.size()));
  ASSERT_TRUE(instrument.wait_until_sent());
  EXPECT_EQ(instrument.received(), expected);
}

TEST_F(MidiOverJack, EveryIncomingMessageReachesTheHandlerWholeInOneCall) {
  JackInstrument instrument(server());
  const Bytes reply = vireline::sim::version_reply(0x9b8d05a7a7, 0x9b8d05a7a7, 0x9b8d05a7a7, "V1.8");
  ASSERT_EQ(reply.size(), 42u);
  instrument.answer_version_with(reply);

  Inbox inbox;
  auto midi = connect_to(instrument, inbox.handler());
  ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());
  // Nothing is filtered: clock, active sensing and System Exclusive arrive like notes.
  const std::vector<Bytes> sent{{0xF8}, {0xFE}, {0x90, 0x40, 0x7F}, sysex_of_size(1024), sysex_of_size(38)};
  for (const auto& message : sent) instrument.send(message);
  ASSERT_TRUE(send_command(*midi, MidiCommand::RequestVersion).has_value());

  auto expected = sent;
  expected.push_back(reply);
  ASSERT_TRUE(inbox.wait_for(expected.size()));
  ASSERT_TRUE(instrument.wait_until_sent());
  EXPECT_EQ(inbox.messages(), expected);
}

TEST_F(MidiOverJack, CloseStopsDeliveryReleasesTheHandlerAndFreesThePorts) {
  JackInstrument instrument(server());
  Inbox inbox;
  auto midi = connect_to(instrument, inbox.handler());
  ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());

  // The instrument keeps sending while the link closes.
  std::atomic<bool> streaming = true;
  std::thread stream([&] {
    while (streaming) {
      instrument.send({0xF8});
      instrument.wait_until_sent(1);
    }
  });
  const bool delivering = inbox.wait_for(3);
  MidiConnection::close(std::move(*midi));
  inbox.mark_closed();
  instrument.wait_until_sent(4);
  streaming = false;
  stream.join();

  EXPECT_TRUE(delivering);
  EXPECT_EQ(inbox.calls_after_close(), 0);
  EXPECT_TRUE(inbox.handler_released());
  EXPECT_TRUE(instrument.wait_for_connections(0, 0));
}

TEST_F(MidiOverJack, CommandSentRightBeforeCloseStillReachesTheInstrument) {
  JackInstrument instrument(server());
  std::vector<Bytes> expected;
  for (auto command : {MidiCommand::BootUsbMassStorage, MidiCommand::RestoreUsbMidi, MidiCommand::RequestVersion}) {
    auto midi = connect_to(instrument, Inbox().handler());
    ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());
    ASSERT_TRUE(send_command(*midi, command).has_value());
    MidiConnection::close(std::move(*midi));
    ASSERT_TRUE(instrument.wait_for_connections(0, 0));
    const auto& message = command_message(command);
    expected.emplace_back(message.begin(), message.end());
  }
  ASSERT_TRUE(instrument.wait_until_sent(4));
  EXPECT_EQ(instrument.received(), expected);
}

// The instrument on USB takes a message sent the moment the link has connected, and so must
// the instrument on JACK, where a connection carries messages only from the start of a later
// cycle: the link returns only once JACK runs its connections. Sent before then, a message is
// lost only when its sender's turn in the cycle under way is still to come, which an idle
// machine seldom shows; so each round also checks the cause: the instrument ran with the
// connections from a cycle that had begun by the time the message was sent.
constexpr int connect_and_send_rounds = 40;

::testing::AssertionResult connected_by(const JackInstrument& instrument, int input, int output,
                                        jack_nframes_t cycle_of_sending) {
  const auto connected_since = instrument.wait_for_cycle_with_connections(input, output);
  if (!connected_since) return ::testing::AssertionFailure() << "the instrument never ran with the connections";
  if (*connected_since > cycle_of_sending) {
    return ::testing::AssertionFailure() << "JACK ran the connections from the cycle at frame " << *connected_since
                                         << ", after the one at frame " << cycle_of_sending
                                         << " in which the message was sent";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(MidiOverJack, ACommandSentAsSoonAsTheLinkConnectsReachesTheInstrument) {
  JackInstrument instrument(server());
  const auto& request = command_message(MidiCommand::RequestVersion);
  std::vector<Bytes> expected;
  for (int round = 0; round < connect_and_send_rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    auto midi = MidiConnection::connect(Inbox().handler());
    ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());
    ASSERT_TRUE(send_command(*midi, MidiCommand::RequestVersion).has_value());
    const auto cycle_of_sending = instrument.current_cycle_start();
    EXPECT_TRUE(connected_by(instrument, 1, 1, cycle_of_sending));
    expected.emplace_back(request.begin(), request.end());
    ASSERT_TRUE(instrument.wait_for_received(expected.size()));
    MidiConnection::close(std::move(*midi));
    ASSERT_TRUE(instrument.wait_for_cycle_with_connections(0, 0));
  }
  EXPECT_EQ(instrument.received(), expected);
}

// The same in the other direction, through the service itself: the link opens its output
// after its input, and JACK puts the input's connection in force while the output's client
// starts, which would hide a gap in the input.
TEST_F(MidiOverJack, AMessageSentAsSoonAsTheInputOpensReachesTheHandler) {
  JackInstrument instrument(server());
  for (int round = 0; round < connect_and_send_rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const auto names = service().input_port_names();
    const auto instrument_output = std::ranges::find(names, std::optional(instrument.output_port_name()));
    ASSERT_NE(instrument_output, names.end());
    Inbox inbox;
    auto input = service().open_input(static_cast<std::size_t>(instrument_output - names.begin()),
                                      INSTRUMENT_PORT_PREFIX, inbox.handler());
    ASSERT_TRUE(input.has_value()) << platform::debug_text(input.error());
    instrument.send({0xFE});
    const auto cycle_of_sending = instrument.current_cycle_start();
    EXPECT_TRUE(connected_by(instrument, 0, 1, cycle_of_sending));
    ASSERT_TRUE(inbox.wait_for(1));
    input->reset();
    ASSERT_TRUE(instrument.wait_for_cycle_with_connections(0, 0));
    EXPECT_THAT(inbox.messages(), ElementsAre(Bytes{0xFE}));
  }
}

// Clients are registered in the table's order; JACK lists their ports in that order and
// names a second "Vireline 6" client "Vireline 6-01".
TEST_F(MidiOverJack, TakesTheFirstPortsNamedLikeTheInstrument) {
  struct Case {
    std::vector<std::string> clients;
    std::optional<std::size_t> answering;
  };
  const std::vector<Case> cases{
      {{}, std::nullopt},
      {{"Keyboard", "vireline 6", "Vireline"}, std::nullopt},
      {{"Keyboard", "Vireline 6", "Vireline 6"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.clients));
    std::vector<std::unique_ptr<JackInstrument>> clients;
    for (const auto& name : c.clients) {
      clients.push_back(std::make_unique<JackInstrument>(server(), name));
      clients.back()->answer_version_with(vireline::sim::version_reply(clients.size(), 0, 0, name));
    }
    Inbox inbox;
    auto midi = MidiConnection::connect(inbox.handler());
    if (!c.answering) {
      ASSERT_FALSE(midi.has_value());
      EXPECT_EQ(midi.error(), DeviceError::device_not_found());
      EXPECT_TRUE(inbox.handler_released());
      continue;
    }
    ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());
    ASSERT_TRUE(clients[*c.answering]->wait_for_connections(1, 1));
    ASSERT_TRUE(send_command(*midi, MidiCommand::RequestVersion).has_value());
    ASSERT_TRUE(inbox.wait_for(1));
    for (std::size_t index = 0; index < clients.size(); ++index) {
      const bool chosen = index == *c.answering;
      SCOPED_TRACE(clients[index]->client_name());
      EXPECT_TRUE(clients[index]->wait_for_connections(chosen ? 1 : 0, chosen ? 1 : 0));
      ASSERT_TRUE(clients[index]->wait_until_sent());
      EXPECT_EQ(clients[index]->received().size(), chosen ? 1u : 0u);
    }
    EXPECT_EQ(clients[2]->client_name(), "Vireline 6-01");
    EXPECT_THAT(inbox.messages(), ElementsAre(vireline::sim::version_reply(*c.answering + 1, 0, 0, "Vireline 6")));
  }
}

TEST_F(MidiOverJack, WithoutAServerTheDeviceIsNotFound) {
  const std::string own_server = server().name();
  ::setenv("JACK_DEFAULT_SERVER", "vireline-test-no-such-server", 1);
  Inbox inbox;
  auto midi = MidiConnection::connect(inbox.handler());
  ::setenv("JACK_DEFAULT_SERVER", own_server.c_str(), 1);
  ASSERT_FALSE(midi.has_value());
  EXPECT_EQ(midi.error(), DeviceError::device_not_found());
  EXPECT_TRUE(inbox.handler_released());
}

// JACK lists ports by the slots they hold and gives a new port the lowest free one: once a
// client registered before the instrument has left, the link's own ports come first.
TEST_F(MidiOverJack, NeverTakesItsOwnPortsForTheInstruments) {
  auto keyboard = std::make_unique<JackInstrument>(server(), "Keyboard");
  JackInstrument instrument(server());
  keyboard.reset();

  auto midi = MidiConnection::connect(Inbox().handler());
  ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());
  const auto named_like_the_instrument = [](std::vector<std::optional<std::string>> names) {
    std::erase_if(names, [](const auto& name) { return !name || !is_instrument_port_name(*name); });
    return names;
  };
  EXPECT_THAT(named_like_the_instrument(service().input_port_names()), ElementsAre("Vireline 6:out"));
  EXPECT_THAT(named_like_the_instrument(service().output_port_names()), ElementsAre("Vireline 6:in"));
  EXPECT_TRUE(instrument.wait_for_connections(1, 1));
}

// The time stamp counts from the start of the input, not from the first message.
TEST_F(MidiOverJack, TimeStampsAreMicrosecondsSinceTheInputOpened) {
  JackInstrument instrument(server());
  Inbox inbox;
  const auto before_connect = std::chrono::steady_clock::now();
  auto midi = connect_to(instrument, inbox.handler());
  ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());
  const auto opened = std::chrono::steady_clock::now();
  constexpr auto quiet = 100ms;
  while (std::chrono::steady_clock::now() - opened < quiet) std::this_thread::sleep_for(quiet);
  instrument.send({0xFE});
  ASSERT_TRUE(inbox.wait_for(1));
  instrument.send({0xFE});
  ASSERT_TRUE(inbox.wait_for(2));
  const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before_connect);

  const auto stamps = inbox.time_stamps();
  EXPECT_GE(stamps[0], static_cast<std::uint64_t>(std::chrono::microseconds(quiet).count()));
  EXPECT_GE(stamps[1], stamps[0]);
  EXPECT_LE(stamps[1], static_cast<std::uint64_t>(longest.count()));
}

TEST_F(MidiOverJack, NativeServiceFallsBackToJackWithoutAnAlsaSequencer) {
  if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "an ALSA sequencer serves first on this machine";
  use_native_service();
  JackInstrument instrument(server());
  auto midi = connect_to(instrument, Inbox().handler());
  ASSERT_TRUE(midi.has_value()) << debug_text(midi.error());
}

}  // namespace
}  // namespace tavok_core
