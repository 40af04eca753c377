#pragma once
// The system's serial ports as the engine needs them. The native service lists ports with
// libserialport and opens them through the per-OS layer of native_serial_port.hpp; tests put
// a service of their own in its place for a scope.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_slot.hpp"
#include "tavok_core/device_error.hpp"

namespace tavok_core::platform {

struct UsbIds {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;

  friend bool operator==(const UsbIds&, const UsbIds&) = default;
};

// A port as the system lists it: its system name (COM5, /dev/ttyACM0) and, for a USB port,
// its vendor and product ID.
struct SerialPortInfo {
  std::string name;
  std::optional<UsbIds> usb;
};

// A failure of the service itself (listing, opening, purging), in the service's own words.
struct SerialError {
  enum class Kind : std::uint8_t { NoDevice, InvalidInput, Unknown, Io };

  Kind kind = Kind::Unknown;
  // The kind of the underlying I/O error; meaningful for Kind::Io only.
  IoErrorKind io_kind = IoErrorKind::Other;
  std::string description;

  static SerialError from_os_error(const OsError& error);

  friend bool operator==(const SerialError&, const SerialError&) = default;
};

// `Error { kind: Io(NotFound), description: "No such file or directory" }`
std::string debug_text(const SerialError& error);

// An open port with the fixed line settings: raw 8N1 at baud rate 0, no flow control, DTR
// raised, a one-second time-out for every read and write. Destroying it closes the system
// handle, with no purge and no change of DTR.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Returns at once with the bytes already received (at least one, at most buffer.size());
  // with none received, waits for the first. After a second without a byte it fails with an
  // error of kind TimedOut.
  virtual std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) = 0;
  // Hands over as many bytes as the port takes within a second and returns how many that
  // was; running out of time shows as a short count or as an error of kind TimedOut.
  virtual std::expected<std::size_t, OsError> write(std::span<const std::uint8_t> bytes) = 0;
  // Aborts pending reads and writes and empties the receive and the transmit buffer.
  virtual std::expected<void, SerialError> purge() = 0;
};

class SerialService {
 public:
  virtual ~SerialService() = default;

  // The system's serial ports, in the system's order.
  virtual std::expected<std::vector<SerialPortInfo>, SerialError> list_ports() = 0;
  // Opens the port with the system name `name` and applies the fixed settings; on failure
  // nothing is left open.
  virtual std::expected<std::unique_ptr<SerialPort>, SerialError> open(std::string_view name) = 0;
};

template <>
SerialService& native_service<SerialService>();

}  // namespace tavok_core::platform
