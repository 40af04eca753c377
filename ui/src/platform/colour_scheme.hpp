#pragma once
// The window's palette follows the system's light or dark setting. Where the toolkit has to
// be asked for that, this asks; call it before the application object is made.

namespace quillon_ui::platform {

void follow_system_colour_scheme();

}  // namespace quillon_ui::platform
