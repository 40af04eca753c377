/*
 * Serves scripted serial ports. open() hands out OpenPort objects that forward read, write and
 * purge back to the one service, so every port opened from it shares a single mutex-guarded state.
 * Tests fill that state before or during a run (queued incoming events, a write script, a
 * per-burst answer callback, purge and listing failures) and read back the bytes written and the
 * events logged. A write marks a burst pending, and the next read asks the answer callback for
 * that burst before it consumes the queue. Sleeps for silence and write time-outs happen with the
 * lock released, so other threads can keep scripting meanwhile.
 */
#include "sim/fake_serial_service.hpp"

#include <algorithm>
#include <thread>

#include "tavok_core/serial_connection.hpp"

namespace vireline::sim {

using tavok_core::IoErrorKind;
using tavok_core::OsError;
using tavok_core::platform::SerialError;
using tavok_core::platform::SerialPortInfo;
using tavok_core::platform::UsbIds;

namespace {

// Error code 0 with kind TimedOut; read and write both return this after their sleep.
OsError timed_out() { return OsError{0, IoErrorKind::TimedOut, "the operation timed out"}; }

}  // namespace

// Each factory fills the aggregate in member order (kind, byte, silence, error) and leaves the
// unused fields at their defaults.
Incoming Incoming::of(std::uint8_t byte) { return {Kind::Byte, byte, {}, {}}; }
Incoming Incoming::quiet_for(std::chrono::milliseconds duration) { return {Kind::Silence, 0, duration, {}}; }
Incoming Incoming::nothing() { return {Kind::Nothing, 0, {}, {}}; }
Incoming Incoming::failure(OsError error) { return {Kind::Failure, 0, {}, std::move(error)}; }

// An empty input gives an empty list, which queues nothing.
std::vector<Incoming> incoming_bytes(const Bytes& bytes) {
  std::vector<Incoming> events;
  for (std::uint8_t byte : bytes) events.push_back(Incoming::of(byte));
  return events;
}

// The default outcome is Accept with most = SIZE_MAX, so write() takes the whole span.
WriteOutcome WriteOutcome::accept_all() { return {}; }
// For example, accept_at_most(3) on a 5-byte write returns 3 and puts only the first three bytes
// on the wire, while writes() still records all five.
WriteOutcome WriteOutcome::accept_at_most(std::size_t count) { return {Kind::Accept, count, {}, {}}; }
WriteOutcome WriteOutcome::time_out(std::chrono::milliseconds delay) { return {Kind::TimeOut, 0, delay, {}}; }
WriteOutcome WriteOutcome::failure(OsError error) { return {Kind::Fail, 0, {}, std::move(error)}; }

class FakeSerialService::OpenPort final : public tavok_core::platform::SerialPort {
 public:
  OpenPort(FakeSerialService& service, std::string name) : service_(service), name_(std::move(name)) {
    service_.record("open " + name_);
  }
  ~OpenPort() override { service_.record("close " + name_); }

  std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) override { return service_.read(buffer); }
  std::expected<std::size_t, OsError> write(std::span<const std::uint8_t> bytes) override {
    return service_.write(bytes);
  }
  std::expected<void, SerialError> purge() override { return service_.purge(); }

 private:
  // The service must outlive every port it opened, since each call is forwarded to it.
  FakeSerialService& service_;
  std::string name_;
};

FakeSerialService::FakeSerialService(std::vector<Port> ports) : ports_(std::move(ports)) {}

std::vector<FakeSerialService::Port> FakeSerialService::instrument_ports() { return {Port{"COM5", instrument_ids(), {}}}; }

UsbIds FakeSerialService::instrument_ids() {
  return UsbIds{tavok_core::INSTRUMENT_USB_VENDOR_ID, tavok_core::INSTRUMENT_USB_PRODUCT_ID};
}

void FakeSerialService::fail_listing(SerialError error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}

// A count of 0 stores the error but makes no purge fail.
void FakeSerialService::fail_purges(SerialError error, std::size_t count) {
  std::lock_guard lock(mutex_);
  purge_error_ = std::move(error);
  purge_failures_left_ = count;
}

void FakeSerialService::receive(const std::vector<Incoming>& events) {
  std::lock_guard lock(mutex_);
  incoming_.insert(incoming_.end(), events.begin(), events.end());
}

void FakeSerialService::answer_writes(std::function<std::vector<Incoming>(std::size_t)> answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

// Replaces any outcomes left from an earlier script rather than appending to them.
void FakeSerialService::script_writes(std::vector<WriteOutcome> outcomes, WriteOutcome then) {
  std::lock_guard lock(mutex_);
  write_script_.assign(outcomes.begin(), outcomes.end());
  later_writes_ = std::move(then);
}

void FakeSerialService::keep_sending(std::uint8_t byte) {
  std::lock_guard lock(mutex_);
  chatter_ = byte;
}

void FakeSerialService::set_quiet_read_time(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  quiet_read_time_ = duration;
}

std::vector<Bytes> FakeSerialService::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

Bytes FakeSerialService::wire() const {
  std::lock_guard lock(mutex_);
  return wire_;
}

std::vector<std::string> FakeSerialService::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t FakeSerialService::unread() const {
  std::lock_guard lock(mutex_);
  return incoming_.size();
}

std::expected<std::vector<SerialPortInfo>, SerialError> FakeSerialService::list_ports() {
  std::lock_guard lock(mutex_);
  // Once set, every later listing fails, because nothing here clears it.
  if (listing_error_) return std::unexpected(*listing_error_);
  std::vector<SerialPortInfo> listed;
  for (const auto& port : ports_) listed.push_back(SerialPortInfo{port.name, port.usb});
  return listed;
}

std::expected<std::unique_ptr<tavok_core::platform::SerialPort>, SerialError> FakeSerialService::open(
    std::string_view name) {
  // ports_ is only set in the constructor, and this lookup takes no lock.
  const auto port = std::ranges::find(ports_, name, &Port::name);
  if (port == ports_.end()) return std::unexpected(SerialError{SerialError::Kind::NoDevice, {}, "no such port"});
  // No OpenPort is made on this path, so no "open" event is recorded.
  if (port->open_error) return std::unexpected(*port->open_error);
  return std::make_unique<OpenPort>(*this, port->name);
}

std::expected<std::size_t, OsError> FakeSerialService::read(std::span<std::uint8_t> buffer) {
  std::unique_lock lock(mutex_);
  // Only the first read after one or more writes asks for an answer, so several writes with no
  // read between them form a single burst.
  if (burst_pending_) {
    burst_pending_ = false;
    const std::size_t burst = bursts_++;
    // The callback is copied so it stays valid while unlocked, even if answer_writes replaces it
    // meanwhile.
    if (auto answer = answer_) {
      // Unlocked, so that the answer may itself use the service.
      lock.unlock();
      const auto events = answer(burst);
      lock.lock();
      // The answer goes after anything already queued, including events another thread queued
      // while the lock was released.
      incoming_.insert(incoming_.end(), events.begin(), events.end());
    }
  }
  if (incoming_.empty()) {
    if (chatter_) {
      buffer[0] = *chatter_;
      return 1;
    }
    const auto quiet = quiet_read_time_;
    lock.unlock();
    std::this_thread::sleep_for(quiet);
    return std::unexpected(timed_out());
  }

  // Copied by value because pop_front destroys the element.
  const Incoming next = incoming_.front();
  incoming_.pop_front();
  switch (next.kind) {
    case Incoming::Kind::Silence:
      lock.unlock();
      std::this_thread::sleep_for(next.silence);
      return std::unexpected(timed_out());
    case Incoming::Kind::Nothing: return 0;
    case Incoming::Kind::Failure: return std::unexpected(next.error);
    case Incoming::Kind::Byte: break;
  }
  // Like a real port, a read takes every byte already there, up to the buffer's size.
  std::size_t count = 0;
  buffer[count++] = next.byte;
  // Stops at the first non-Byte event and leaves it for the next read. With [A, B, silence, C]
  // queued and a 16-byte buffer, this read returns 2, the next sleeps and times out, and the one
  // after returns C.
  while (count < buffer.size() && !incoming_.empty() && incoming_.front().kind == Incoming::Kind::Byte) {
    buffer[count++] = incoming_.front().byte;
    incoming_.pop_front();
  }
  return count;
}

std::expected<std::size_t, OsError> FakeSerialService::write(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  // Recorded before the outcome is chosen, so failed and timed-out writes still appear in
  // writes().
  writes_.emplace_back(bytes.begin(), bytes.end());
  burst_pending_ = true;
  // Scripted outcomes are used once each; after the script runs out, later_writes_ applies to
  // every call.
  WriteOutcome outcome = later_writes_;
  if (!write_script_.empty()) {
    outcome = write_script_.front();
    write_script_.pop_front();
  }
  switch (outcome.kind) {
    case WriteOutcome::Kind::TimeOut:
      lock.unlock();
      std::this_thread::sleep_for(outcome.delay);
      return std::unexpected(timed_out());
    case WriteOutcome::Kind::Fail: return std::unexpected(outcome.error);
    case WriteOutcome::Kind::Accept: break;
  }
  const std::size_t accepted = std::min(outcome.most, bytes.size());
  wire_.insert(wire_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(accepted));
  return accepted;
}

std::expected<void, SerialError> FakeSerialService::purge() {
  std::lock_guard lock(mutex_);
  // Logged before the failure check, so failed purges appear in events() too.
  events_.emplace_back("purge");
  if (purge_failures_left_ > 0) {
    --purge_failures_left_;
    return std::unexpected(*purge_error_);
  }
  return {};
}

// Takes the lock itself, so callers must not hold mutex_.
void FakeSerialService::record(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

}  // namespace vireline::sim
