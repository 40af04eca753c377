#pragma once
// An in-process serial service standing in for the system's: ports with names and USB IDs
// the test chooses, failures on command, every write call recorded on its own, and reads
// answered from a script, as a peer on the far end of the line would answer.
//
// Reads meet the queued incoming events in order. The writes made since the last read form a
// burst; at the next read the answer to that burst (from answer_writes) joins the queue. With
// nothing queued a read meets a short silence and fails with a time-out, as a quiet line does.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_service.hpp"

namespace vireline::sim {

using Bytes = std::vector<std::uint8_t>;

// What one read of the port meets.
struct Incoming {
  enum class Kind : std::uint8_t { Byte, Silence, Nothing, Failure };

  Kind kind = Kind::Silence;
  std::uint8_t byte = 0;
  std::chrono::milliseconds silence{};
  tavok_core::OsError error;

  static Incoming of(std::uint8_t byte);
  // The read waits `duration` and fails with an error of kind TimedOut.
  static Incoming quiet_for(std::chrono::milliseconds duration);
  // The read returns at once with no byte.
  static Incoming nothing();
  static Incoming failure(tavok_core::OsError error);
};

std::vector<Incoming> incoming_bytes(const Bytes& bytes);

// How one write call of the port ends.
struct WriteOutcome {
  enum class Kind : std::uint8_t { Accept, TimeOut, Fail };

  Kind kind = Kind::Accept;
  std::size_t most = SIZE_MAX;  // bytes accepted at most
  std::chrono::milliseconds delay{};
  tavok_core::OsError error;

  static WriteOutcome accept_all();
  static WriteOutcome accept_at_most(std::size_t count);
  // The write waits `delay` and fails with an error of kind TimedOut, taking nothing.
  static WriteOutcome time_out(std::chrono::milliseconds delay = {});
  static WriteOutcome failure(tavok_core::OsError error);
};

class FakeSerialService final : public tavok_core::platform::SerialService {
 public:
  struct Port {
    std::string name;
    std::optional<tavok_core::platform::UsbIds> usb;
    std::optional<tavok_core::platform::SerialError> open_error;
  };

  explicit FakeSerialService(std::vector<Port> ports = instrument_ports());
  // One instrument, on COM5.
  static std::vector<Port> instrument_ports();
  static tavok_core::platform::UsbIds instrument_ids();

  void fail_listing(tavok_core::platform::SerialError error);
  // Makes the next `count` purges fail with `error`.
  void fail_purges(tavok_core::platform::SerialError error, std::size_t count = 1);

  // Queues events for the next reads.
  void receive(const std::vector<Incoming>& events);
  // `answer(burst)` gives what the peer sends after burst number `burst` (counted from 0).
  void answer_writes(std::function<std::vector<Incoming>(std::size_t burst)> answer);
  // The outcomes of the next write calls, in order; the calls after them end with `then`.
  void script_writes(std::vector<WriteOutcome> outcomes, WriteOutcome then = WriteOutcome::accept_all());
  // From now on a read that finds nothing queued meets `byte`: a line that never falls silent.
  void keep_sending(std::uint8_t byte);
  // How long a read that finds nothing queued waits before it times out (default 10 ms).
  void set_quiet_read_time(std::chrono::milliseconds duration);

  // The bytes handed to each write call, one entry per call, whatever its outcome.
  std::vector<Bytes> writes() const;
  // The bytes the port accepted, in order: what reached the far end.
  Bytes wire() const;
  // "open COM5", "purge", "close COM5", in order.
  std::vector<std::string> events() const;
  // Incoming events queued and not read yet.
  std::size_t unread() const;

  std::expected<std::vector<tavok_core::platform::SerialPortInfo>, tavok_core::platform::SerialError> list_ports()
      override;
  std::expected<std::unique_ptr<tavok_core::platform::SerialPort>, tavok_core::platform::SerialError> open(
      std::string_view name) override;

 private:
  class OpenPort;

  std::expected<std::size_t, tavok_core::OsError> read(std::span<std::uint8_t> buffer);
  std::expected<std::size_t, tavok_core::OsError> write(std::span<const std::uint8_t> bytes);
  std::expected<void, tavok_core::platform::SerialError> purge();
  void record(std::string event);

  std::vector<Port> ports_;

  mutable std::mutex mutex_;
  std::optional<tavok_core::platform::SerialError> listing_error_;
  std::optional<tavok_core::platform::SerialError> purge_error_;
  std::size_t purge_failures_left_ = 0;
  std::deque<Incoming> incoming_;
  std::function<std::vector<Incoming>(std::size_t)> answer_;
  bool burst_pending_ = false;
  std::size_t bursts_ = 0;
  std::deque<WriteOutcome> write_script_;
  WriteOutcome later_writes_ = WriteOutcome::accept_all();
  std::optional<std::uint8_t> chatter_;
  std::chrono::milliseconds quiet_read_time_{10};
  std::vector<Bytes> writes_;
  Bytes wire_;
  std::vector<std::string> events_;
};

}  // namespace vireline::sim
