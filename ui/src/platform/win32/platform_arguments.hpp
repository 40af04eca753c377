#pragma once
// How the user can choose Qt's platform on the command line.

#include <span>
#include <string_view>

namespace quillon_ui::platform {

// Whether a command line, the program's name first, chooses the platform: Qt takes
// "-platform NAME", and "--platform NAME" alike.
bool names_a_platform(std::span<const std::wstring_view> arguments);

}  // namespace quillon_ui::platform
