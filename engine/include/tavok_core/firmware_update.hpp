#pragma once
// The two serial update procedures: the voice processor's flash through its boot loader,
// and the UI processor's flash as an upload of segments.

#include <chrono>
#include <cstdint>
#include <span>

#include "tavok_core/device_error.hpp"
#include "tavok_core/midi_connection.hpp"
#include "tavok_core/progress_reporter.hpp"
#include "tavok_core/serial_connection.hpp"

namespace tavok_core {

// Writes `image` into the voice processor's flash from its start: sends StartVoiceBootloader,
// synchronises with the boot loader, erases the 128 KiB sectors the image needs, writes it in
// chunks of up to 256 bytes and sends StartVoice. `timeout` is the deadline of every write and
// of every acknowledgement except the erase's, which is awaited for 20 seconds. Stops at the
// first failure, sending nothing more. An empty image is refused before anything is sent.
DeviceResult<void> update_voice(std::span<const std::uint8_t> image, MidiConnection& midi, SerialConnection& serial,
                                ProgressReporter& reporter, std::chrono::milliseconds timeout);

// Writes `command` and its complement, then waits for the boot loader's acknowledgement.
DeviceResult<void> send_bootloader_command(SerialConnection& serial, std::uint8_t command,
                                           std::chrono::milliseconds timeout);

// Waits for the boot loader's acknowledgement (0x79); its refusal (0x1F) is ConnectionError.
DeviceResult<void> wait_for_bootloader_ack(SerialConnection& serial, std::chrono::milliseconds timeout);

// One piece of the UI processor's flash: where it goes and its bytes (borrowed).
struct FirmwareSegment {
  std::uint32_t address = 0;
  std::span<const std::uint8_t> data;
};

// Uploads `segments` in order to the UI processor. `timeout` is the deadline of every write
// and of every acknowledgement except a segment header's, which is awaited for 20 seconds.
// Stops at the first failure, sending nothing more.
DeviceResult<void> update_ui(std::span<const FirmwareSegment> segments, SerialConnection& serial,
                             ProgressReporter& reporter, std::chrono::milliseconds timeout);

// Waits for the UI processor's only answer, the byte "1".
DeviceResult<void> wait_for_ui_ack(SerialConnection& serial, std::chrono::milliseconds timeout);

}  // namespace tavok_core
