/*
 * A thread of its own serves the pseudo-terminal's controller end. It waits for the line or the
 * wake-up pipe, takes any switch of listener, and feeds each byte it reads to the current listener
 * under the mutex. It then writes the answers, with their delays, outside the lock. Public calls
 * change the shared state under the mutex and write to the pipe so that the server looks again.
 * Queries first settle, waiting on settled_ until the server is idle, no switch is pending and the
 * line is empty, or until the line is down. A fault strike shows as a change in the plan's strike
 * count across a byte or restart, and is recorded as the received count at that moment.
 */
#include "sim/serial_instrument.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <stdexcept>
#include <system_error>

#include "sim/midi_commands.hpp"

namespace vireline::sim {

namespace {

using namespace std::chrono_literals;

// Readable or writable by the line, or woken by the wake-up pipe.
enum class Ready : std::uint8_t { Line, Wake };

// Returns Wake when the pipe has input or the timeout runs out, so callers look at the shared
// state again; a line of -1 polls the pipe alone.
Ready wait_for(int line, short events, int wake, int timeout_ms = -1) {
  std::array<pollfd, 2> fds{pollfd{wake, POLLIN, 0}, pollfd{line, events, 0}};
  while (true) {
    const int count = ::poll(fds.data(), line >= 0 ? 2 : 1, timeout_ms);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw std::system_error(errno, std::generic_category(), "poll");
    // The pipe is looked at first, so a wake-up wins over a line that is ready at the same time.
    if (count == 0 || fds[0].revents != 0) return Ready::Wake;
    return Ready::Line;
  }
}

}  // namespace

SerialInstrument::SerialInstrument() {
  int fds[2];
  // Non-blocking so that drain_wake can read until empty and wake never blocks on a full pipe.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  server_ = std::thread([this] { serve(); });
}

SerialInstrument::~SerialInstrument() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // stopping_ is set before the wake-up, so the server's check after it sees the stop.
  wake();
  server_.join();
  ::close(wake_read_);
  ::close(wake_write_);
}

void SerialInstrument::listen(Listener listener) {
  {
    std::lock_guard lock(mutex_);
    switch_to_ = listener;
  }
  wake();
}

void SerialInstrument::follow_midi(const Bytes& message) {
  if (is_command(message, tavok_core::MidiCommand::StartVoiceBootloader)) listen(Listener::VoiceBootloader);
  if (is_command(message, tavok_core::MidiCommand::StartVoice)) listen(Listener::UiReceiver);
}

void SerialInstrument::arm(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.arm(std::move(fault));
}

void SerialInstrument::drop_line_after(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  // For example, with 10 received and a count of 3, bytes 11 to 13 are taken, and the next byte
  // finds received_ at 13 and drops the line.
  drop_at_ = received_ + count;
}

void SerialInstrument::drop_line() {
  std::unique_lock lock(mutex_);
  drop_now_ = true;
  lock.unlock();
  wake();
  lock.lock();
  // Waits for hang_up_if_asked to set dropped_, or for a drop that was already done.
  if (!settled_.wait_for(lock, 60s, [this] { return dropped_; })) {
    throw std::runtime_error("the simulated instrument never dropped its line");
  }
}

void SerialInstrument::settle() {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The line is looked at outside the server thread, so a wake-up may be missed: the
  // bounded waits look again.
  while (!dropped_ && (busy_ || switch_to_ || line_.pending())) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the simulated instrument never settled");
    settled_.wait_for(lock, 10ms);
  }
}

std::uint64_t SerialInstrument::received() {
  settle();
  std::lock_guard lock(mutex_);
  return received_;
}

std::optional<std::uint64_t> SerialInstrument::received_since_fault() {
  settle();
  std::lock_guard lock(mutex_);
  if (!struck_at_) return std::nullopt;
  // For example, a fault struck at byte 40 with 55 received gives 15.
  return received_ - *struck_at_;
}

bool SerialInstrument::line_dropped() {
  settle();
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::vector<std::uint8_t> SerialInstrument::voice_flash() {
  settle();
  std::lock_guard lock(mutex_);
  return bootloader_.flash();
}

std::vector<std::uint8_t> SerialInstrument::ui_flash() {
  settle();
  std::lock_guard lock(mutex_);
  return ui_.flash();
}

void SerialInstrument::serve() {
  std::vector<Answer> answers;
  // A switch is taken before the bytes are read, so bytes that arrive after listen() reach the new
  // listener, and its ready answer goes out first.
  while (wait_for_line()) {
    if (hang_up_if_asked()) continue;
    answers.clear();
    {
      std::lock_guard lock(mutex_);
      busy_ = true;
      take_switch(answers);
    }
    const bool drop = take_bytes(answers);
    // Sent outside the mutex, since pauses can be long and would hold up every public call.
    const bool going_on = send(answers);
    {
      std::lock_guard lock(mutex_);
      // The hang-up comes after the answers to the bytes before the drop point have gone out.
      if (drop) {
        line_.hang_up();
        dropped_ = true;
      }
      busy_ = false;
    }
    settled_.notify_all();
    // send is false only when stopping.
    if (!going_on) return;
  }
}

bool SerialInstrument::wait_for_line() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (switch_to_) return true;
  }
  // Once dropped, only the wake-up pipe is polled.
  if (wait_for(dropped_ ? -1 : line_.controller(), POLLIN, wake_read_) == Ready::Wake) drain_wake();
  std::lock_guard lock(mutex_);
  return !stopping_;
}

bool SerialInstrument::hang_up_if_asked() {
  {
    std::lock_guard lock(mutex_);
    if (!drop_now_ || dropped_) return false;
    line_.hang_up();
    dropped_ = true;
  }
  settled_.notify_all();
  return true;
}

void SerialInstrument::take_switch(std::vector<Answer>& answers) {
  if (!switch_to_) return;
  listener_ = *switch_to_;
  switch_to_.reset();
  if (listener_ == Listener::VoiceBootloader) bootloader_.restart();
  if (listener_ == Listener::UiReceiver) {
    const auto strikes = faults_.strikes();
    if (auto answer = ui_.restart()) answers.push_back(std::move(*answer));
    // A restart can strike a fault too; it is counted at the bytes received so far.
    if (faults_.strikes() != strikes) struck_at_ = received_;
  }
}

bool SerialInstrument::take_bytes(std::vector<Answer>& answers) {
  if (dropped_) return false;
  std::array<std::uint8_t, 4096> buffer{};
  const ssize_t count = ::read(line_.controller(), buffer.data(), buffer.size());
  // Nothing read, or a read error, means no drop.
  if (count <= 0) return false;
  std::lock_guard lock(mutex_);
  for (const auto byte : std::span(buffer.data(), static_cast<std::size_t>(count))) {
    // The byte past the drop point goes down with the line, and so does anything after it.
    if (drop_at_ && received_ >= *drop_at_) return true;
    ++received_;
    const auto strikes = faults_.strikes();
    auto answer = take_byte(byte);
    if (faults_.strikes() != strikes) struck_at_ = received_;
    // A deaf fault swallows the answer, but the byte still counts as received.
    if (answer && !faults_.deaf()) answers.push_back(std::move(*answer));
  }
  return false;
}

std::optional<Answer> SerialInstrument::take_byte(std::uint8_t byte) {
  switch (listener_) {
    case Listener::Nobody:
      return std::nullopt;
    case Listener::VoiceBootloader:
      return bootloader_.take(byte);
    case Listener::UiReceiver:
      return ui_.take(byte);
  }
  return std::nullopt;
}

bool SerialInstrument::send(const std::vector<Answer>& answers) {
  for (const auto& answer : answers) {
    if (!pause(answer.delay) || !write_all(answer.bytes)) return false;
  }
  return true;
}

bool SerialInstrument::pause(std::chrono::milliseconds delay) {
  if (delay <= 0ms) return true;
  const auto until = std::chrono::steady_clock::now() + delay;
  while (true) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of polling with a zero timeout again and
    // again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return true;
    if (wait_for(-1, 0, wake_read_, static_cast<int>(left.count())) == Ready::Wake) drain_wake();
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
  }
}

bool SerialInstrument::write_all(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(line_.controller(), bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
      continue;
    }
    // Any other write error gives up on these bytes but reports going on, so only stopping ends
    // serving.
    if (count < 0 && errno != EAGAIN && errno != EINTR) return true;
    // A wake-up that is not a stop just tries the write again.
    if (wait_for(line_.controller(), POLLOUT, wake_read_) == Ready::Wake) {
      drain_wake();
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
    }
  }
  return true;
}

void SerialInstrument::drain_wake() {
  std::array<char, 64> bytes{};
  // Reads until the pipe is empty, so many wake-ups count as one.
  while (::read(wake_read_, bytes.data(), bytes.size()) > 0) {
  }
}

void SerialInstrument::wake() {
  const char byte = 1;
  // The result is ignored: if the pipe is full, a wake-up is already waiting.
  [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
}

}  // namespace vireline::sim
