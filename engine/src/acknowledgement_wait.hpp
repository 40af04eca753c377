#pragma once
// The wait for a one-byte answer that both serial protocols share.

#include <chrono>
#include <cstdint>
#include <span>

#include "tavok_core/device_error.hpp"
#include "tavok_core/serial_connection.hpp"

namespace tavok_core {

// Reads single bytes until one of `answers` arrives and returns it. Other bytes are thrown
// away. Timeout when no byte came for `timeout`, or when a thrown-away byte arrives after
// `timeout` since the call began; IoError when a read fails other than by timing out. The
// time-out is checked before each read, so the wait may outlast it by one port time-out.
DeviceResult<std::uint8_t> wait_for_answer(SerialConnection& serial, std::span<const std::uint8_t> answers,
                                           std::chrono::milliseconds timeout);

}  // namespace tavok_core
