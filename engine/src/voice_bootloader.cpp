// The voice processor's update through its system-memory boot loader (the STM32 USART
// protocol): synchronisation, Extended Erase and Write Memory. Every protocol field goes out
// in a write of its own.

#include <algorithm>
#include <array>

#include "acknowledgement_wait.hpp"
#include "firmware_update_log.hpp"
#include "tavok_core/firmware_update.hpp"

namespace tavok_core {
namespace {

constexpr std::uint8_t SYNCHRONISE = 0x7F;
constexpr std::uint8_t ACK = 0x79;
constexpr std::uint8_t NACK = 0x1F;
constexpr std::uint8_t EXTENDED_ERASE = 0x44;
constexpr std::uint8_t WRITE_MEMORY = 0x31;
constexpr std::uint32_t FLASH_BASE = 0x08000000;
constexpr unsigned SECTOR_SHIFT = 17;  // 128 KiB sectors
constexpr std::size_t LARGEST_CHUNK = 256;
// Erasing takes the boot loader far longer than any other answer.
constexpr auto ERASE_TIMEOUT = std::chrono::seconds(20);

std::array<std::uint8_t, 2> big_endian(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::array<std::uint8_t, 4> big_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint8_t xor_of(std::span<const std::uint8_t> bytes, std::uint8_t start = 0) {
  std::uint8_t sum = start;
  for (std::uint8_t byte : bytes) sum ^= byte;
  return sum;
}

DeviceResult<void> write_byte(SerialConnection& serial, std::uint8_t byte, std::chrono::milliseconds timeout) {
  return write_with_timeout(serial, std::span(&byte, 1), timeout);
}

// Extended Erase of sectors 0 to sectors - 1; the boot loader answers once they are erased.
DeviceResult<void> erase(SerialConnection& serial, std::uint16_t sectors, std::chrono::milliseconds timeout) {
  if (auto sent = send_bootloader_command(serial, EXTENDED_ERASE, timeout); !sent) return sent;
  const auto count = big_endian(static_cast<std::uint16_t>(sectors - 1));
  if (auto written = write_with_timeout(serial, count, timeout); !written) return written;
  std::uint8_t checksum = xor_of(count);
  for (std::uint16_t sector = 0; sector < sectors; ++sector) {
    const auto number = big_endian(sector);
    if (auto written = write_with_timeout(serial, number, timeout); !written) return written;
    checksum = xor_of(number, checksum);
  }
  firmware_update_log().debug("Sending checksum");
  if (auto written = write_byte(serial, checksum, timeout); !written) return written;
  firmware_update_log().debug("Waiting for voice");
  return wait_for_bootloader_ack(serial, ERASE_TIMEOUT);
}

// Write Memory of one chunk of 1 to 256 bytes at `address`.
DeviceResult<void> write_chunk(SerialConnection& serial, std::uint32_t address, std::span<const std::uint8_t> chunk,
                               std::chrono::milliseconds timeout) {
  if (auto sent = send_bootloader_command(serial, WRITE_MEMORY, timeout); !sent) return sent;
  const auto address_bytes = big_endian(address);
  if (auto written = write_with_timeout(serial, address_bytes, timeout); !written) return written;
  if (auto written = write_byte(serial, xor_of(address_bytes), timeout); !written) return written;
  if (auto acknowledged = wait_for_bootloader_ack(serial, timeout); !acknowledged) return acknowledged;
  const auto length = static_cast<std::uint8_t>(chunk.size() - 1);
  if (auto written = write_byte(serial, length, timeout); !written) return written;
  if (auto written = write_with_timeout(serial, chunk, timeout); !written) return written;
  if (auto written = write_byte(serial, xor_of(chunk, length), timeout); !written) return written;
  return wait_for_bootloader_ack(serial, timeout);
}

DeviceResult<void> send_midi(MidiConnection& midi, MidiCommand command) {
  if (!send_command(midi, command)) return std::unexpected(DeviceError::connection_error());
  return {};
}

}  // namespace

DeviceResult<void> update_voice(std::span<const std::uint8_t> image, MidiConnection& midi, SerialConnection& serial,
                                ProgressReporter& reporter, std::chrono::milliseconds timeout) {
  // An empty image would need an erase count of FFFF, which the boot loader takes as "erase
  // the whole flash", with nothing to write back afterwards.
  if (image.empty()) return std::unexpected(DeviceError::connection_error());

  firmware_update_log().info("Connecting to voice");
  reporter.set_status("Connecting...");
  reporter.set_progress(0);
  reporter.set_indeterminate(true);

  firmware_update_log().debug("Starting bootloader");
  if (auto sent = send_midi(midi, MidiCommand::StartVoiceBootloader); !sent) return sent;
  SerialConnection::clear(serial);

  firmware_update_log().debug("Connecting to bootloader");
  if (auto written = write_byte(serial, SYNCHRONISE, timeout); !written) return written;
  if (auto acknowledged = wait_for_bootloader_ack(serial, timeout); !acknowledged) return acknowledged;

  const auto sectors = static_cast<std::uint16_t>((image.size() + (std::size_t{1} << SECTOR_SHIFT) - 1) >> SECTOR_SHIFT);
  firmware_update_log().info("Erasing voice: {} pages", sectors);
  reporter.set_status("Erasing...");
  if (auto erased = erase(serial, sectors, timeout); !erased) return erased;

  firmware_update_log().info("Programming voice");
  reporter.set_status("Programming...");
  reporter.set_indeterminate(false);
  // The number of chunks minus one, so that the reports run from 0 to exactly 1. With a
  // single chunk it is 0, and that chunk counts as all of the work.
  const auto divisor = static_cast<float>((image.size() >> 8) - (image.size() % LARGEST_CHUNK == 0 ? 1 : 0));
  std::uint32_t address = FLASH_BASE;
  std::uint64_t index = 0;
  for (std::size_t offset = 0; offset < image.size(); offset += LARGEST_CHUNK, ++index) {
    const auto chunk = image.subspan(offset, std::min(LARGEST_CHUNK, image.size() - offset));
    if (auto written = write_chunk(serial, address, chunk, timeout); !written) return written;
    reporter.set_progress(divisor == 0 ? 1.0f : static_cast<float>(index) / divisor);
    address += static_cast<std::uint32_t>(chunk.size());
  }

  firmware_update_log().debug("Starting voice");
  return send_midi(midi, MidiCommand::StartVoice);
}

DeviceResult<void> send_bootloader_command(SerialConnection& serial, std::uint8_t command,
                                           std::chrono::milliseconds timeout) {
  const std::array<std::uint8_t, 2> bytes{command, static_cast<std::uint8_t>(command ^ 0xFF)};
  if (auto written = write_with_timeout(serial, bytes, timeout); !written) return written;
  return wait_for_bootloader_ack(serial, timeout);
}

DeviceResult<void> wait_for_bootloader_ack(SerialConnection& serial, std::chrono::milliseconds timeout) {
  constexpr std::array<std::uint8_t, 2> answers{ACK, NACK};
  const auto answer = wait_for_answer(serial, answers, timeout);
  if (!answer) return std::unexpected(answer.error());
  if (*answer == NACK) return std::unexpected(DeviceError::connection_error());
  return {};
}

}  // namespace tavok_core
