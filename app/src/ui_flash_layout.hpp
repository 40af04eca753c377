#pragma once
// Where the UI processor's images go in its flash: the firmware at address 0, the data at the
// top of the flash, aligned down. Images that do not fit could only be found half-way through
// an update, after the voice processor has been written, or not at all, with the data written
// over the firmware's end; the build refuses them instead.

#include <cstddef>

#include "quillon_app/firmware_image_sizes.hpp"

namespace quillon_app {

inline constexpr std::size_t UI_FLASH_SIZE = 0x200000;
inline constexpr std::size_t UI_DATA_ALIGNMENT = 0x800;

static_assert(embedded::UI_DATA_SIZE <= UI_FLASH_SIZE,
              "firmware/ui_data.syx does not fit in the UI processor's flash of 0x200000 bytes");

// Where the update places the data image (end_of_flash_offset).
inline constexpr std::size_t UI_DATA_ADDRESS =
    (UI_FLASH_SIZE - embedded::UI_DATA_SIZE) / UI_DATA_ALIGNMENT * UI_DATA_ALIGNMENT;

static_assert(embedded::UI_DATA_SIZE > UI_FLASH_SIZE || embedded::UI_FIRMWARE_SIZE <= UI_DATA_ADDRESS,
              "firmware/ui_firmware.bin runs into firmware/ui_data.syx, which the update places at the top "
              "of the UI processor's flash");

}  // namespace quillon_app
