#pragma once
// The update thread's body: brings the instrument's three processors up to the release the
// program carries, in four steps, and ends in the done view or the error view.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "ui_flash_layout.hpp"
#include "window_bridge.hpp"

namespace quillon_app {

inline constexpr std::uint32_t USB_DRIVE_SCANS = 20;
inline constexpr std::chrono::seconds USB_RETRY_DELAY{1};
inline constexpr int CONNECT_RETRIES = 20;
inline constexpr std::chrono::seconds CONNECT_RETRY_PAUSE{1};
inline constexpr std::chrono::milliseconds STEP_TIMEOUT{10'000};

void run_update(WindowReporter reporter);

}  // namespace quillon_app
