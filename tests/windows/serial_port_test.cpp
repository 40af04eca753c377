// The Win32 serial layer on a COM port of the Wine prefix that leads to the simulated
// instrument (vireline-serial-sim-server): the settings the port reads back, the whole
// updates byte for byte, and the faults of the line.

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/native_serial_port.hpp"
#include "platform/win32/win32_serial_port.hpp"
#include "remote_instrument.hpp"
#include "sim/instrument_update_checks.hpp"

namespace vireline::sim {
namespace {

using namespace std::chrono_literals;
using tavok_core::platform::open_native_serial_port;
using windows_testing::RemoteInstrument;
using Kind = tavok_core::DeviceError::Kind;

TEST(Win32SerialPort, ReadsBackTheInstrumentsTimeOutsAndLineSettings) {
  RemoteInstrument instrument;
  auto port = open_native_serial_port(instrument.device_path());
  ASSERT_TRUE(port.has_value()) << debug_text(port.error());
  const HANDLE handle = dynamic_cast<tavok_core::platform::Win32SerialPort&>(**port).handle();

  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(GetCommTimeouts(handle, &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1000U);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0U);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1000U);

  // The fields Wine keeps on a pseudo-terminal, each of which the simulator's line starts with
  // set otherwise, save the eight data bits. It cannot show the others: DTR and RTS read
  // as enabled whatever was set (the line has no modem control), parity reads as none (the
  // terminal drops it), and the binary and parity-check flags, DSR flow and sensitivity,
  // error-character replacement, null stripping, abort-on-error and the error character
  // read back at fixed values.
  DCB state{};
  state.DCBlength = sizeof state;
  ASSERT_TRUE(GetCommState(handle, &state));
  EXPECT_EQ(state.BaudRate, 0U);
  EXPECT_EQ(state.ByteSize, 8);
  EXPECT_EQ(state.StopBits, ONESTOPBIT);
  EXPECT_FALSE(state.fOutxCtsFlow);
  EXPECT_FALSE(state.fOutX);
  EXPECT_FALSE(state.fInX);
  EXPECT_EQ(state.XonChar, 0x11);
  EXPECT_EQ(state.XoffChar, 0x13);
  EXPECT_EQ(state.EofChar, 0x1A);
}

// Whether two handles name the same object. Windows 10 and Wine have the call, but the
// toolchain's kernel32 import library does not, so it is looked up where they keep it.
bool same_object(HANDLE first, HANDLE second) {
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  static const auto compare = reinterpret_cast<Compare>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
  if (compare == nullptr) throw std::runtime_error("the system has no CompareObjectHandles");
  return compare(first, second) != FALSE;
}

// The port is let go with the object that holds it, so that the next update can open it. A
// second handle keeps the port's object alive, so that the first handle's number cannot be
// handed to anything else meanwhile: while that handle is open it names the same object.
TEST(Win32SerialPort, LetsThePortGoWhenClosed) {
  RemoteInstrument instrument;
  auto port = open_native_serial_port(instrument.device_path());
  ASSERT_TRUE(port.has_value()) << debug_text(port.error());
  const HANDLE handle = dynamic_cast<tavok_core::platform::Win32SerialPort&>(**port).handle();
  HANDLE kept = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(same_object(handle, kept));

  port->reset();

  EXPECT_FALSE(same_object(handle, kept)) << "the port's handle is still open";
  CloseHandle(kept);
}

TEST(Win32SerialPort, APortThatIsNotThereIsNoDevice) {
  const auto port = open_native_serial_port("COM99");
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(debug_text(port.error()), R"(Error { kind: NoDevice, description: "File not found." })");
}

INSTANTIATE_TYPED_TEST_SUITE_P(OnAComPort, InstrumentUpdate, RemoteInstrument);
INSTANTIATE_TYPED_TEST_SUITE_P(OnAComPort, InstrumentPort, RemoteInstrument);

class Win32InstrumentFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Win32InstrumentFaults, EndTheProcedureAsTheyShould) { expect_fault_case_outcome<RemoteInstrument>(GetParam()); }

// A line that goes down shows under Wine on the next write only: a read on a hung-up
// pseudo-terminal meets silence there. So the cable is pulled between chunks, where a write
// comes next.
INSTANTIATE_TEST_SUITE_P(
    LineFaults, Win32InstrumentFaults,
    ::testing::Values(
        FaultCase{"RefusedSynchronisation", Procedure::Voice, {Fault::refuse(Phase::Sync)}, {}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"RefusedLastData", Procedure::Voice, {Fault::refuse(Phase::WriteData, 6)}, {}, {}, 1s,
                  Kind::ConnectionError},
        FaultCase{"SilentBootloader", Procedure::Voice, {Fault::silence(Phase::Sync)}, {}, {}, 300ms, Kind::Timeout},
        FaultCase{"SilenceAtUiChunk", Procedure::Ui, {Fault::silence(Phase::UiChunk, 2)}, {}, {}, 300ms, Kind::Timeout},
        FaultCase{"CablePulledBetweenVoiceChunks", Procedure::Voice, {}, {}, 3, 1s, Kind::IoError},
        FaultCase{"CablePulledBetweenUiChunks", Procedure::Ui, {}, {}, 2, 1s, Kind::IoError},
        FaultCase{"NoiseBeforeAVoiceAnswer", Procedure::Voice, {Fault::noisy(Phase::WriteAddress, 3, {0x00, 0x7F, 0xFF})},
                  {}, {}, 1s, {}},
        // The erase is waited for far longer than the port's one-second read time-out.
        FaultCase{"SlowErase", Procedure::Voice, {Fault::slow(Phase::Erase, 1, 3s)}, {}, {}, 500ms, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vireline::sim
