/*
 * Builds the version reply byte by byte: the fixed header, the three hashes through append_hash,
 * the text as given, then the end byte.
 */
#include "sim/version_reply.hpp"

#include "tavok_core/midi_connection.hpp"

namespace vireline::sim {
namespace {

void append_hash(std::vector<std::uint8_t>& message, std::uint64_t hash) {
  for (unsigned group = 0; group < 10; ++group) {
    // Ten groups of seven bits cover 70 bits, so the last group carries only bit 63. For example,
    // 0x80 gives 0, 1 and then eight zeros.
    message.push_back(static_cast<std::uint8_t>((hash >> (7 * group)) & 0x7F));
  }
}

}  // namespace

std::vector<std::uint8_t> version_reply(std::uint64_t ui_hash, std::uint64_t usb_hash, std::uint64_t voice_hash,
                                        std::string_view text) {
  using tavok_core::MANUFACTURER_ID;
  std::vector<std::uint8_t> message{0xF0, MANUFACTURER_ID[0], MANUFACTURER_ID[1], MANUFACTURER_ID[2], 0x7E, 0x03, 0x05};
  append_hash(message, ui_hash);
  append_hash(message, usb_hash);
  append_hash(message, voice_hash);
  message.insert(message.end(), text.begin(), text.end());
  message.push_back(0xF7);
  return message;
}

}  // namespace vireline::sim
