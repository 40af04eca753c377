#pragma once
// What the tests of the serial update procedures share: the instrument's MIDI and serial
// ports faked, both connections open, and a reporter that keeps every report.

#include <chrono>
#include <optional>
#include <stdexcept>

#include "device_result_printing.hpp"
#include "platform/midi_service.hpp"
#include "platform/serial_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/fake_serial_service.hpp"
#include "sim/recording_reporter.hpp"
#include "tavok_core/midi_connection.hpp"
#include "tavok_core/serial_connection.hpp"

namespace tavok_core::testing {

template <typename T>
T opened(DeviceResult<T> result) {
  if (!result) throw std::runtime_error("could not connect: " + debug_text(result.error()));
  return std::move(*result);
}

// Bytes that differ from chunk to chunk, so that a chunk sent twice or out of order shows.
inline vireline::sim::Bytes image_of_size(std::size_t size) {
  vireline::sim::Bytes image(size);
  std::uint32_t state = 0x2545F491;
  for (auto& byte : image) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

inline const OsError broken_line{5, IoErrorKind::Other, "Input/output error"};

inline constexpr std::chrono::milliseconds step_timeout = std::chrono::seconds(10);

// Both connections to a faked instrument, open; the fakes are in place while it lives.
struct FakeInstrument {

  // The peer answers every burst of writes with `byte`.
  void answer_every_burst_with(std::uint8_t byte) {
    serial_service.answer_writes([byte](std::size_t) { return std::vector{vireline::sim::Incoming::of(byte)}; });
  }

  // The peer answers every burst with `byte`, except burst `faulty`, which meets `fault`.
  void answer_with_fault(std::uint8_t byte, std::size_t faulty, std::vector<vireline::sim::Incoming> fault) {
    serial_service.answer_writes([=](std::size_t burst) {
      return burst == faulty ? fault : std::vector{vireline::sim::Incoming::of(byte)};
    });
  }

  vireline::sim::FakeMidiService midi_service{vireline::sim::FakeMidiService::instrument_ports(),
                                              vireline::sim::FakeMidiService::instrument_ports()};
  vireline::sim::FakeSerialService serial_service;
  platform::ScopedService<platform::MidiService> midi_scope{midi_service};
  platform::ScopedService<platform::SerialService> serial_scope{serial_service};
  MidiConnection midi = opened(MidiConnection::connect([](std::uint64_t, std::span<const std::uint8_t>) {}));
  SerialConnection serial = opened(SerialConnection::connect());
  vireline::sim::RecordingReporter reporter;
};

}  // namespace tavok_core::testing
