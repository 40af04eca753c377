// Qt's platforms other than Windows follow the system's light or dark setting through their
// platform themes without being asked.

#include "platform/colour_scheme.hpp"

namespace quillon_ui::platform {

std::vector<std::string> colour_scheme_arguments() { return {}; }

}  // namespace quillon_ui::platform
