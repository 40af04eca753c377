#pragma once
// A pseudo-terminal whose device end plays the instrument's USB serial port: the program
// under test opens the device path, the simulator reads and writes the controlling end.

#include <string>

namespace vireline::sim {

class PseudoTerminal {
 public:
  // Opens a new pair with the device end in raw mode, but with stop bits, flow control, its
  // characters and the rate set unlike the instrument's line: whoever opens the device end
  // sets them as it needs. Throws std::system_error on failure.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The path of the device end, for example /dev/pts/7.
  const std::string& device_path() const { return device_path_; }
  // The controlling end, non-blocking; -1 once closed.
  int controller() const { return controller_; }
  // Whether bytes written to the device end wait to be read from the controlling end,
  // including bytes still on their way through the kernel's buffers.
  bool pending() const;
  // Hangs up the line: the device end's reads see end of file and its writes fail.
  void hang_up();

 private:
  int controller_ = -1;
  // Held open so that the line stays up while the program under test opens and closes the
  // device end, and so that the settings stay in force between its openings.
  int device_ = -1;
  std::string device_path_;
};

}  // namespace vireline::sim
