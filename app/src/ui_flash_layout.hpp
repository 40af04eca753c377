#pragma once
// Where the UI processor's images go in its flash. The data image sits at the top of the flash,
// so one that is larger than the flash could only be found half-way through an update, after the
// voice processor has been written; the build refuses it instead.

#include <cstddef>

#include "quillon_app/firmware_image_sizes.hpp"

namespace quillon_app {

inline constexpr std::size_t UI_FLASH_SIZE = 0x200000;
inline constexpr std::size_t UI_DATA_ALIGNMENT = 0x800;

static_assert(embedded::UI_DATA_SIZE <= UI_FLASH_SIZE,
              "firmware/ui_data.syx does not fit in the UI processor's flash of 0x200000 bytes");

}  // namespace quillon_app
