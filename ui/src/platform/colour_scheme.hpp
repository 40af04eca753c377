#pragma once
// The window's palette follows the system's light or dark setting. Where the toolkit has to
// be asked for that, it is asked through the application object's fixed argument list.

#include <string>
#include <vector>

namespace quillon_ui::platform {

// The arguments that follow the program's name in the application object's argument list.
std::vector<std::string> colour_scheme_arguments();

}  // namespace quillon_ui::platform
