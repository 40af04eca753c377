#pragma once
// Strict conversions between the system's UTF-16 units and the engine's UTF-8 text. Nothing
// is replaced or guessed: malformed input gives no text at all.

#include <optional>
#include <string>
#include <string_view>

namespace tavok_core {

// The UTF-8 text of `units`; nothing when they hold an unpaired surrogate.
std::optional<std::string> utf8_from_utf16(std::u16string_view units);

// The UTF-16 units of `text`; nothing when it is not valid UTF-8.
std::optional<std::u16string> utf16_from_utf8(std::string_view text);

// True when `bytes` are valid UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut short.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tavok_core
