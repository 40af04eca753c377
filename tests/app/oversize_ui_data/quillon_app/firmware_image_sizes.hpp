#pragma once
// Stands in for the generated sizes header: a UI data image one byte larger than the UI flash.

#include <cstddef>

namespace quillon_app::embedded {

inline constexpr std::size_t UI_DATA_SIZE = 0x200001;

}  // namespace quillon_app::embedded
