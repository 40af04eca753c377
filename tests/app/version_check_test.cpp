/*
 * Tests the version check from raw reply bytes to what the window shows. Replies built by the
 * simulator helper go to handle_version_reply, which fills a shared VersionText and the
 * process-wide USB hash. parse_version and version_display then turn that text into the window's
 * from and to strings. wait_for_version_reply polls the text through an injected clock, which
 * SteppedClock replaces with simulated time. check_version ties these together on its own thread
 * against a fake MIDI service and posts its result to the UI thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>

#include "platform/midi_service.hpp"
#include "quillon_ui/posting.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/midi_commands.hpp"
#include "sim/version_reply.hpp"
#include "support/log_capture.hpp"
#include "support/test_window.hpp"
#include "tavok_core/midi_connection.hpp"
#include "version_check.hpp"

namespace quillon_app {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// Builds a whole reply with three separate hashes, so a case can make them disagree.
Bytes reply(std::uint64_t ui, std::uint64_t usb, std::uint64_t voice, std::string_view text) {
  return vireline::sim::version_reply(ui, usb, voice, text);
}

// Shorthand for a consistent reply: one hash repeated for all three, which handle_version_reply
// accepts as uncorrupted.
Bytes reply(std::string_view text, std::uint64_t hash = 0x123456789) { return reply(hash, hash, hash, text); }

TEST(ReadHash, SevenBitGroupsLeastSignificantFirst) {
  // Each group holds seven bits and group i lands at bit 7*i. A 1 in group 9 sets bit 63. A 2
  // there would need bit 64, so it falls off and gives 0. Nine 0x7F groups followed by a 1 fill
  // all 64 bits.
  const struct {
    std::array<std::uint8_t, 10> groups;
    std::uint64_t hash;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0x8000000000000000},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 0},
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x01}, ~std::uint64_t{0}},
      {{0x27, 0x4F, 0x16, 0x68, 0x38, 0x13, 0, 0, 0, 0}, UPDATER_HASH},
  };
  for (const auto& c : cases) EXPECT_EQ(read_hash(c.groups), c.hash);
}

// One message fed to handle_version_reply, with the version text and stored USB hash expected
// afterwards; "1.0" and 0 mean the message was ignored.
struct ReplyCase {
  const char* description;
  Bytes message;
  std::string text_after;
  std::uint64_t usb_hash_after;
};

TEST(HandleVersionReply, AcceptsOnlyWholeRepliesWithOurHeader) {
  // Corrupts one header byte of an otherwise good reply.
  auto with_byte = [](Bytes message, std::size_t at, std::uint8_t value) {
    message[at] = value;
    return message;
  };
  auto without_last_byte = [](Bytes message) {
    message.pop_back();
    return message;
  };
  // Byte 0 must open System Exclusive, byte 2 is the manufacturer ID and byte 6 the type. Any
  // mismatch, or a length under 38, leaves both text and hash untouched. Disagreeing hashes still
  // store the USB hash but replace the text with "Corrupted".
  const ReplyCase cases[] = {
      {"38 bytes: empty text", reply(""), "", 0x123456789},
      {"37 bytes is too short", without_last_byte(reply("")), "1.0", 0},
      {"the text runs to the byte before the last", reply("V1.8 "), "V1.8 ", 0x123456789},
      {"wrong manufacturer ID", with_byte(reply("V1.8"), 2, 0x55), "1.0", 0},
      {"wrong type byte", with_byte(reply("V1.8"), 6, 0x04), "1.0", 0},
      {"not System Exclusive", with_byte(reply("V1.8"), 0, 0x90), "1.0", 0},
      {"differing hashes", reply(1, 2, 1, "V1.8"), "Corrupted", 2},
      {"hashes differing in the top bit", reply(0, 0x8000000000000000, 0, "V1.8"), "Corrupted", 0x8000000000000000},
      {"markup is kept as it is", reply("<b>2.0</b>"), "<b>2.0</b>", 0x123456789},
      {"invalid UTF-8 becomes replacement characters", reply("1.\xFF" "8"), "1.\xEF\xBF\xBD" "8", 0x123456789},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The hash is process-wide, so it is reset before each case sees only its own store.
    device_usb_hash().store(0);
    VersionText text;
    // Seeded so that an ignored message shows as "1.0" remaining.
    text.set("1.0");
    handle_version_reply(text, 0, c.message);
    EXPECT_EQ(text.get(), c.text_after);
    EXPECT_EQ(device_usb_hash().load(), c.usb_hash_after);
  }
}

// Hashes are logged as lowercase hex without leading zeros. The updater's hash is the USB one,
// 0x9b8d05a7a7 here.
TEST(HandleVersionReply, LogsTheThreeHashesAndOurs) {
  vireline::testing::LogCapture log;
  VersionText text;
  handle_version_reply(text, 0, reply(0xabc, 0x9b8d05a7a7, 0x1, "x"));
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG [quillon_app] Got version hashes: UI abc, USB 9b8d05a7a7, Voice 1",
                                       "DEBUG [quillon_app] Updater version hash is 9b8d05a7a7"));
}

// The first single digit, dot and single digit in the text is read, so "1.10" gives 1.1 and
// "12.34" gives 2.3. A pair made of non-ASCII digits that is found first yields no version, even
// when an ASCII pair follows.
TEST(ParseVersion, FirstDigitDotDigitWithAsciiDigitsOnly) {
  const struct {
    std::string text;
    std::optional<VersionNumber> version;
  } cases[] = {
      {"V1.7", VersionNumber{1, 7}},
      {"1.10", VersionNumber{1, 1}},
      {"12.34", VersionNumber{2, 3}},
      {"9.0", VersionNumber{9, 0}},
      {"no version", std::nullopt},
      {"1.", std::nullopt},
      {"\xD9\xA1.\xD9\xA8 then 1.8", std::nullopt},  // Arabic-Indic digits match first and read as nothing
      {"\xEF\xBC\x91.8", std::nullopt},              // a full-width one
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

// The instrument text is trimmed of whitespace such as an em space, tab and newline, and blank
// text becomes "Unknown". The bundled V1.7 is marked as a downgrade only when the parsed
// instrument version is higher. So "1.10" (read as 1.1) and texts without a version are not
// marked, while "<i>1.8</i>" is, since markup does not stop the parse.
TEST(VersionDisplay, MarksANewerInstrumentVersionAsADowngradeAndTrims) {
  const struct {
    std::string instrument;
    std::string from_version;
    std::string to_version;
  } cases[] = {
      {"Unknown", "Unknown", "V1.7"},
      {"1.0", "1.0", "V1.7"},
      {"Corrupted", "Corrupted", "V1.7"},
      {"1.6", "1.6", "V1.7"},
      {"V1.7", "V1.7", "V1.7"},
      {"1.10", "1.10", "V1.7"},
      {" V1.8 ", "V1.8", "V1.7 (DOWNGRADING!)"},
      {"2.0", "2.0", "V1.7 (DOWNGRADING!)"},
      {"9.0", "9.0", "V1.7 (DOWNGRADING!)"},
      {"\xD9\xA1.\xD9\xA8 1.8", "\xD9\xA1.\xD9\xA8 1.8", "V1.7"},
      {"<i>1.8</i>", "<i>1.8</i>", "V1.7 (DOWNGRADING!)"},
      {"\xE2\x80\x83" "1.6\t\n", "1.6", "V1.7"},
      // An empty text would keep the window in its connecting view for good.
      {"", "Unknown", "V1.7"},
      {"   ", "Unknown", "V1.7"},
  };
  for (const auto& c : cases) {
    const auto display = version_display(c.instrument);
    EXPECT_EQ(display.from_version, c.from_version) << '"' << c.instrument << '"';
    EXPECT_EQ(display.to_version, c.to_version) << '"' << c.instrument << '"';
  }
}

// Stands still while the wait looks; each pause moves it on by `pause_takes`, and the pause
// numbered `reply_in_pause` (counting from 1) brings the instrument's reply.
class SteppedClock {
 public:
  // A reply_in_pause of 0 or -1 never equals the pause count, which starts at 1, so no reply is
  // written during the wait.
  SteppedClock(VersionText& version_text, std::chrono::milliseconds pause_takes, int reply_in_pause, std::string reply)
      : version_text_(version_text), pause_takes_(pause_takes), reply_in_pause_(reply_in_pause), reply_(std::move(reply)) {}

  ReplyWaitClock clock() {
    // now never advances time; only pause does, so the elapsed time is exactly the number of
    // pauses times pause_takes_.
    return {.now = [this] { return time_; },
            .pause = [this](std::chrono::milliseconds pause) {
              // Records the requested length while the clock advances by pause_takes_ instead,
              // which lets a case model pauses that overrun.
              pauses_.push_back(pause);
              time_ += pause_takes_;
              if (static_cast<int>(pauses_.size()) == reply_in_pause_) version_text_.set(reply_);
            }};
  }
  // time_ starts at the clock's epoch, so its time since epoch is the total simulated wait.
  std::chrono::steady_clock::duration elapsed() const { return time_.time_since_epoch(); }
  const std::vector<std::chrono::milliseconds>& pauses() const { return pauses_; }

 private:
  VersionText& version_text_;
  std::chrono::milliseconds pause_takes_;
  int reply_in_pause_;
  std::string reply_;
  std::chrono::steady_clock::time_point time_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// The wait stops once the text is no longer "1.0" (an instrument reply of "1.0" counts as none),
// or once elapsed time reaches the limit, checking only between pauses. With 100 ms steps, 49
// pauses reach 4900 ms and the 50th reaches 5000 ms, where it stops. With 130 ms steps, 38 pauses
// reach 4940 ms and the 39th overshoots to 5070 ms.
TEST(WaitForVersionReply, EndsAtTheFirstLookAfterTheReplyOrAtTheFirstLookPastTheLimit) {
  using std::chrono::milliseconds;
  const struct {
    const char* description;
    int reply_in_pause;  // 0: the reply came before the wait began; -1: none comes
    const char* reply;
    milliseconds pause_takes;
    std::size_t pauses;
    milliseconds ended_after;
  } cases[] = {
      {"a reply before the first look", 0, "V1.8", milliseconds(100), 0, milliseconds(0)},
      {"a reply during the third pause", 3, "V1.8", milliseconds(100), 3, milliseconds(300)},
      {"a corrupted reply", 1, "Corrupted", milliseconds(100), 1, milliseconds(100)},
      {"no reply", -1, "", milliseconds(100), 50, milliseconds(5000)},
      {"the instrument's own 1.0", 2, "1.0", milliseconds(100), 50, milliseconds(5000)},
      {"pauses that overrun", -1, "", milliseconds(130), 39, milliseconds(5070)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    VersionText text;
    text.set(c.reply_in_pause == 0 ? c.reply : "1.0");
    SteppedClock stepped(text, c.pause_takes, c.reply_in_pause, c.reply);
    wait_for_version_reply(text, stepped.clock());
    // Every pause asks for the poll interval, whatever the clock then advances by.
    EXPECT_EQ(stepped.pauses(), std::vector(c.pauses, milliseconds(VERSION_POLL_INTERVAL_MS)));
    EXPECT_EQ(stepped.elapsed(), c.ended_after);
  }
}

// Each test gets a fresh window and its own log capture.
class CheckVersionTest : public ::testing::Test {
 protected:
  CheckVersionTest() : window(vireline::testing::make_window()) {}

  // Runs the check on its own thread, as the program does, and lets the UI thread take the
  // posted result.
  void run_check() {
    std::thread check([weak = window->weak()] { check_version(weak); });
    check.join();
    QCoreApplication::processEvents();
  }

  std::shared_ptr<quillon_ui::MainWindow> window;
  vireline::testing::LogCapture log;
};

TEST_F(CheckVersionTest, ShowsTheInstrumentsReply) {
  ASSERT_TRUE(window);
  // One named input port and one named output port, so opening the connection succeeds.
  vireline::sim::FakeMidiService midi({{"Vireline 6"}}, {{"Vireline 6"}});
  tavok_core::platform::ScopedService<tavok_core::platform::MidiService> scope(midi);
  // Only the version request is answered: first an unrelated single byte, then a reply padded with
  // spaces, which the window shows trimmed and marked as newer than V1.7.
  midi.on_send([&](const Bytes& sent) {
    if (vireline::sim::is_command(sent, tavok_core::MidiCommand::RequestVersion)) {
      midi.deliver({0xF8});
      midi.deliver(reply(" V1.8 ", 0x9b8d05a7a7));
    }
  });
  run_check();
  EXPECT_EQ(window->from_version(), "V1.8");
  EXPECT_EQ(window->to_version(), "V1.7 (DOWNGRADING!)");
  // A consistent reply stores its USB hash in the process-wide value.
  EXPECT_EQ(device_usb_hash().load(), 0x9b8d05a7a7u);
  EXPECT_THAT(log.lines_of("quillon_app"),
              ElementsAre("DEBUG [quillon_app] Opening MIDI connection", "DEBUG [quillon_app] Requesting version from synth",
                          "DEBUG [quillon_app] Got version hashes: UI 9b8d05a7a7, USB 9b8d05a7a7, Voice 9b8d05a7a7",
                          "DEBUG [quillon_app] Updater version hash is 9b8d05a7a7"));
  EXPECT_FALSE(midi.input_open()) << "the ports are closed before the result is shown";
}

TEST_F(CheckVersionTest, ClosesTheMidiConnectionBeforeTheResultReachesTheWindow) {
  ASSERT_TRUE(window);
  vireline::sim::FakeMidiService midi({{"Vireline 6"}}, {{"Vireline 6"}});
  tavok_core::platform::ScopedService<tavok_core::platform::MidiService> scope(midi);
  // Every send is answered with a V1.6 reply, older than the bundled version, so no downgrade mark
  // is involved.
  midi.on_send([&](const Bytes&) { midi.deliver(reply("V1.6")); });
  // Each port event is posted from the thread that caused it, so it reaches the UI thread
  // in its place among the check's own posts: a port closed after the result was posted
  // arrives after the result.
  std::vector<std::string> on_ui_thread;
  midi.on_event([&](const std::string& event) {
    quillon_ui::post_to_ui_thread([&on_ui_thread, event] { on_ui_thread.push_back(event); });
  });
  // Context object for the connection, so the connection is dropped when the test scope ends.
  const QObject while_here;
  QObject::connect(&vireline::testing::model_of(*window), &quillon_ui::WindowModel::fromVersionChanged, &while_here,
                   [&] { on_ui_thread.push_back("shown " + window->from_version()); });
  run_check();
  EXPECT_THAT(on_ui_thread, ElementsAre("open input 0 as Vireline 6", "open output 0 as Vireline 6", "close input 0",
                                        "close output 0", "shown V1.6"));
}

TEST_F(CheckVersionTest, ShowsUnknownAfterOneErrorWhenThereAreNoPorts) {
  ASSERT_TRUE(window);
  // With no ports, opening fails with DeviceNotFoundError, which is logged once. The window gets
  // "Unknown" and no downgrade mark.
  vireline::sim::FakeMidiService midi;
  tavok_core::platform::ScopedService<tavok_core::platform::MidiService> scope(midi);
  run_check();
  EXPECT_EQ(window->from_version(), "Unknown");
  EXPECT_EQ(window->to_version(), "V1.7");
  EXPECT_THAT(log.lines_of("quillon_app"),
              ElementsAre("DEBUG [quillon_app] Opening MIDI connection",
                          "ERROR [quillon_app] Failed to open MIDI connection to check version: DeviceNotFoundError"));
}

TEST_F(CheckVersionTest, ShowsOnePointZeroWhenTheInstrumentNeverAnswers) {
  ASSERT_TRUE(window);
  vireline::sim::FakeMidiService midi({{"Vireline 6"}}, {{"Vireline 6"}});
  tavok_core::platform::ScopedService<tavok_core::platform::MidiService> scope(midi);
  // Nothing answers, so the check runs the whole real-time wait and the text keeps its "1.0"
  // starting value.
  const auto start = std::chrono::steady_clock::now();
  run_check();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(VERSION_REPLY_WAIT_MS))
      << "the full reply wait runs";
  EXPECT_EQ(window->from_version(), "1.0");
  EXPECT_EQ(window->to_version(), "V1.7");
}

}  // namespace
}  // namespace quillon_app
