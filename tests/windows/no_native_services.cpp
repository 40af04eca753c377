// The Windows test programs are built without RtMidi and libserialport, so they have no
// native MIDI service and no native port listing: every test puts its own in place, and a
// test that reaches for a native one fails at that point.

#include <stdexcept>

#include "platform/midi_service.hpp"
#include "platform/serial_service.hpp"

namespace tavok_core::platform {

template <>
MidiService& native_service<MidiService>() {
  throw std::logic_error("the Windows test programs have no native MIDI service; put a MidiService in place");
}

template <>
SerialService& native_service<SerialService>() {
  throw std::logic_error("the Windows test programs have no native serial port listing; put a SerialService in place");
}

}  // namespace tavok_core::platform
