/*
 * Implements the shared one-byte answer wait with two clocks: one measures quiet time since the
 * last byte, the other total time since the call began.
 */
#include "acknowledgement_wait.hpp"

#include <algorithm>

#include "platform/serial_service.hpp"

namespace tavok_core {

DeviceResult<std::uint8_t> wait_for_answer(SerialConnection& serial, std::span<const std::uint8_t> answers,
                                           std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto call_started = Clock::now();
  // Reset on each discarded byte, so a line that keeps talking is cut off only by the whole-call
  // check below.
  auto last_byte = call_started;
  std::uint8_t byte = 0;
  while (true) {
    if (Clock::now() - last_byte >= timeout) return std::unexpected(DeviceError::timeout());
    auto read = serial.port().read({&byte, 1});
    if (!read) {
      // A port time-out just loops; the quiet deadline at the top of the loop ends the wait.
      if (read.error().kind == IoErrorKind::TimedOut) continue;
      return std::unexpected(DeviceError::io_error(std::move(read.error())));
    }
    // A read of zero bytes counts like a port time-out.
    if (*read == 0) continue;
    if (std::ranges::find(answers, byte) != answers.end()) return byte;
    const auto now = Clock::now();
    if (now - call_started >= timeout) return std::unexpected(DeviceError::timeout());
    last_byte = now;
  }
}

}  // namespace tavok_core
