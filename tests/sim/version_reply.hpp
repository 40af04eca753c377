#pragma once
// The instrument's answer to RequestVersion, built from the values a test wants the updater
// to read back.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vireline::sim {

// F0, the maker's ID, 7E 03 05, the UI, USB and voice firmware hashes (each in ten 7-bit
// groups, least significant first), the version text and F7: 38 bytes plus the text.
std::vector<std::uint8_t> version_reply(std::uint64_t ui_hash, std::uint64_t usb_hash, std::uint64_t voice_hash,
                                        std::string_view text);

}  // namespace vireline::sim
