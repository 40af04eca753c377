// The Windows build's RtMidi runs on the multimedia API alone, where an open port carries
// messages as soon as the open returns.

#include "platform/midi_connection_in_force.hpp"

namespace tavok_core::platform {

std::optional<std::string> wait_until_in_force(const NewConnection&) { return std::nullopt; }

}  // namespace tavok_core::platform
