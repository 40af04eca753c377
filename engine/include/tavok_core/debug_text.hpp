#pragma once
// The structured debug form in which record-like values appear in log records:
//   Name { field: value, other: "text" }

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tavok_core {

// A text value in double quotes, with backslash escapes for quotes, backslashes and
// control characters.
std::string debug_quoted(std::string_view text);

// `name { a: x, b: y }` from already rendered field values.
std::string debug_record(std::string_view name,
                         std::initializer_list<std::pair<std::string_view, std::string>> fields);

}  // namespace tavok_core
