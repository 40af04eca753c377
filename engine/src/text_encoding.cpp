/*
 * Strict conversion between UTF-8 and UTF-16 done by hand: next_code_point decodes and checks one
 * UTF-8 sequence, append_utf8 encodes one code point, and the public functions loop over them,
 * giving nothing at the first malformed unit. The decoder rejects overlong forms, surrogates and
 * values above U+10FFFF, so the encoder only receives valid scalar values.
 */
#include "text_encoding.hpp"

#include <cstdint>

namespace tavok_core {
namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes the code point at `position` and moves past it; nothing for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& position) {
  // Callers keep position below bytes.size(). The lead byte sets the sequence length and the
  // smallest value that length may encode; bytes 80 to BF and F8 to FF fit no branch and fail.
  const auto lead = static_cast<std::uint8_t>(bytes[position]);
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++position;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1Fu, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0Fu, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07u, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() - position < length) return std::nullopt;
  for (std::size_t index = 1; index < length; ++index) {
    const auto continuation = static_cast<std::uint8_t>(bytes[position + index]);
    if ((continuation & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (continuation & 0x3Fu);
  }
  // Overlong forms fail on smallest: C0 80 decodes to 0, below 0x80. ED A0 80 gives the surrogate
  // D800 and F4 90 80 80 gives 0x110000, and both are rejected.
  if (code_point < smallest || code_point > 0x10FFFF || is_high_surrogate(code_point) ||
      is_low_surrogate(code_point)) {
    return std::nullopt;
  }
  position += length;
  return code_point;
}

void append_utf8(std::string& text, char32_t code_point) {
  const auto byte = [&](char32_t value) { text.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::optional<std::string> utf8_from_utf16(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (std::size_t index = 0; index < units.size(); ++index) {
    char32_t code_point = units[index];
    if (is_high_surrogate(code_point)) {
      if (index + 1 == units.size() || !is_low_surrogate(units[index + 1])) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (units[++index] - 0xDC00u);
    } else if (is_low_surrogate(code_point)) {
      return std::nullopt;
    }
    append_utf8(text, code_point);
  }
  return text;
}

std::optional<std::u16string> utf16_from_utf8(std::string_view text) {
  std::u16string units;
  // No code point takes more UTF-16 units than UTF-8 bytes, so text.size() is always enough room.
  units.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const auto code_point = next_code_point(text, position);
    if (!code_point) return std::nullopt;
    if (*code_point < 0x10000) {
      units.push_back(static_cast<char16_t>(*code_point));
    } else {
      // U+1F600 gives offset 0xF600, which splits into D83D and DE00.
      const char32_t offset = *code_point - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
  return units;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t position = 0; position < bytes.size();) {
    if (!next_code_point(bytes, position)) return false;
  }
  // Empty input counts as valid.
  return true;
}

}  // namespace tavok_core
