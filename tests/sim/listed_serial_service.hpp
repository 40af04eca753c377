#pragma once
// A serial service whose port list the test chooses but whose ports open through the system's
// own layer, so that the engine can be pointed at a pseudo-terminal as if it were the
// instrument's USB port.

#include <string>
#include <vector>

#include "platform/serial_service.hpp"

namespace vireline::sim {

class ListedSerialService final : public tavok_core::platform::SerialService {
 public:
  explicit ListedSerialService(std::vector<tavok_core::platform::SerialPortInfo> ports);
  // The port at `path`, listed with the instrument's USB IDs.
  static tavok_core::platform::SerialPortInfo instrument_at(std::string path);

  std::expected<std::vector<tavok_core::platform::SerialPortInfo>, tavok_core::platform::SerialError> list_ports()
      override;
  std::expected<std::unique_ptr<tavok_core::platform::SerialPort>, tavok_core::platform::SerialError> open(
      std::string_view name) override;

 private:
  std::vector<tavok_core::platform::SerialPortInfo> ports_;
};

}  // namespace vireline::sim
