#pragma once
// The instrument as seen on its USB serial port, served on a pseudo-terminal by a thread of
// its own: the voice boot loader or the UI receiver answers, as the MIDI commands switch
// them, and either misbehaves on command.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/pseudo_terminal.hpp"
#include "sim/serial_faults.hpp"
#include "sim/ui_receiver.hpp"
#include "sim/voice_bootloader.hpp"

namespace vireline::sim {

// Who answers on the line.
enum class Listener : std::uint8_t { Nobody, VoiceBootloader, UiReceiver };

class SerialInstrument {
 public:
  // Opens the pseudo-terminal and starts serving with nobody listening.
  SerialInstrument();
  ~SerialInstrument();
  SerialInstrument(const SerialInstrument&) = delete;
  SerialInstrument& operator=(const SerialInstrument&) = delete;

  const std::string& device_path() const { return line_.device_path(); }

  // Hands the line to `listener`, which starts afresh; bytes read after this call reach it.
  // The UI receiver announces itself with its ready answer.
  void listen(Listener listener);
  // Switches the line as the instrument does on a MIDI command: StartVoiceBootloader hands
  // it to the voice boot loader, and StartVoice starts the voice firmware, which hands it
  // to the UI receiver. Other messages change nothing.
  void follow_midi(const Bytes& message);

  void arm(Fault fault);
  // Hangs up the line when the byte after the next `count` bytes arrives; that byte and
  // anything after it are lost.
  void drop_line_after(std::uint64_t count);
  // Hangs up the line now, as a pulled cable does; returns once it is down. Bytes on their
  // way in either direction are lost.
  void drop_line();

  // Waits until every byte sent to the line so far and every switch asked for has been
  // taken in and answered. Gives up after a generous minute so that a fault fails a test
  // instead of hanging it.
  void settle();
  // Bytes taken from the line so far.
  std::uint64_t received();
  // Bytes taken from the line after the last fault struck; nothing when none has.
  std::optional<std::uint64_t> received_since_fault();
  // Whether the line has gone down, once everything sent to it has been taken in, so that
  // a host that saw its end fail also sees the hang-up finished.
  bool line_dropped();

  std::vector<std::uint8_t> voice_flash();
  std::vector<std::uint8_t> ui_flash();

 private:
  void serve();
  // Waits for the line or a wake-up; false when stopping.
  bool wait_for_line();
  // Hangs up when drop_line() asks for it; true when it did.
  bool hang_up_if_asked();
  void take_switch(std::vector<Answer>& answers);
  // True when the line must drop.
  bool take_bytes(std::vector<Answer>& answers);
  std::optional<Answer> take_byte(std::uint8_t byte);
  // False when stopped on the way.
  bool send(const std::vector<Answer>& answers);
  bool pause(std::chrono::milliseconds delay);
  bool write_all(const Bytes& bytes);
  void wake();
  void drain_wake();

  PseudoTerminal line_;
  int wake_read_ = -1;
  int wake_write_ = -1;

  std::mutex mutex_;
  std::condition_variable settled_;
  FaultPlan faults_;
  VoiceBootloader bootloader_{faults_};
  UiReceiver ui_{faults_};
  Listener listener_ = Listener::Nobody;
  std::optional<Listener> switch_to_;
  std::optional<std::uint64_t> drop_at_;
  bool drop_now_ = false;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> struck_at_;
  bool busy_ = false;
  bool dropped_ = false;
  bool stopping_ = false;

  std::thread server_;
};

}  // namespace vireline::sim
