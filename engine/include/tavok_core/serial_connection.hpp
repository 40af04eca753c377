#pragma once
// The serial link to the instrument: finds its USB serial port by vendor and product ID,
// opens it with fixed line settings, drains it, and writes under a deadline.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "tavok_core/device_error.hpp"

namespace tavok_core {

namespace platform {
class SerialPort;
}  // namespace platform

// The USB identifiers of the instrument's serial port.
inline constexpr std::uint16_t INSTRUMENT_USB_VENDOR_ID = 0x2E8A;
inline constexpr std::uint16_t INSTRUMENT_USB_PRODUCT_ID = 0x10C6;

// The instrument's serial port, open. Releasing it closes it.
class SerialConnection {
 public:
  // Opens the first listed port with the instrument's USB IDs, then clears it. One attempt.
  static DeviceResult<SerialConnection> connect();
  // Throws away whatever the instrument has sent: purges the port, then reads until the
  // line has been quiet for a second (or has talked without a pause for too long).
  static void clear(SerialConnection& serial);
  // Closes the port's handle, without a purge and without touching DTR.
  static void close(SerialConnection serial);

  // The open port, for the engine's protocols that read it byte by byte.
  platform::SerialPort& port() { return *port_; }

  SerialConnection(SerialConnection&& other) noexcept;
  SerialConnection& operator=(SerialConnection&& other) noexcept;
  SerialConnection(const SerialConnection&) = delete;
  SerialConnection& operator=(const SerialConnection&) = delete;
  ~SerialConnection();

 private:
  explicit SerialConnection(std::unique_ptr<platform::SerialPort> port);

  std::unique_ptr<platform::SerialPort> port_;
};

// Writes all of `bytes`, repeating timed-out and partial writes while less than `timeout`
// has passed since the call began. Timeout when that deadline passes before an attempt,
// IoError when a write fails for another reason.
DeviceResult<void> write_with_timeout(SerialConnection& serial, std::span<const std::uint8_t> bytes,
                                      std::chrono::milliseconds timeout);

}  // namespace tavok_core
