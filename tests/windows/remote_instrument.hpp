#pragma once
// The simulated instrument as a Windows test program reaches it: through
// vireline-serial-sim-server, which runs it on Linux and makes its line a COM port of the
// Wine prefix. One object is one instrument, with the operations of
// vireline::sim::SerialInstrument that the tests use, and the port goes away with it.

#include <winsock2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "sim/remote_protocol.hpp"
#include "sim/serial_instrument.hpp"

namespace vireline::windows_testing {

class RemoteInstrument {
 public:
  // Connects to the server named by VIRELINE_SERIAL_SIM_PORT; throws std::runtime_error
  // when there is none or it does not answer.
  RemoteInstrument();
  ~RemoteInstrument();
  RemoteInstrument(const RemoteInstrument&) = delete;
  RemoteInstrument& operator=(const RemoteInstrument&) = delete;

  // The COM port that leads to the instrument, such as COM100: the name the engine opens.
  const std::string& device_path() const { return port_name_; }

  void follow_midi(const sim::Bytes& message);
  void listen(sim::Listener listener);
  void arm(const sim::Fault& fault);
  void drop_line_after(std::uint64_t count);
  // Returns once the line is down.
  void drop_line();
  bool line_dropped();
  std::optional<std::uint64_t> received_since_fault();
  sim::Bytes voice_flash();
  sim::Bytes ui_flash();

 private:
  // Sends one request and returns its answer; throws when the server could not carry it out.
  std::string ask(const std::string& request);
  sim::Bytes flash(const char* which);
  std::string receive_line();
  void receive_into(char* data, std::size_t size);
  void send(const std::string& text);

  SOCKET socket_ = INVALID_SOCKET;
  sim::remote::ReceivedLines received_;
  std::string port_name_;
};

}  // namespace vireline::windows_testing
