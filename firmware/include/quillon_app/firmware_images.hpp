#pragma once
// The five firmware images the updater carries, built into the program as constant data.
// Each name is a view of the program's own read-only bytes: nothing is read from a file and
// nothing is copied at run time.

#include <cstdint>
#include <span>

#include "quillon_app/firmware_image_sizes.hpp"

namespace quillon_app {

namespace embedded {
// Defined by the assembler from the files in firmware/ (embed_image.S.in).
extern "C" {
extern const std::uint8_t quillon_usb_firmware_uf2[USB_FIRMWARE_UF2_SIZE];
extern const std::uint8_t quillon_voice_update_firmware[VOICE_UPDATE_FIRMWARE_SIZE];
extern const std::uint8_t quillon_ui_firmware[UI_FIRMWARE_SIZE];
extern const std::uint8_t quillon_ui_data[UI_DATA_SIZE];
extern const std::uint8_t quillon_voice_firmware[VOICE_FIRMWARE_SIZE];
}
}  // namespace embedded

// Step 1: copied whole onto the USB processor's UF2 boot drive.
inline constexpr std::span<const std::uint8_t> USB_FIRMWARE_UF2{embedded::quillon_usb_firmware_uf2};
// Step 2: written to the voice processor first; the UI upload relies on it.
inline constexpr std::span<const std::uint8_t> VOICE_UPDATE_FIRMWARE{
    embedded::quillon_voice_update_firmware};
// Step 3: the UI processor's flash image, uploaded to flash address 0.
inline constexpr std::span<const std::uint8_t> UI_FIRMWARE{embedded::quillon_ui_firmware};
// Step 3: the UI processor's data, uploaded to the top of its flash.
inline constexpr std::span<const std::uint8_t> UI_DATA{embedded::quillon_ui_data};
// Step 4: the voice processor's firmware.
inline constexpr std::span<const std::uint8_t> VOICE_FIRMWARE{embedded::quillon_voice_firmware};

}  // namespace quillon_app
