#pragma once
// Misbehaviour on command: which of the instrument's answers goes wrong, and how.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vireline::sim {

using Bytes = std::vector<std::uint8_t>;

// The points at which the instrument answers on the serial line.
enum class Phase : std::uint8_t {
  // The voice boot loader's acknowledgements: of 0x7F, of the erase command, of the erase
  // list's checksum (once the sectors are erased), of the write command, of the address,
  // of the data.
  Sync,
  EraseCommand,
  Erase,
  WriteCommand,
  WriteAddress,
  WriteData,
  // The UI receiver's "1": ready, after a segment header, after a chunk.
  UiReady,
  UiHeader,
  UiChunk,
};

struct Fault {
  enum class Kind : std::uint8_t {
    Refuse,  // a refusal instead of the acknowledgement, and nothing done
    Silence, // no answer, and none ever after
    Noise,   // `noise` sent before the answer
    Delay,   // the answer sent `delay` late
  };

  Kind kind = Kind::Refuse;
  Phase phase = Phase::Sync;
  // Which answer of the phase, counted from 1 over the instrument's life.
  std::uint64_t nth = 1;
  Bytes noise;
  std::chrono::milliseconds delay{};

  // Throws std::invalid_argument for a phase of the UI receiver, which has no refusal.
  static Fault refuse(Phase phase, std::uint64_t nth = 1);
  static Fault silence(Phase phase, std::uint64_t nth = 1);
  static Fault noisy(Phase phase, std::uint64_t nth, Bytes noise);
  static Fault slow(Phase phase, std::uint64_t nth, std::chrono::milliseconds delay);
};

// What goes out on the line for one answer.
struct Answer {
  std::chrono::milliseconds delay{};
  Bytes bytes;
};

// How one answer comes out once the faults have had their say.
struct Verdict {
  bool refuse = false;
  bool silent = false;
  Bytes noise;
  std::chrono::milliseconds delay{};

  // `byte` after the noise and the delay; nothing when silent.
  std::optional<Answer> with(std::uint8_t byte) const;
};

// The armed faults and a count of answers per phase. Not thread-safe; its owner locks.
class FaultPlan {
 public:
  void arm(Fault fault);
  // Counts one answer of `phase` and says what becomes of it.
  Verdict answer(Phase phase);
  // True once a silence fault has struck.
  bool deaf() const { return deaf_; }
  // How many answers faults have struck so far.
  std::uint64_t strikes() const { return strikes_; }

 private:
  std::vector<Fault> faults_;
  std::map<Phase, std::uint64_t> answers_;
  bool deaf_ = false;
  std::uint64_t strikes_ = 0;
};

}  // namespace vireline::sim
