/*
 * Asks the instrument for its firmware version over MIDI and turns the reply into the window's
 * from and to versions. The checking thread puts a "1.0" placeholder into a shared VersionText and
 * sends the request. The MIDI input handler, on its own thread, replaces the placeholder when a
 * well-formed reply arrives and records the USB hash that the update's first step compares. The
 * checking thread then polls the text until the placeholder is replaced or time runs out, and
 * posts the result to the window.
 */
#include "version_check.hpp"

#include <chrono>
#include <thread>

#include <QRegularExpression>
#include <QString>

#include "app_log.hpp"
#include "tavok_core/midi_connection.hpp"
#include "window_bridge.hpp"

namespace quillon_app {
namespace {

// A reply is a 7-byte header, three hashes of 10 bytes each (7 + 30 = 37), then the text and one
// final byte that the text leaves out.
constexpr std::size_t REPLY_MIN_LENGTH = 38;
constexpr std::uint8_t VERSION_REPLY_TYPE = 0x05;

bool has_reply_header(std::span<const std::uint8_t> message) {
  const std::uint8_t header[] = {0xF0, tavok_core::MANUFACTURER_ID[0], tavok_core::MANUFACTURER_ID[1],
                                 tavok_core::MANUFACTURER_ID[2], 0x7E, 0x03, VERSION_REPLY_TYPE};
  // This reads seven bytes of `message`, so callers must check its length first, as
  // handle_version_reply does.
  return std::equal(std::begin(header), std::end(header), message.begin());
}

std::optional<std::uint64_t> read_ascii_digit(const QString& digit) {
  if (digit.size() != 1 || digit[0] < u'0' || digit[0] > u'9') return std::nullopt;
  // The pattern's \d also matches non-ASCII decimal digits; those are refused here, so the whole
  // parse fails.
  return static_cast<std::uint64_t>(digit[0].unicode() - u'0');
}

}  // namespace

std::atomic<std::uint64_t>& device_usb_hash() {
  static std::atomic<std::uint64_t> hash{0};
  return hash;
}

std::optional<VersionNumber> parse_version(std::string_view text) {
  const QRegularExpression pattern(QStringLiteral("(\\d)\\.(\\d)"), QRegularExpression::UseUnicodePropertiesOption);
  const auto match = pattern.match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (!match.hasMatch()) return std::nullopt;
  const auto major = read_ascii_digit(match.captured(1));
  const auto minor = read_ascii_digit(match.captured(2));
  if (!major || !minor) return std::nullopt;
  return VersionNumber{*major, *minor};
}

std::uint64_t read_hash(std::span<const std::uint8_t, 10> groups) {
  std::uint64_t hash = 0;
  // Each byte gives seven bits. For example, groups 0x01, 0x02 and then eight zeros make 0x01 |
  // 0x02 << 7 = 0x101.
  for (std::size_t k = 0; k < groups.size(); ++k) hash |= static_cast<std::uint64_t>(groups[k]) << (7 * k);
  return hash;
}

void handle_version_reply(VersionText& version_text, std::uint64_t, std::span<const std::uint8_t> message) {
  if (message.size() < REPLY_MIN_LENGTH || !has_reply_header(message)) return;
  const auto ui_hash = read_hash(message.subspan<7, 10>());
  const auto usb_hash = read_hash(message.subspan<17, 10>());
  const auto voice_hash = read_hash(message.subspan<27, 10>());
  device_usb_hash().store(usb_hash, std::memory_order_relaxed);
  app_log().debug("Got version hashes: UI {:x}, USB {:x}, Voice {:x}", ui_hash, usb_hash, voice_hash);
  app_log().debug("Updater version hash is {:x}", UPDATER_HASH);

  std::string text = "Corrupted";
  // The text is shown only when all three processors report the same hash; otherwise it stays
  // "Corrupted".
  if (ui_hash == usb_hash && ui_hash == voice_hash) {
    // Bytes that are not UTF-8 become replacement characters: the readable rest still shows.
    const auto bytes = message.subspan(37, message.size() - REPLY_MIN_LENGTH);
    text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
               .toStdString();
  }
  version_text.set(std::move(text));
}

VersionDisplay version_display(const std::string& instrument_version) {
  VersionDisplay display{.from_version = {}, .to_version = std::string(UPDATER_VERSION)};
  const auto ours = parse_version(UPDATER_VERSION);
  const auto theirs = parse_version(instrument_version);
  // Ours parses as 1.7, so an instrument reporting "2.0" or "1.8" is marked as a downgrade, while
  // "1.7" or "1.6" is not. When either side fails to parse, there is no mark.
  if (ours && theirs && (ours->major < theirs->major || (ours->major == theirs->major && ours->minor < theirs->minor))) {
    display.to_version += " (DOWNGRADING!)";
  }
  display.from_version = QString::fromStdString(instrument_version).trimmed().toStdString();
  // An empty from-version means "still connecting" to the window, which would then never
  // offer Start; a reply without a readable text is shown as unknown instead.
  if (display.from_version.empty()) display.from_version = "Unknown";
  return display;
}

ReplyWaitClock system_reply_wait_clock() {
  return {.now = [] { return std::chrono::steady_clock::now(); },
          .pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

void wait_for_version_reply(VersionText& version_text, const ReplyWaitClock& clock) {
  const auto start = clock.now();
  // A reply whose text is exactly "1.0" cannot be told from the placeholder, so the wait then runs
  // to its end.
  while (version_text.get() == "1.0") {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    // With a 5000 ms limit and 100 ms pauses, the loop gives up after about fifty pauses.
    if (elapsed.count() >= VERSION_REPLY_WAIT_MS) return;
    clock.pause(std::chrono::milliseconds(VERSION_POLL_INTERVAL_MS));
  }
}

void check_version(quillon_ui::MainWindowWeak window) {
  // The MIDI handler and the posted task both keep their own reference, so the text can outlive
  // this call.
  auto version_text = std::make_shared<VersionText>();
  app_log().debug("Opening MIDI connection");
  auto midi = tavok_core::MidiConnection::connect(
      [version_text](std::uint64_t time_stamp, std::span<const std::uint8_t> message) {
        handle_version_reply(*version_text, time_stamp, message);
      });
  if (!midi) {
    app_log().error("Failed to open MIDI connection to check version: {}", midi.error());
  } else {
    // The placeholder is set before the request goes out, so a reply that arrives at once replaces
    // it and is not overwritten.
    version_text->set("1.0");
    app_log().debug("Requesting version from synth");
    (void)tavok_core::send_command(*midi, tavok_core::MidiCommand::RequestVersion);
    wait_for_version_reply(*version_text, system_reply_wait_clock());
    tavok_core::MidiConnection::close(std::move(*midi));
  }
  // The result is posted even when no connection opened; the text then still reads "Unknown".
  post_to_window(std::move(window), [version_text](quillon_ui::MainWindow& shown) {
    const auto display = version_display(version_text->get());
    shown.set_to_version(display.to_version);
    shown.set_from_version(display.from_version);
  });
}

}  // namespace quillon_app
