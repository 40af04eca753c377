/*
 * Builds faults and applies them. FaultPlan counts each phase's answers and folds every fault
 * armed for that answer into one Verdict. The Verdict then turns the instrument's answer byte into
 * what goes out.
 */
#include "sim/serial_faults.hpp"

#include <stdexcept>

namespace vireline::sim {

Fault Fault::refuse(Phase phase, std::uint64_t nth) {
  // Relies on the UI phases coming last in Phase, so UiReady and every phase after it is refused.
  if (phase >= Phase::UiReady) throw std::invalid_argument("the UI receiver cannot refuse");
  return Fault{Kind::Refuse, phase, nth, {}, {}};
}

Fault Fault::silence(Phase phase, std::uint64_t nth) { return Fault{Kind::Silence, phase, nth, {}, {}}; }

Fault Fault::noisy(Phase phase, std::uint64_t nth, Bytes noise) {
  return Fault{Kind::Noise, phase, nth, std::move(noise), {}};
}

Fault Fault::slow(Phase phase, std::uint64_t nth, std::chrono::milliseconds delay) {
  return Fault{Kind::Delay, phase, nth, {}, delay};
}

std::optional<Answer> Verdict::with(std::uint8_t byte) const {
  if (silent) return std::nullopt;
  Answer answer{delay, noise};
  answer.bytes.push_back(byte);
  return answer;
}

void FaultPlan::arm(Fault fault) { faults_.push_back(std::move(fault)); }

Verdict FaultPlan::answer(Phase phase) {
  // Counting comes first, so a phase's first answer is number 1, matching Fault::nth.
  const std::uint64_t count = ++answers_[phase];
  Verdict verdict;
  // A silence that struck earlier keeps every later answer silent, whatever its phase.
  verdict.silent = deaf_;
  // Each matching fault applies: noise concatenates in arming order, delays add up, and each fault
  // counts as a strike.
  for (const auto& fault : faults_) {
    if (fault.phase != phase || fault.nth != count) continue;
    ++strikes_;
    switch (fault.kind) {
      case Fault::Kind::Refuse:
        verdict.refuse = true;
        break;
      case Fault::Kind::Silence:
        verdict.silent = deaf_ = true;
        break;
      case Fault::Kind::Noise:
        verdict.noise.insert(verdict.noise.end(), fault.noise.begin(), fault.noise.end());
        break;
      case Fault::Kind::Delay:
        verdict.delay += fault.delay;
        break;
    }
  }
  return verdict;
}

}  // namespace vireline::sim
