/*
 * Asks the shell for the current user's local application-data folder; the buffer the call hands
 * back is freed whether or not it succeeded.
 */
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/local_app_data.hpp"

namespace quillon_app::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result)) path = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return path;
}

}  // namespace quillon_app::platform
