#pragma once
// Stands in for the generated sizes header with the UI image sizes a test gives on the
// command line.

#include <cstddef>

namespace quillon_app::embedded {

inline constexpr std::size_t UI_FIRMWARE_SIZE = TEST_UI_FIRMWARE_SIZE;
inline constexpr std::size_t UI_DATA_SIZE = TEST_UI_DATA_SIZE;

}  // namespace quillon_app::embedded
