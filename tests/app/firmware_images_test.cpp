// The five embedded images against what the updater and the instrument rely on: their sizes,
// the UF2 blocks of the USB image, the voice images' vector tables, the UI image's
// second-stage boot block and the UI data's System Exclusive messages. Every check holds for
// the release images as well as for the stand-ins.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon_app/firmware_images.hpp"

namespace {

using Bytes = std::span<const std::uint8_t>;
using quillon_app::UI_DATA;
using quillon_app::UI_FIRMWARE;
using quillon_app::USB_FIRMWARE_UF2;
using quillon_app::VOICE_FIRMWARE;
using quillon_app::VOICE_UPDATE_FIRMWARE;

// Reads the four bytes at `offset` as one word, lowest byte first: the bytes 55 46 32 0A give
// 0x0A324655.
std::uint32_t little_endian_32(Bytes bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8U |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16U |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24U;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, which the
// byte-for-byte test rejects before it compares anything.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Pairs each embedded image with the file it is built from under FIRMWARE_DIR and the size it must
// have, so the size and content tests walk the same table.
struct ImageFile {
  std::string_view file_name;
  Bytes image;
  std::size_t release_size;
};

constexpr ImageFile IMAGE_FILES[] = {
    {"usb_firmware.uf2", USB_FIRMWARE_UF2, 110'592},
    {"voice_update_firmware.bin", VOICE_UPDATE_FIRMWARE, 41'952},
    {"ui_firmware.bin", UI_FIRMWARE, 863'840},
    {"ui_data.syx", UI_DATA, 981'907},
    {"voice_firmware.bin", VOICE_FIRMWARE, 723'013},
};

TEST(FirmwareImages, HaveTheReleaseSizes) {
  for (const auto& [file_name, image, release_size] : IMAGE_FILES) {
    EXPECT_EQ(image.size(), release_size) << file_name;
  }
}

TEST(FirmwareImages, EmbedTheirFilesByteForByte) {
  for (const auto& [file_name, image, release_size] : IMAGE_FILES) {
    const auto contents = file_bytes(std::string(FIRMWARE_DIR "/").append(file_name));
    ASSERT_FALSE(contents.empty()) << file_name;
    EXPECT_TRUE(std::ranges::equal(image, contents)) << file_name;
  }
}

// 216 blocks of 512 bytes make 110,592 bytes, the release size listed in the table above.
TEST(UsbFirmwareUf2, IsRp2040BlocksCoveringTheFlashFromItsStart) {
  constexpr std::size_t BLOCK_SIZE = 512;
  constexpr std::uint32_t BLOCK_COUNT = 216;
  constexpr std::uint32_t PAYLOAD_SIZE = 256;
  constexpr std::uint32_t FLASH_BASE = 0x10000000;
  ASSERT_EQ(USB_FIRMWARE_UF2.size(), BLOCK_COUNT * BLOCK_SIZE);

  std::uint32_t last_payload_byte = 0;
  // Once any check has failed, the loop stops at the next block, so one wrong layout reports once
  // instead of once per block.
  for (std::uint32_t number = 0; number < BLOCK_COUNT && !HasFailure(); ++number) {
    const Bytes block = USB_FIRMWARE_UF2.subspan(number * BLOCK_SIZE, BLOCK_SIZE);
    const struct {
      std::string_view field;
      std::size_t offset;
      std::uint32_t expected;
    } fields[] = {
        {"first start magic", 0, 0x0A324655},
        {"second start magic", 4, 0x9E5D5157},
        {"flags: family ID present", 8, 0x2000},
        {"target address", 12, FLASH_BASE + number * PAYLOAD_SIZE},
        {"payload size", 16, PAYLOAD_SIZE},
        {"block number", 20, number},
        {"number of blocks", 24, BLOCK_COUNT},
        {"family ID: RP2040", 28, 0xE48BFF56},
        {"end magic", 508, 0x0AB16F30},
    };
    for (const auto& [field, offset, expected] : fields) {
      EXPECT_EQ(little_endian_32(block, offset), expected) << "block " << number << ", " << field;
    }
    // Only the last block's value survives the loop.
    last_payload_byte = little_endian_32(block, 12) + little_endian_32(block, 16) - 1;
  }
  // Block 215 targets 0x10000000 + 215 × 256 = 0x1000D700, and its 256 bytes end at 0x1000D7FF, so
  // the blocks cover the flash without a gap from its start.
  EXPECT_EQ(last_payload_byte, 0x1000D7FFU);
}

// A Cortex-M image begins with the initial stack pointer and then the reset handler's address,
// whose lowest bit is set for Thumb code.
TEST(VoiceImages, StartWithTheirVectorTables) {
  const struct {
    std::string_view name;
    Bytes image;
    std::uint32_t initial_stack_pointer;
    std::uint32_t reset_address;
  } images[] = {
      {"VOICE_UPDATE_FIRMWARE", VOICE_UPDATE_FIRMWARE, 0x20020000, 0x080002CD},
      {"VOICE_FIRMWARE", VOICE_FIRMWARE, 0x20020000, 0x0806A2C5},
  };
  for (const auto& [name, image, initial_stack_pointer, reset_address] : images) {
    EXPECT_EQ(little_endian_32(image, 0), initial_stack_pointer) << name;
    EXPECT_EQ(little_endian_32(image, 4), reset_address) << name;
  }
}

// The RP2040 boot ROM's checksum of the second stage: polynomial 0x04C11DB7, initial value
// all ones, no reflection, no final XOR.
std::uint32_t second_stage_checksum(Bytes bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t byte : bytes) {
    // Without reflection, each byte enters the top eight bits. Each of the eight shifts then XORs
    // in the polynomial whenever the bit shifted out was set.
    crc ^= static_cast<std::uint32_t>(byte) << 24U;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000U) != 0 ? (crc << 1U) ^ 0x04C11DB7U : crc << 1U;
    }
  }
  return crc;
}

TEST(UiFirmware, StartsWithAChecksummedSecondStageBlock) {
  constexpr std::string_view CHECK_INPUT = "123456789";
  const std::vector<std::uint8_t> check_input(CHECK_INPUT.begin(), CHECK_INPUT.end());
  // Checks the routine against the standard input "123456789" first, so a fault in the checksum
  // code fails here rather than blaming the image.
  ASSERT_EQ(second_stage_checksum(check_input), 0x0376E6E7U)
      << "the checksum's published check value";

  // 252 bytes of code, then their checksum as a little-endian word: 256 bytes in all.
  EXPECT_EQ(second_stage_checksum(UI_FIRMWARE.first(252)), little_endian_32(UI_FIRMWARE, 252));
}

TEST(UiData, Is155SystemExclusiveMessagesBackToBack) {
  constexpr std::uint8_t START = 0xF0;
  constexpr std::uint8_t END = 0xF7;
  std::size_t messages = 0;
  // `messages` is counted once per pass, so an empty image ends with a count of 0 and fails the
  // final check.
  for (auto position = UI_DATA.begin(); position != UI_DATA.end(); ++messages) {
    const auto offset = position - UI_DATA.begin();
    ASSERT_EQ(*position, START) << "message " << messages << " at " << offset;
    // The first byte of 0x80 or above after the start byte ends the message. It must be the end
    // byte, so any other status byte inside a message fails the test.
    const auto status =
        std::find_if(position + 1, UI_DATA.end(), [](std::uint8_t byte) { return byte >= 0x80; });
    ASSERT_TRUE(status != UI_DATA.end()) << "message " << messages << " at " << offset
                                         << " never ends";
    ASSERT_EQ(*status, END) << "message " << messages << " at " << offset;
    // The next message must begin right after this one's end byte, so any byte between two
    // messages fails the start-byte check.
    position = status + 1;
  }
  EXPECT_EQ(messages, 155U);
}

}  // namespace
