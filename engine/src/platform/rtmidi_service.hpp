#pragma once
// The RtMidi service held to one of the MIDI systems RtMidi was built with, named as RtMidi
// names them ("jack", "alsa"). The native service tries them all in RtMidi's order; tests
// that run a JACK server of their own use this one, so that the ports they set up are the
// ones listed even where an ALSA sequencer would serve first.

#include <memory>
#include <string_view>

#include "platform/midi_service.hpp"

namespace tavok_core::platform {

std::unique_ptr<MidiService> rtmidi_service_on(std::string_view api_name);

}  // namespace tavok_core::platform
