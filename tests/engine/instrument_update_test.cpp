// The update procedures against the simulated instrument on a real pseudo-terminal, through
// the engine's own port layer: whole images byte for byte, and every fault the line can show.

#include <gtest/gtest.h>

#include "sim/instrument_update_checks.hpp"
#include "sim/serial_instrument.hpp"

namespace vireline::sim {
namespace {

using namespace std::chrono_literals;
using Kind = tavok_core::DeviceError::Kind;

// Instantiates the typed suites InstrumentUpdate and InstrumentPort with SerialInstrument as their
// one type, so every test in them runs against the simulated instrument over a pseudo-terminal.
INSTANTIATE_TYPED_TEST_SUITE_P(OnAPseudoTerminal, InstrumentUpdate, SerialInstrument);
INSTANTIATE_TYPED_TEST_SUITE_P(OnAPseudoTerminal, InstrumentPort, SerialInstrument);

// Each FaultCase holds, in order: a name, the procedure, the faults the instrument injects, a byte
// count after which the line drops, a chunk number at which the cable is pulled, the time-out for
// answers, and the expected error kind. An empty last field expects the procedure to succeed.
class InstrumentFaults : public ::testing::TestWithParam<FaultCase> {};

// Every case goes through the shared outcome check with SerialInstrument playing the instrument.
TEST_P(InstrumentFaults, EndTheProcedureAsTheyShould) { expect_fault_case_outcome<SerialInstrument>(GetParam()); }

// None of these bytes is the boot loader's acknowledgement 0x79, its refusal 0x1F or the UI's '1'.
// The noisy cases expect success, so the procedures must throw such bytes away before each answer.
const Bytes NOISE{0x00, 0x7F, 0xFF, 0x30};

// Each test is named after its case's name, so those names must stay unique and usable as
// identifiers. In DroppedDuringVoiceData, 1 + 9 + 265 + 7 + 100 = 382 bytes: sync, erase and the
// first chunk, then the second chunk's 2 + 5 bytes, then 100 bytes into its data.
INSTANTIATE_TEST_SUITE_P(
    AllFaults, InstrumentFaults,
    ::testing::Values(
        FaultCase{"RefusedSynchronisation", Procedure::Voice, {Fault::refuse(Phase::Sync)}, {}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"RefusedEraseCommand", Procedure::Voice, {Fault::refuse(Phase::EraseCommand)}, {}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"RefusedErase", Procedure::Voice, {Fault::refuse(Phase::Erase)}, {}, {}, 1s, Kind::ConnectionError},
        FaultCase{"RefusedThirdWriteCommand", Procedure::Voice, {Fault::refuse(Phase::WriteCommand, 3)}, {}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"RefusedSecondAddress", Procedure::Voice, {Fault::refuse(Phase::WriteAddress, 2)}, {}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"RefusedLastData", Procedure::Voice, {Fault::refuse(Phase::WriteData, 6)}, {}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"SilentBootloader", Procedure::Voice, {Fault::silence(Phase::Sync)}, {}, {}, 300ms, Kind::Timeout},
        FaultCase{"SilenceAtAnAddress", Procedure::Voice, {Fault::silence(Phase::WriteAddress, 4)}, {}, {}, 300ms,
                  Kind::Timeout},
        FaultCase{"SilenceAtUiChunk", Procedure::Ui, {Fault::silence(Phase::UiChunk, 2)}, {}, {}, 300ms, Kind::Timeout},
        FaultCase{"SilentUiReceiver", Procedure::Ui, {Fault::silence(Phase::UiReady)}, {}, {}, 300ms, Kind::Timeout},
        // Inside the data of the second chunk: sync 1, erase 2 + 2 + 4 + 1, one chunk 2 + 5 + 258.
        FaultCase{"DroppedDuringVoiceData", Procedure::Voice, {}, 1 + 9 + 265 + 7 + 100, {}, 1s, Kind::IoError},
        // Inside the second chunk: count 4, header 8, one chunk 256.
        FaultCase{"DroppedDuringUiData", Procedure::Ui, {}, 4 + 8 + 256 + 100, {}, 1s, Kind::IoError},
        FaultCase{"CablePulledBetweenVoiceChunks", Procedure::Voice, {}, {}, 3, 1s, Kind::IoError},
        FaultCase{"CablePulledBetweenUiChunks", Procedure::Ui, {}, {}, 2, 1s, Kind::IoError},
        FaultCase{"NoiseBeforeEveryKindOfVoiceAnswer",
                  Procedure::Voice,
                  {Fault::noisy(Phase::Sync, 1, NOISE), Fault::noisy(Phase::EraseCommand, 1, NOISE),
                   Fault::noisy(Phase::Erase, 1, NOISE), Fault::noisy(Phase::WriteCommand, 2, NOISE),
                   Fault::noisy(Phase::WriteAddress, 3, NOISE), Fault::noisy(Phase::WriteData, 4, NOISE)},
                  {},
                  {},
                  1s,
                  {}},
        FaultCase{"NoiseBeforeEveryKindOfUiAnswer",
                  Procedure::Ui,
                  {Fault::noisy(Phase::UiReady, 1, NOISE), Fault::noisy(Phase::UiHeader, 1, NOISE),
                   Fault::noisy(Phase::UiChunk, 3, NOISE)},
                  {},
                  {},
                  1s,
                  {}},
        // The erase is waited for far longer than any other answer.
        FaultCase{"SlowErase", Procedure::Voice, {Fault::slow(Phase::Erase, 1, 3s)}, {}, {}, 500ms, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vireline::sim
