// Qt's platforms other than Windows follow the system's light or dark setting through their
// platform themes without being asked.

#include "platform/colour_scheme.hpp"

namespace quillon_ui::platform {

void follow_system_colour_scheme() {}

}  // namespace quillon_ui::platform
