#pragma once
// Asks the instrument once for its firmware version and shows the answer in the window.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillon_ui/main_window.hpp"

namespace quillon_app {

inline constexpr std::string_view UPDATER_VERSION = "V1.7";
inline constexpr std::uint64_t UPDATER_HASH = 0x9b8d05a7a7;
inline constexpr int VERSION_REPLY_WAIT_MS = 5000;
inline constexpr int VERSION_POLL_INTERVAL_MS = 100;

// The shown version text, shared by the checking thread, the MIDI input handler and the
// posted result.
struct VersionText {
  std::mutex mutex;
  std::string text = "Unknown";

  std::string get() {
    std::lock_guard lock(mutex);
    return text;
  }
  void set(std::string value) {
    std::lock_guard lock(mutex);
    text = std::move(value);
  }
};

// The USB firmware hash of the last reply that passed the header test; 0 until one did.
std::atomic<std::uint64_t>& device_usb_hash();

struct VersionNumber {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  friend bool operator==(const VersionNumber&, const VersionNumber&) = default;
};

// The first "digit.digit" in `text` (any Unicode decimal digit matches; only ASCII digits
// read as numbers).
std::optional<VersionNumber> parse_version(std::string_view text);

// The hash in the ten 7-bit groups starting at `groups`, least significant group first.
std::uint64_t read_hash(std::span<const std::uint8_t, 10> groups);

// The MIDI input handler of the version check.
void handle_version_reply(VersionText& version_text, std::uint64_t time_stamp, std::span<const std::uint8_t> message);

// What the window shows for the version the instrument reported.
struct VersionDisplay {
  std::string from_version;
  std::string to_version;
};
VersionDisplay version_display(const std::string& instrument_version);

// The clock and the pause the reply wait runs on: the system's in use; a test gives its own
// to follow the wait look by look.
struct ReplyWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};
ReplyWaitClock system_reply_wait_clock();

// Waits for a reply to replace the "1.0" in `version_text`: a look at once, then one after
// each pause, until a look finds it replaced or comes VERSION_REPLY_WAIT_MS or more after
// the start.
void wait_for_version_reply(VersionText& version_text, const ReplyWaitClock& clock);

// The body of the version-check thread.
void check_version(quillon_ui::MainWindowWeak window);

}  // namespace quillon_app
