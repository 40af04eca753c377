/*
 * Reports a port list that the test fixes at construction, but opens any name through the native
 * serial layer, so a pseudo-terminal's path can be listed in the instrument's place.
 */
#include "sim/listed_serial_service.hpp"

#include "platform/native_serial_port.hpp"
#include "tavok_core/serial_connection.hpp"

namespace vireline::sim {

using tavok_core::platform::SerialError;
using tavok_core::platform::SerialPortInfo;

ListedSerialService::ListedSerialService(std::vector<SerialPortInfo> ports) : ports_(std::move(ports)) {}

SerialPortInfo ListedSerialService::instrument_at(std::string path) {
  // Only the path varies. The USB IDs are always the instrument's own, which is what marks the
  // entry as the instrument in the list.
  return SerialPortInfo{std::move(path), tavok_core::platform::UsbIds{tavok_core::INSTRUMENT_USB_VENDOR_ID,
                                                                      tavok_core::INSTRUMENT_USB_PRODUCT_ID}};
}

std::expected<std::vector<SerialPortInfo>, SerialError> ListedSerialService::list_ports() { return ports_; }

std::expected<std::unique_ptr<tavok_core::platform::SerialPort>, SerialError> ListedSerialService::open(
    std::string_view name) {
  // The list is not consulted here: a name that list_ports never reported opens just the same.
  return tavok_core::platform::open_native_serial_port(name);
}

}  // namespace vireline::sim
