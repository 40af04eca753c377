#pragma once
// The line protocol between a test program and vireline-serial-sim-server, through which a
// program that cannot hold a pseudo-terminal itself (one running under Wine) drives a
// simulated instrument. One connection is one instrument. The server opens it with the
// instrument's port name ("COM100"); after that every request is one line, answered by one
// line:
//   midi <hex>            the instrument has received this MIDI message       -> ok
//   listen ui|voice       hands the line to the UI receiver or the boot loader -> ok
//   arm <fault>           arms a fault, written by fault_request               -> ok
//   drop-after <count>    hangs up when the byte after <count> more arrives    -> ok
//   drop                  hangs up the line at once                            -> ok
//   dropped               whether the line is down                             -> yes or no
//   received-since-fault  bytes taken in since the last fault struck           -> a number, or none
//   flash ui|voice        the flash as received                                -> its size, then that many bytes
// A request the server cannot carry out is answered with "error " and the reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/serial_faults.hpp"

namespace vireline::sim::remote {

// What has come in on a connection, handed out line by line.
class ReceivedLines {
 public:
  void add(const char* data, std::size_t size) { pending_.append(data, size); }
  // The next whole line, without its line feed; nothing until one has come in whole.
  std::optional<std::string> next_line();
  // Moves up to `size` bytes that came in after the lines handed out into `data`; how many.
  std::size_t take(char* data, std::size_t size);

 private:
  std::string pending_;
};

// The environment variable that gives the server's TCP port on the local host.
inline constexpr const char* PORT_VARIABLE = "VIRELINE_SERIAL_SIM_PORT";

std::string hex(const Bytes& bytes);
// Nothing when `text` is not pairs of hex digits.
std::optional<Bytes> from_hex(std::string_view text);

// A decimal count; nothing when `text` is not one.
std::optional<std::uint64_t> parse_count(std::string_view text);

// "arm " followed by the fault's kind, phase, which answer, delay in milliseconds and noise.
std::string fault_request(const Fault& fault);
// The fault from what follows "arm "; nothing when it does not read as one.
std::optional<Fault> parse_fault(std::string_view arguments);

}  // namespace vireline::sim::remote
