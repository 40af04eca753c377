#include <cstdlib>

#include "platform/local_app_data.hpp"

namespace quillon_app::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
    return std::filesystem::path(data_home);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace quillon_app::platform
