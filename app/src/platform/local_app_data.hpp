#pragma once
// The current user's local application-data folder: FOLDERID_LocalAppData on Windows, the
// XDG data home elsewhere. Empty when the system cannot say.

#include <filesystem>
#include <optional>

namespace quillon_app::platform {

std::optional<std::filesystem::path> local_app_data_folder();

}  // namespace quillon_app::platform
