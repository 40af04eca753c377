// The native serial service: libserialport lists the ports (it knows their USB IDs on every
// OS, but cannot open a pseudo-terminal), the per-OS layer opens them.

#include <libserialport.h>

#include "platform/native_serial_port.hpp"
#include "platform/os_error.hpp"
#include "platform/serial_service.hpp"

namespace tavok_core::platform {
namespace {

// Only SP_ERR_FAIL carries an operating-system code, read from sp_last_error_code; the default
// branch covers SP_ERR_ARG and any other result.
SerialError listing_error(sp_return result) {
  switch (result) {
    case SP_ERR_FAIL: return SerialError::from_os_error(os_error_from_code(sp_last_error_code()));
    case SP_ERR_MEM: return {SerialError::Kind::Io, IoErrorKind::OutOfMemory, "out of memory listing serial ports"};
    case SP_ERR_SUPP: return {SerialError::Kind::Unknown, IoErrorKind::Other, "listing serial ports is not supported"};
    default: return {SerialError::Kind::InvalidInput, IoErrorKind::Other, "invalid argument listing serial ports"};
  }
}

// A port that is not on USB, or whose IDs cannot be read, gets no IDs.
std::optional<UsbIds> usb_ids(const sp_port* port) {
  if (sp_get_port_transport(port) != SP_TRANSPORT_USB) return std::nullopt;
  int vendor_id = 0;
  int product_id = 0;
  if (sp_get_port_usb_vid_pid(port, &vendor_id, &product_id) != SP_OK) return std::nullopt;
  // USB vendor and product IDs are 16-bit values, so the narrowing keeps them whole.
  return UsbIds{static_cast<std::uint16_t>(vendor_id), static_cast<std::uint16_t>(product_id)};
}

class NativeSerialService final : public SerialService {
 public:
  std::expected<std::vector<SerialPortInfo>, SerialError> list_ports() override {
    sp_port** list = nullptr;
    if (const sp_return result = sp_list_ports(&list); result != SP_OK) return std::unexpected(listing_error(result));
    // Frees the list on every path out, including when push_back throws.
    const std::unique_ptr<sp_port*, decltype(&sp_free_port_list)> ports(list, &sp_free_port_list);
    std::vector<SerialPortInfo> listed;
    // libserialport ends its list with a null entry.
    for (sp_port** port = ports.get(); *port != nullptr; ++port) {
      listed.push_back(SerialPortInfo{sp_get_port_name(*port), usb_ids(*port)});
    }
    return listed;
  }

  std::expected<std::unique_ptr<SerialPort>, SerialError> open(std::string_view name) override {
    // Opening goes to the per-OS layer, not to libserialport.
    return open_native_serial_port(name);
  }
};

}  // namespace

template <>
SerialService& native_service<SerialService>() {
  // A function-local static, built on the first call; every caller shares this one service.
  static NativeSerialService service;
  return service;
}

}  // namespace tavok_core::platform
