/*
 * Finds the instrument among the system's serial ports by its USB IDs, opens it and empties the
 * line, then writes to it under a deadline. All port access goes through
 * current_service<SerialService>(), so a test's ScopedService takes the place of the real ports.
 * connect purges once itself and then calls clear, which purges again and reads away whatever
 * still arrives; write_with_timeout loops over partial writes until every byte is out or the time
 * is up.
 */
#include "tavok_core/serial_connection.hpp"

#include <algorithm>
#include <utility>

#include "platform/serial_service.hpp"
#include "vireline/log.hpp"

namespace tavok_core {
namespace {

using Clock = std::chrono::steady_clock;

// A line that talks this long without a second's pause is not drained any further: whatever
// follows the clearing waits for its answers under deadlines of its own.
constexpr auto longest_drain = std::chrono::seconds(5);

auto& link_log() {
  static const auto logger = vireline::log::logger("tavok_core::serial_connection");
  return *logger;
}

// A port without USB IDs never matches.
bool is_instrument_port(const platform::SerialPortInfo& port) {
  return port.usb && port.usb->vendor_id == INSTRUMENT_USB_VENDOR_ID &&
         port.usb->product_id == INSTRUMENT_USB_PRODUCT_ID;
}

}  // namespace

DeviceResult<SerialConnection> SerialConnection::connect() {
  auto& service = platform::current_service<platform::SerialService>();
  const auto ports = service.list_ports();
  if (!ports) {
    link_log().error("Couldn't list serial ports: {}", debug_text(ports.error()));
    return std::unexpected(DeviceError::connection_error());
  }
  // The first match in the system's order is taken; any further instrument is ignored.
  const auto found = std::ranges::find_if(*ports, is_instrument_port);
  if (found == ports->end()) {
    link_log().error("Vireline 6 not found!");
    return std::unexpected(DeviceError::connection_error());
  }
  link_log().info("Found Vireline 6 at port {}", found->name);

  auto port = service.open(found->name);
  if (!port) {
    link_log().error("Couldn't connect to serial port: {}", debug_text(port.error()));
    return std::unexpected(DeviceError::connection_error());
  }
  link_log().debug("Clearing serial port");
  // Unlike in clear, a failed purge here ends the connection attempt.
  if (!(*port)->purge()) return std::unexpected(DeviceError::connection_error());
  SerialConnection serial(std::move(*port));
  clear(serial);
  return serial;
}

void SerialConnection::clear(SerialConnection& serial) {
  auto& port = serial.port();
  // The drain below throws away what has arrived anyway, so a failed purge is no reason to stop.
  if (auto purged = port.purge(); !purged) {
    link_log().warn("Couldn't purge serial port: {}", debug_text(purged.error()));
  }
  const auto started = Clock::now();
  std::uint8_t byte = 0;
  while (true) {
    const auto read = port.read({&byte, 1});
    // A second of silence ends the drain as a TimedOut error, the normal way out; only an
    // interrupted read is retried, and any other error ends it as well.
    if (!read && read.error().kind != IoErrorKind::Interrupted) return;
    if (Clock::now() - started >= longest_drain) {
      link_log().warn("Serial port still receiving after {} seconds, stopped clearing it", longest_drain.count());
      return;
    }
  }
}

// Taking the connection by value and resetting its port closes the system handle here, with no
// purge.
void SerialConnection::close(SerialConnection serial) { serial.port_.reset(); }

SerialConnection::SerialConnection(std::unique_ptr<platform::SerialPort> port) : port_(std::move(port)) {}
SerialConnection::SerialConnection(SerialConnection&& other) noexcept = default;
SerialConnection& SerialConnection::operator=(SerialConnection&& other) noexcept = default;
SerialConnection::~SerialConnection() = default;

DeviceResult<void> write_with_timeout(SerialConnection& serial, std::span<const std::uint8_t> bytes,
                                      std::chrono::milliseconds timeout) {
  const auto started = Clock::now();
  auto left = bytes;
  while (true) {
    // The deadline is checked before each write, so a write failing with TimedOut is retried until
    // the whole timeout is spent. With 10 bytes and a write that takes 4, left becomes the last 6
    // and the loop goes on; an empty span succeeds once the port reports a write of zero bytes.
    if (Clock::now() - started >= timeout) return std::unexpected(DeviceError::timeout());
    auto written = serial.port().write(left);
    if (!written) {
      if (written.error().kind == IoErrorKind::TimedOut) continue;
      return std::unexpected(DeviceError::io_error(std::move(written.error())));
    }
    if (*written >= left.size()) return {};
    left = left.subspan(*written);
  }
}

}  // namespace tavok_core
