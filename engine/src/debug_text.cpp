/*
 * Renders the debug form: text in escaped double quotes, and records built from field values that
 * were rendered beforehand.
 */
#include "tavok_core/debug_text.hpp"

#include <fmt/format.h>

namespace tavok_core {

std::string debug_quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          quoted += fmt::format("\\u{{{:x}}}", byte);
        } else {
          // Bytes of 0x80 and above are copied unchanged, so multibyte UTF-8 passes through as it
          // is.
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string debug_record(std::string_view name,
                         std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string text(name);
  text += " {";
  bool first = true;
  for (const auto& [field, value] : fields) {
    // The first field gets a leading space and each later one ", "; an empty list yields "name {
    // }".
    text += first ? " " : ", ";
    first = false;
    text += field;
    text += ": ";
    text += value;
  }
  text += " }";
  return text;
}

}  // namespace tavok_core
